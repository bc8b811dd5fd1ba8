#!/usr/bin/env bash
# The Windows window driven from the keyboard under Wine, as a user without a
# mouse drives it: X input (xdotool) into the Wine window on Xvfb, the
# development backend on loopback. Sign in with the code pasted from the
# clipboard, install the windows-x64 demo engine through the dialog, quit
# with Ctrl+Q mid-download, start again, resume, launch. Screenshots of each
# step land in SCREENS. Run under xvfb-run.
# usage: wine_window_flow.sh DEV_BACKEND LAUNCHER_EXE VANTLE_EXE ENGINE_EXE SCREENS
set -uo pipefail
backend=$1 launcher=$2 vantle=$3 engine=$4 screens=$5
work=$(mktemp -d)
backend_pid= window_pid= clip_pid=
cleanup() {
  for pid in $window_pid $clip_pid $backend_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { shot "failed"; echo "FAIL: $*" >&2; exit 1; }
step() { echo "--- $*"; }
shots=0
shot() {
  shots=$((shots + 1))
  xwd -root -silent 2>/dev/null | xwdtopnm 2>/dev/null | pnmcut 0 0 1030 670 2>/dev/null |
    pnmtopng >"$screens/$(printf %02d "$shots")-$1.png" 2>/dev/null
}
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1; shift
  for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  "$@"
}
keys() { for k in "$@"; do xdotool key --clearmodifiers "$k"; sleep 0.15; done; }
tabs() { for _ in $(seq "$1"); do keys Tab; done; }

rm -rf "$screens"; mkdir -p "$screens"
# A prefix of this test's own: its own %APPDATA% (settings) and Credential Manager.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wineboot --init >/dev/null 2>&1; wineserver -w

"$backend" --port 0 --dev-endpoints --windows-engine "$engine" >"$work/backend.out" 2>&1 &
backend_pid=$!
wait_for 10 grep -q '^listening on ' "$work/backend.out" || fail "the development backend did not start"
url=$(sed -n 's/^listening on //p' "$work/backend.out")
data_unix="$work/data"
data="Z:${data_unix//\//\\}"
marker_unix="$work/engine-ran"
export VANTLE_ENGINE_MARKER="Z:${marker_unix//\//\\}"
vantle() { wine "$vantle" --data-root "$data" --backend-url "$url" "$@" 2>&1 | tr -d '\r'; }
# Slow enough that the window can be closed mid-download.
vantle config set max_bandwidth_kbps 60 >/dev/null

open_window() {
  wine "$launcher" --data-root "$data" --backend-url "$url" >>"$work/window.out" 2>&1 &
  window_pid=$!
  window=$(xdotool search --sync --onlyvisible --name '^Vantle Launcher$' 2>/dev/null | head -1)
  [[ -n $window ]] || fail "the window did not open: $(cat "$work/window.out")"
  sleep 1.5
  xdotool windowfocus --sync "$window"
  sleep 0.3
}

step "sign in from the keyboard, the code pasted"
open_window
xdotool type --delay 40 "wine@example.com"
keys Return
wait_for 10 curl -fsS -o "$work/code" "$url/_dev/last-code?email=wine%40example.com" || fail "no code was sent"
code=$(cat "$work/code")
printf '%s %s' "${code:0:3}" "${code:3}" | xclip -selection clipboard -i -quiet >/dev/null 2>&1 &
clip_pid=$!
sleep 0.5
keys ctrl+v Return
signed_in() { wine reg query 'HKCU\Software\Wine\Credential Manager' 2>/dev/null | grep -q 'VantleLauncher/default'; }
wait_for 15 signed_in || fail "no session in the Credential Manager after signing in"
sleep 1
shot "signed-in"

step "install through the dialog"
# The six page links, then the version's Download & install.
tabs 7
keys Return
sleep 0.8
shot "install-dialog"
keys Return
# How far the download's one file reaches (each chunk is written at its place).
part_bytes() { stat -c %s "$data_unix"/downloads/*.part 2>/dev/null | awk '{ n += $1 } END { print n + 0 }'; }
has_bytes() { (($(part_bytes) > 60000)); }
wait_for 30 has_bytes || fail "the download did not start ($(part_bytes) bytes)"
shot "downloading"

step "Ctrl+Q mid-download, start again, resume"
keys ctrl+q
wait_for 10 bash -c "! kill -0 $window_pid 2>/dev/null" || fail "Ctrl+Q did not close the window"
window_pid=
[[ ! -e $data_unix/engines/1.1.0 ]] || fail "the engine was installed before the window closed"
kept=$(part_bytes)
((kept > 0)) || fail "what arrived was not kept"
ls "$data_unix"/downloads/*.resume.json >/dev/null 2>&1 || fail "no resume record was left"
vantle config set max_bandwidth_kbps 0 >/dev/null
open_window
# A page starts with nothing focused: the six page links come first.
# To Downloads, then the paused card's Resume.
tabs 2
keys Return
sleep 0.8
shot "paused-after-restart"
tabs 7
keys Return
installed() { [[ -f $data_unix/engines/1.1.0/bin/VantleEngine.exe ]]; }
wait_for 60 installed || fail "the resumed download did not install 1.1.0"
sleep 1
shot "resumed-and-installed"

step "launch"
tabs 1
keys Return
sleep 0.8
# Past the telemetry plugin's Install to the engine's Launch.
tabs 8
shot "launch-focused"
keys Return
wait_for 20 test -f "$marker_unix" || fail "the engine did not run"
shot "launched"
echo "PASS keyboard flow under Wine"
