#!/usr/bin/env bash
# Runs the launcher's smoke mode under Xvfb with a fresh data root and no
# backend, and checks its verdict, the six screenshots and a clean UI log.
# With SCALE 2, the X server says it is a 2x HiDPI screen (Xft.dpi 192): the
# window and every screenshot must then be twice the size, all checks passing.
# With --wine WINE_RUN first, LAUNCHER is vantle-launcher.exe, run under Wine
# on the same Xvfb and given its paths as Windows sees them (Z:...).
# usage: smoke-check.sh [--wine WINE_RUN] LAUNCHER OUT [SCALE]
set -euo pipefail
runner=() drive=
if [[ "${1:-}" == "--wine" ]]; then runner=("$2" --display) drive=Z:; shift 2; fi
launcher=$1
out=$2
scale=${3:-1}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantle-smoke-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
if [[ -n $drive ]]; then
  # A Wine prefix of its own: one whose desktop process started without a
  # display (the other Windows tests) cannot open windows.
  export WINEPREFIX="$tmp/prefix"
  trap 'wineserver -k 2>/dev/null; rm -rf "$tmp"' EXIT
fi
rm -rf "$out"
log=$tmp/log
status=0
# -noreset keeps the resource set below once its setter disconnects.
env -u DBUS_SESSION_BUS_ADDRESS HOME="$tmp" XDG_DATA_HOME="$tmp/share" \
  xvfb-run -a -s "-screen 0 $((1280 * scale))x$((800 * scale))x24 -noreset" sh -c '
    xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi: $(($1 * 96))"
    shift
    exec "$@"' sh "$scale" "${runner[@]}" "$launcher" --smoke --smoke-out "$drive$out/nested/folder" \
  --data-root "$drive$tmp/data" --backend-url http://127.0.0.1:9 >"$log" 2>&1 || status=$?
# A Windows program ends its lines with CR LF.
sed -i 's/\r$//' "$log"
cat "$log"
[[ $status -eq 0 ]] || { echo "smoke-check: exit code $status"; exit 1; }
grep -q '^SMOKE: ALL CHECKS PASSED$' "$log" || { echo "smoke-check: no pass line"; exit 1; }
[[ $(grep -c '^\[PASS\]' "$log") -eq 32 ]] || { echo "smoke-check: expected 32 passed checks (18 page probes, 14 checks)"; exit 1; }
if grep -q '^\[UI ERROR\]' "$log"; then echo "smoke-check: the UI engine logged errors"; exit 1; fi
for page in login library downloads store settings about; do
  png=$out/nested/folder/smoke-$page.png
  [[ -s $png ]] || { echo "smoke-check: $png missing"; exit 1; }
  head -c 8 "$png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' || { echo "smoke-check: $png is no PNG"; exit 1; }
  # Width and height from the PNG header: the window's 1024 x 640, times the scale.
  size=$(od -An -j16 -N8 -tu1 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
  [[ $size == "$((1024 * scale))x$((640 * scale))" ]] || { echo "smoke-check: $png is $size at scale $scale"; exit 1; }
done
echo "smoke-check: passed, screenshots in $out/nested/folder"
