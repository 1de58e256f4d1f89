#!/bin/sh
# Starts or stops the Wine session that the Windows suites run in: a prefix inside the build
# folder and a wineserver that stays up between programs. Without it every program would start
# its own server, which keeps the program's output pipes open for seconds after it exits.
#   wine_session.sh start|stop WINE64 WINESERVER
set -eu
action=$1 wine64=$2 wineserver=$3
: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEDEBUG=-all
case $action in
start)
    mkdir -p "$WINEPREFIX"
    "$wineserver" -p </dev/null >/dev/null 2>&1
    # The first start creates the prefix (about ten seconds); its messages are not the suites'.
    "$wine64" wineboot --init </dev/null >/dev/null 2>&1
    echo "wine session ready in $WINEPREFIX"
    ;;
stop)
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    echo "wine session stopped"
    ;;
esac
