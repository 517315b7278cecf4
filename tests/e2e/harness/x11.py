"""The few Xlib calls that the command-line tools do not offer, through
ctypes: EWMH requests to the window manager (maximize, close) and reading
a UTF-8 window property as bytes."""

from __future__ import annotations

import ctypes
import ctypes.util
from contextlib import contextmanager
from typing import Optional

_CLIENT_MESSAGE = 33
_SUBSTRUCTURE_NOTIFY = 1 << 19
_SUBSTRUCTURE_REDIRECT = 1 << 20
_ANY_PROPERTY_TYPE = 0
_SUCCESS = 0


class _ClientMessageData(ctypes.Union):
    _fields_ = [("b", ctypes.c_char * 20), ("s", ctypes.c_short * 10), ("l", ctypes.c_long * 5)]


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", _ClientMessageData)]


class _XEvent(ctypes.Union):
    # Xlib's XEvent is a union padded to 24 longs.
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_lib = None


def _xlib():
    global _lib
    if _lib is None:
        lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(_XEvent)]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        _lib = lib
    return _lib


@contextmanager
def _open(display_name: str):
    lib = _xlib()
    dpy = lib.XOpenDisplay(display_name.encode())
    if not dpy:
        raise RuntimeError(f"cannot open X display {display_name}")
    try:
        yield lib, dpy
    finally:
        lib.XCloseDisplay(dpy)


def _atom(lib, dpy, name: str) -> int:
    return lib.XInternAtom(dpy, name.encode(), 0)


def send_wm_message(display_name: str, window: int, message: str, data: list) -> None:
    """A client message to the root window, as EWMH asks of pagers and
    applications; `data` items are atom names (str) or numbers."""
    with _open(display_name) as (lib, dpy):
        event = _XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.send_event = 1
        event.xclient.window = window
        event.xclient.message_type = _atom(lib, dpy, message)
        event.xclient.format = 32
        for i, item in enumerate(data[:5]):
            event.xclient.data.l[i] = _atom(lib, dpy, item) if isinstance(item, str) else int(item)
        root = lib.XDefaultRootWindow(dpy)
        lib.XSendEvent(dpy, root, 0, _SUBSTRUCTURE_REDIRECT | _SUBSTRUCTURE_NOTIFY, ctypes.byref(event))
        lib.XFlush(dpy)


def set_wm_state(display_name: str, window: int, add: bool, first: str, second: str = "") -> None:
    # _NET_WM_STATE: action (0 remove, 1 add), two properties, source 1 (application).
    send_wm_message(display_name, window, "_NET_WM_STATE",
                    [1 if add else 0, first, second or 0, 1, 0])


def close_window(display_name: str, window: int) -> None:
    # _NET_CLOSE_WINDOW: what a close button does; the client gets WM_DELETE_WINDOW.
    send_wm_message(display_name, window, "_NET_CLOSE_WINDOW", [0, 2, 0, 0, 0])


def property_bytes(display_name: str, window: int, name: str) -> Optional[bytes]:
    """The raw bytes of an 8-bit property (such as _NET_WM_NAME), or None."""
    with _open(display_name) as (lib, dpy):
        actual_type = ctypes.c_ulong()
        actual_format = ctypes.c_int()
        nitems = ctypes.c_ulong()
        after = ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = lib.XGetWindowProperty(dpy, window, _atom(lib, dpy, name), 0, 1 << 16, 0,
                                        _ANY_PROPERTY_TYPE, ctypes.byref(actual_type),
                                        ctypes.byref(actual_format), ctypes.byref(nitems),
                                        ctypes.byref(after), ctypes.byref(data))
        if status != _SUCCESS or not data.value:
            return None
        try:
            if actual_format.value != 8:
                return None
            return ctypes.string_at(data.value, nitems.value)
        finally:
            lib.XFree(data)
