#!/bin/sh
# make bench-syscalls: the system calls a report run makes per input file, counted with strace
# on a benchmark board: the calls for one client's subscription file, one area file and one
# absent area file, and the run's totals.
#   ENTRIES  board size (default 1000000); QUORL another quorl binary to count instead
set -eu
BIN="$BUILD/bin"
QUORL="${QUORL:-$BIN/quorl}"
command -v strace >/dev/null 2>&1 || { echo "bench-syscalls: strace is not installed" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-syscalls-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$BIN/make-large-board" "$work" "${ENTRIES:-1000000}" 5000 2000 20000 >/dev/null
cd "$work/KOVA"
KOVA_DRIVE_C="$work" strace -s 200 -o "$work/trace" "$QUORL" NETWORKID=1 >/dev/null
# The calls from a file's first trace entry (FileExists) to the next file's first entry.
calls_for() {
  awk -v file="$1" -v next_file="$2" '
    index($0, "pwrite64(3, \"File=" file) == 1 { inside = 1 }
    index($0, "pwrite64(3, \"File=" next_file) == 1 { inside = 0 }
    inside && !/^write\(1,/ { n++; split($0, call, "("); calls = calls " " call[1] }
    END { printf "%d:%s\n", n, calls }' "$work/trace"
}
echo "client file y0000000.006: $(calls_for 'C:\\\\KOVA\\\\NET\\\\ONE\\\\y0000000.006' 'C:\\\\KOVA\\\\NET\\\\ONE\\\\y0000000.007')"
echo "area file A0000005.NET:   $(calls_for 'C:\\\\KOVA\\\\AREAS\\\\A0000005.NET' 'C:\\\\KOVA\\\\AREAS\\\\A0000006.NET')"
echo "absent area A0000007.NET: $(calls_for 'C:\\\\KOVA\\\\AREAS\\\\A0000007.NET' 'C:\\\\KOVA\\\\AREAS\\\\A0000008.NET')"
inputs=$(find . -type f ! -name 'quorl.txt' | wc -l)
total=$(wc -l < "$work/trace")
echo "whole run: $total system calls for $inputs input files"
