#!/bin/sh
# make demo: copies the sample board to a temporary folder, runs quorl NETWORKID=1 there
# with drive C: mapped to it, and prints the report.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/KOVA"
cp -R "$here/board/." "$work/KOVA/"
cd "$work/KOVA"
echo "Sample board copied to $work/KOVA (drive C: is $work)"
echo "Running: quorl NETWORKID=1"
echo
KOVA_DRIVE_C="$work" "$BIN/quorl" NETWORKID=1
echo
echo "----- NET/ONE/quorl.txt -----"
cat NET/ONE/quorl.txt | tr -d '\r'
