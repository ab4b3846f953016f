#!/usr/bin/env bash
# Runs the Windows conformance program under Wine in a prefix of its own, watched by
# watch.exe: the exit status is the program's own (GetExitCodeProcess), never the outer
# wine's, which an emulated machine may end by SIGKILL after the program's work.
# Exit 77 (skipped) when the Windows build or Wine is not there.
set -u
exe=$1
work=$2
watch=$3
if [ ! -f "$exe" ] || [ ! -f "$watch" ] || ! command -v wine >/dev/null; then
  echo "conformance.wine: skipped (no $exe, no $watch or no wine)"
  exit 77
fi
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all
mkdir -p "$work"
if [ ! -d "$WINEPREFIX" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
args=()
# Where i386 programs run under qemu-user, the program dies as GoogleTest reports a test
# it skips (KNOWN_DIFFERENCES.md); the one test it always skips under Wine is left out
# there, so that every other runs, and a failure still ends the run with an error.
if grep -qs '^enabled' /proc/sys/fs/binfmt_misc/qemu-i386; then
  echo "conformance.wine: i386 programs run under qemu-user here: Conformance.ReadOnlyTargetsRefuseOverwrite not run"
  args+=(--gtest_filter=-Conformance.ReadOnlyTargetsRefuseOverwrite)
fi
report="watch-conformance-$$.json"
program="Z:${exe//\//\\}"  # Z: is the prefix's drive for the Unix root
line=$(python3 -c 'import sys; print(" ".join(sys.argv[1:]).encode().hex())' "\"$program\"" "${args[@]}")
wine "$watch" --timeout 280000 --out "C:\\$report" --cmdline-hex "$line" "$program" 2>&1
rc=$(python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))
print(r["exitCode"] if r["started"] and r["exited"] and not r["timedOut"] else 255)' \
  "$WINEPREFIX/drive_c/$report" 2>/dev/null || echo 255)
rm -f "$WINEPREFIX/drive_c/$report"
wineserver -k >/dev/null 2>&1
[ "$rc" -eq 0 ] || echo "conformance.wine: the program ended with exit code $rc"
[ "$rc" -eq 0 ]
