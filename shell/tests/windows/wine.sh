#!/bin/bash
# Runs a Windows test program under Wine in the test session kept in STATE:
#   wine.sh STATE PROGRAM.exe [ARGS...]   run one program (its exit code is the program's)
#   wine.sh STATE --up                    start the session alone
#   wine.sh STATE --down                  end the session: the wine server and the X server
# The session is one Wine prefix under STATE, a private Xvfb and a wine server that stays up
# between programs. Wine's background processes get no descriptor of the caller, so that ctest
# is not left waiting on them; a warm server also lets each program start in a fraction of a second.
set -euo pipefail
state=$1
shift
mkdir -p "$state"
export WINEPREFIX=$state/prefix WINEDEBUG=-all
# No Mono or Gecko: a fresh prefix would offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)

down() {
    wineserver -k 2>/dev/null || true
    if [[ -f $state/xvfb.pid ]]; then
        kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
        rm -f "$state/xvfb.pid" "$state/display"
    fi
}

up() {
    exec 9>"$state/lock"
    flock 9
    if [[ ! -f $state/xvfb.pid ]] || ! kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
        # The display is chosen by the X server among the free ones.
        rm -f "$state/display"
        setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
            3>"$state/display" </dev/null >"$state/xvfb.log" 2>&1 9>&- &
        echo $! >"$state/xvfb.pid"
        for _ in $(seq 100); do
            [[ -s $state/display ]] && break
            sleep 0.1
        done
        [[ -s $state/display ]] || { echo "wine.sh: Xvfb did not start" >&2; exit 1; }
        wineserver -k </dev/null >/dev/null 2>&1 9>&- || true
    fi
    export DISPLAY=:$(cat "$state/display")
    # Status 0: no server was running. Wine's background processes and its desktop process (which
    # takes the display of the program that first needs it) are started here, with none of the
    # caller's descriptors, rather than by the first test program.
    if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
        "$wine64" rundll32.exe user32.dll,GetDesktopWindow </dev/null >>"$state/wine.log" 2>&1 9>&-
    fi
    flock -u 9
    exec 9>&-
}

case ${1:-} in
--up) up ;;
--down) down ;;
*)
    up
    exec "$wine64" "$@"
    ;;
esac
