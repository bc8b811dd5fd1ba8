#!/usr/bin/env bash
# vantle.exe under Wine against the development backend on loopback: sign in
# (the session in Wine's Credential Manager), list the windows-x64 versions,
# install with chunks and verification into a data root whose path is not
# ASCII, launch --wait and read the engine's arguments, uninstall, sign out.
# usage: wine_flow.sh DEV_BACKEND VANTLE_EXE ENGINE_EXE WINE_RUN
set -uo pipefail
backend=$1 vantle=$2 engine=$3 wine_run=$4

work=$(mktemp -d)
backend_pid=
cleanup() {
  [[ -n $backend_pid ]] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A prefix of this test's own: an empty Credential Manager and profile.
export WINEPREFIX="$work/prefix"

"$backend" --port 0 --dev-endpoints --windows-engine "$engine" >"$work/backend.out" 2>&1 &
backend_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/backend.out" && break; sleep 0.1; done
url=$(sed -n 's/^listening on //p' "$work/backend.out")
[[ -n $url ]] || fail "the development backend did not start: $(cat "$work/backend.out")"

root_unix="$work/Zoë 山田/Vantle"
root="Z:${root_unix//\//\\}"
email=wine@example.com
vantle() { "$wine_run" "$vantle" --backend-url "$url" --data-root "$root" "$@"; }
step() { echo "== vantle $*"; }

step config path
out=$("$wine_run" "$vantle" config path 2>&1) || fail "config path: $out"
[[ $out == *'AppData\Roaming\VantleLauncher\config.json'* ]] || fail "the default data root is not under %APPDATA%: $out"

step login
vantle login "$email" --send-only >/dev/null || fail "could not ask for a code"
code=$(curl -fsS "$url/_dev/last-code?email=wine%40example.com") || fail "no code"
out=$(vantle login "$email" --code "$code" 2>&1) || fail "login: $out"
out=$(vantle --json whoami 2>&1) || fail "whoami: $out"
[[ $out == *'"session_store":"keyring"'* || $out == *'"session_store": "keyring"'* ]] ||
  fail "the session is not in the Credential Manager: $out"
WINEDEBUG= "$wine_run" reg query 'HKCU\Software\Wine\Credential Manager' >"$work/creds.txt" 2>&1
grep -q 'VantleLauncher/default' "$work/creds.txt" || fail "no credential in Wine's Credential Manager: $(cat "$work/creds.txt")"

step versions
out=$(vantle versions 2>&1) || fail "versions: $out"
[[ $out == *1.1.0* ]] || fail "1.1.0 (windows-x64) is not listed: $out"
[[ $out != *1.2.0-beta* ]] || fail "a linux-x64 version is listed: $out"

step install 1.1.0
out=$(vantle install 1.1.0 2>&1) || fail "install: $out"
[[ -f "$root_unix/engines/1.1.0/bin/VantleEngine.exe" ]] || fail "no engine on disk after: $out"
stats=$(curl -fsS "$url/_dev/stats")
[[ $stats =~ \"GET\ /files/vantle-1\.1\.0-windows-x64\.zip\":([0-9]+) ]] && ((BASH_REMATCH[1] >= 3)) ||
  fail "the archive was not fetched in chunks: $stats"
out=$(vantle --json list 2>&1) || fail "list: $out"
[[ $out == *'"1.1.0"'* ]] || fail "list does not show 1.1.0: $out"

step launch 1.1.0 --wait
marker_unix="$work/Zoë 山田/marker"
out=$(VANTLE_ENGINE_MARKER="Z:${marker_unix//\//\\}" vantle launch 1.1.0 --wait -- --level "two words" 'say "hi"' 'C:\back\' --exit-code=3 2>&1)
rc=$?
[[ $rc == 3 ]] || fail "launch --wait gave $rc, not the engine's 3: $out"
marker=$(cat "$marker_unix" 2>/dev/null) || fail "the engine wrote no marker: $out"
for want in 'arg --level' 'arg two words' 'arg say "hi"' 'arg C:\back\' 'arg --exit-code=3'; do
  grep -qxF "$want" <<<"$marker" || fail "the engine did not get '${want#arg }': $marker"
done
# The engine's own exit code comes through, 0 included, and in --json too.
out=$(vantle launch 1.1.0 --wait 2>&1)
rc=$?
[[ $rc == 0 ]] || fail "launch --wait of an engine that exits 0 gave $rc: $out"
out=$(vantle --json launch 1.1.0 --wait -- --exit-code=3 2>/dev/null)
rc=$?
[[ $rc == 3 && $out =~ \"exit_code\":\ ?3 ]] || fail "launch --wait --json gave $rc and: $out"

step uninstall 1.1.0
out=$(vantle uninstall 1.1.0 --yes 2>&1) || fail "uninstall: $out"
[[ ! -e "$root_unix/engines/1.1.0" ]] || fail "the engine folder is still there"
out=$(vantle list 2>&1) || fail "list: $out"
[[ $out == *"No engines installed."* ]] || fail "list after uninstall: $out"

step logout
vantle logout >/dev/null 2>&1 || fail "logout"
out=$(vantle whoami 2>&1) && fail "still signed in after logout: $out"
echo "PASS: the whole flow under Wine"
