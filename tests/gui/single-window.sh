#!/usr/bin/env bash
# One window per data root, carrying the desktop entry's class and an icon: a
# second start on the same root brings the first to the front and leaves.
# With --wine WINE_RUN first, LAUNCHER is vantle-launcher.exe under Wine
# (whose windows carry Wine's class, so only the icon is checked there).
#   single-window.sh [--wine WINE_RUN] LAUNCHER APP_ID     (under xvfb-run)
set -uo pipefail
runner=() drive=
if [[ "${1:-}" == "--wine" ]]; then runner=("$2" --display) drive=Z:; shift 2; fi
launcher=$1
app_id=$2
work=$(mktemp -d)
first=
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null
  [ -n "$drive" ] && wineserver -k 2>/dev/null
  rm -rf "$work"
}
# Under Wine, a prefix of its own (see smoke-check.sh).
[ -n "$drive" ] && export WINEPREFIX="$work/prefix"
trap cleanup EXIT
export HOME=$work XDG_DATA_HOME=$work/share
unset DBUS_SESSION_BUS_ADDRESS VANTLE_DATA_ROOT
fail() { echo "FAIL: $*"; exit 1; }

"${runner[@]}" "$launcher" --data-root "$drive$work/root" --backend-url http://127.0.0.1:9 >"$work/first.out" 2>&1 &
first=$!
for _ in $(seq 150); do grep -q GL_VERSION "$work/first.out" && break; sleep 0.1; done
grep -q GL_VERSION "$work/first.out" || { cat "$work/first.out"; fail "the first window did not open"; }

props=$(xprop -name "Vantle Launcher" WM_CLASS _NET_WM_ICON 2>&1 | head -c 4000)
[[ -n $drive ]] || echo "$props" | grep -q "WM_CLASS(STRING) = \"$app_id\", \"$app_id\"" ||
  fail "window class is not $app_id: $props"
echo "$props" | grep -q "_NET_WM_ICON(CARDINAL) = " || fail "the window has no icon"
echo "PASS class and icon"

second=$(timeout 20 "${runner[@]}" "$launcher" --data-root "$drive$work/root" --backend-url http://127.0.0.1:9 2>&1)
code=$?
[ "$code" = 0 ] || fail "the second start exited $code: $second"
echo "$second" | grep -q "already running" || fail "the second start said: $second"
echo "$second" | grep -q "GL_VERSION" && fail "the second start opened a window of its own"
kill -0 "$first" 2>/dev/null || fail "the first window went away"
echo "PASS a second start brings the first to the front"

# Another data root is another launcher.
timeout 5 "${runner[@]}" "$launcher" --data-root "$drive$work/other" --backend-url http://127.0.0.1:9 >"$work/third.out" 2>&1
grep -q GL_VERSION "$work/third.out" || fail "a window on another data root did not open: $(cat "$work/third.out")"
echo "PASS another data root opens its own window"
