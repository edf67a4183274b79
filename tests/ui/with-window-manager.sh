#!/bin/sh
# Runs a command with a window manager (openbox) on the X server of $DISPLAY,
# once the window manager is up.
ready=$(mktemp -u)
openbox --sm-disable --startup "touch $ready" >/dev/null 2>&1 &
wm=$!
tries=0
while [ ! -e "$ready" ] && [ "$tries" -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
if [ ! -e "$ready" ]; then
    echo "openbox did not start" >&2
    kill "$wm" 2>/dev/null
    exit 1
fi
rm -f "$ready"
"$@"
rc=$?
kill "$wm" 2>/dev/null
exit $rc
