// map_watch: prints one line the moment a top-level window is mapped on
// the X display, so that the benchmark driver can time "exec to window on
// screen" without polling:
//
//   ready
//   map <ms since the Unix epoch> <window id> <_NET_WM_PID or 0> <override-redirect 0|1>
//
// With a reparenting window manager the window mapped on the root is the
// manager's frame; the client's pid is read from the first window below it
// that carries _NET_WM_PID. Runs until it is killed or the display goes.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <ctime>

namespace {

double epoch_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

long window_pid(Display* display, Window window, Atom pid_atom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        if (type == XA_CARDINAL && format == 32 && count == 1)
            pid = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr)
        XFree(data);
    return pid;
}

// Frames nest the client a level or two down; four levels are plenty.
long find_pid(Display* display, Window window, Atom pid_atom, int depth)
{
    if (long pid = window_pid(display, window, pid_atom); pid != 0)
        return pid;
    if (depth == 0)
        return 0;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    long pid = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && pid == 0; ++i)
            pid = find_pid(display, children[i], pid_atom, depth - 1);
    }
    if (children != nullptr)
        XFree(children);
    return pid;
}

// A window can vanish between its map event and our look at it.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "map_watch: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    Window root = DefaultRootWindow(display);
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify || event.xmap.event != root)
            continue;
        double when = epoch_ms();
        long pid = find_pid(display, event.xmap.window, pid_atom, 4);
        std::printf("map %.3f 0x%lx %ld %d\n", when, event.xmap.window, pid, event.xmap.override_redirect ? 1 : 0);
        std::fflush(stdout);
    }
}
