#!/usr/bin/env bash
# The Windows installer as a studio deploys it, under Wine in a fresh prefix:
# built once more signed with a throwaway certificate (every program, the
# uninstaller and the installer verified), installed silently per user,
# vantle.exe and the window's smoke mode run from the installed folder, the
# Start-menu shortcut and the installed-apps entry checked, then uninstalled
# silently with the entry's own quiet command: only the data root is left.
# usage: installer_check.sh BUILD_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(cd "$1" && pwd)
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
# No Mono or Gecko offers, and no menu entries on this Linux desktop for the shortcut.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() { wineserver -k 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "installer check: $*" >&2; exit 1; }
step() { echo "--- $*"; }
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
win_env() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }

step "signed with a throwaway certificate"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vantle Launcher test signing" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null ||
  fail "could not make a certificate"
(cd "$dir" && VANTLE_SIGN_CERT="$work/cert.pem" VANTLE_SIGN_KEY="$work/key.pem" \
  cpack -G NSIS -B "$work/signed" >/dev/null) || fail "the signed installer did not build"
installer=$(ls "$work"/signed/vantle-launcher-*-win64.exe) || fail "no signed installer"
verify() {
  osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.txt" 2>&1 ||
    fail "$(basename "$1") is not validly signed: $(tail -3 "$work/verify.txt")"
}
verify "$installer"
echo "installer signature verified"

step "silent install"
wineboot --init >/dev/null 2>&1; wineserver -w
wine "$installer" /S >/dev/null 2>&1; wineserver -w
local_app=$(unix_path "$(win_env LOCALAPPDATA)")
app_data=$(unix_path "$(win_env APPDATA)")
[[ -n $local_app && -n $app_data ]] || fail "no %LOCALAPPDATA% or %APPDATA% in the prefix"
installed="$local_app/Programs/Vantle Launcher"
for f in vantle-launcher.exe vantle.exe Uninstall.exe THIRD-PARTY-NOTICES.txt fonts/DejaVuSans.ttf; do
  [[ -f "$installed/$f" ]] || fail "$f is not in $installed"
done
for f in vantle-launcher.exe vantle.exe Uninstall.exe; do verify "$installed/$f"; done
echo "installed programs and uninstaller signatures verified"
grep -q '==== FreeType ====' "$installed/THIRD-PARTY-NOTICES.txt" || fail "the notices lack FreeType's licence"

step "run from the installed folder"
version=$(wine "$installed/vantle.exe" --version 2>&1 | tr -d '\r')
[[ $version == "vantle 0.1.0" ]] || fail "vantle.exe --version says: $version"
# Something in the data root that must outlive the uninstall.
wine "$installed/vantle.exe" config set chunk_count 2 >/dev/null 2>&1 || fail "config set failed"
[[ -f "$app_data/VantleLauncher/config.json" ]] || fail "no config.json in %APPDATA%\\VantleLauncher"
"$root/tests/gui/smoke-check.sh" --wine "$root/scripts/wine-run" "$installed/vantle-launcher.exe" "$work/smoke" \
  >"$work/smoke.log" 2>&1 || fail "the installed window's smoke mode failed: $(tail -5 "$work/smoke.log")"
echo "smoke mode passed from the installed folder"

step "shortcut and installed-apps entry"
[[ -f "$app_data/Microsoft/Windows/Start Menu/Programs/Vantle Launcher.lnk" ]] || fail "no Start-menu shortcut"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\dev.vantle.Launcher'
wine reg query "$key" 2>/dev/null | tr -d '\r' >"$work/entry.txt"
for value in DisplayName DisplayVersion Publisher DisplayIcon InstallLocation UninstallString QuietUninstallString \
             EstimatedSize; do
  grep -q "^ *$value " "$work/entry.txt" || fail "the installed-apps entry has no $value: $(cat "$work/entry.txt")"
done
grep -q 'DisplayVersion *REG_SZ *0\.1\.0$' "$work/entry.txt" || fail "wrong DisplayVersion: $(cat "$work/entry.txt")"
quiet=$(sed -n 's/^ *QuietUninstallString *REG_SZ *//p' "$work/entry.txt")
[[ $quiet == *'Uninstall.exe" /S' ]] || fail "QuietUninstallString is: $quiet"

step "silent uninstall"
# The entry's own command, run by the shell as a deployment tool runs it (from
# a batch file: Wine would escape its quotes on the way to cmd's command line).
printf '%s\r\n' "@$quiet" >"$work/uninstall.bat"
wine cmd /c "$(winepath -w "$work/uninstall.bat" 2>/dev/null)" >/dev/null 2>&1; wineserver -w
[[ ! -e $installed ]] || fail "left in the install folder: $(ls -R "$installed")"
[[ ! -e "$app_data/Microsoft/Windows/Start Menu/Programs/Vantle Launcher.lnk" ]] || fail "the shortcut stayed"
wine reg query "$key" >/dev/null 2>&1 && fail "the installed-apps entry stayed"
[[ -f "$app_data/VantleLauncher/config.json" ]] || fail "the data root went with the program"
echo "installer check passed"
