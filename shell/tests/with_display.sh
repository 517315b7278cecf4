#!/bin/sh
# Runs a test under a private X server with a light window manager, so that
# maximize, focus and centring behave as on a desktop. Exit 77 (skip) when
# no X server can be started.
set -u
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run not found: skipped"
  exit 77
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24" sh -c '
  if command -v openbox >/dev/null 2>&1; then
    openbox >/dev/null 2>&1 &
    wm=$!
    export SHELL_TEST_WM=1
    sleep 0.3
  fi
  "$@"
  status=$?
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
  exit $status
' sh "$@"
