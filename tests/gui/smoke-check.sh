#!/usr/bin/env bash
# Runs the launcher's smoke mode under Xvfb with a fresh data root and no
# backend, and checks its verdict, the six screenshots and a clean UI log.
set -euo pipefail
launcher=$1
out=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantle-smoke-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
rm -rf "$out"
log=$tmp/log
status=0
env -u DBUS_SESSION_BUS_ADDRESS HOME="$tmp" XDG_DATA_HOME="$tmp/share" \
  xvfb-run -a -s "-screen 0 1280x800x24" "$launcher" --smoke --smoke-out "$out/nested/folder" \
  --data-root "$tmp/data" --backend-url http://127.0.0.1:9 >"$log" 2>&1 || status=$?
cat "$log"
[[ $status -eq 0 ]] || { echo "smoke-check: exit code $status"; exit 1; }
grep -q '^SMOKE: ALL CHECKS PASSED$' "$log" || { echo "smoke-check: no pass line"; exit 1; }
[[ $(grep -c '^\[PASS\]' "$log") -eq 32 ]] || { echo "smoke-check: expected 32 passed checks (18 page probes, 14 checks)"; exit 1; }
if grep -q '^\[UI ERROR\]' "$log"; then echo "smoke-check: the UI engine logged errors"; exit 1; fi
for page in login library downloads store settings about; do
  png=$out/nested/folder/smoke-$page.png
  [[ -s $png ]] || { echo "smoke-check: $png missing"; exit 1; }
  head -c 8 "$png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' || { echo "smoke-check: $png is no PNG"; exit 1; }
done
echo "smoke-check: passed, screenshots in $out/nested/folder"
