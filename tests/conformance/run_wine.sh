#!/usr/bin/env bash
# Runs the Windows conformance program under Wine in a prefix of its own.
# Exit 77 (skipped) when the Windows build or Wine is not there.
set -u
exe=$1
work=$2
if [ ! -f "$exe" ] || ! command -v wine >/dev/null; then
  echo "conformance.wine: skipped (no $exe or no wine)"
  exit 77
fi
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all
mkdir -p "$work"
if [ ! -d "$WINEPREFIX" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
wine "$exe" 2>&1
rc=$?
wineserver -k >/dev/null 2>&1
exit $rc
