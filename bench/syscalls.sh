#!/bin/sh
# make bench-syscalls: the system calls a report run makes per input file, counted with strace
# on a benchmark board: the calls for one client's subscription file, one area file and one
# absent area file, on the run's own thread and on the thread that opens files ahead, and the
# run's totals.
#   ENTRIES  board size (default 1000000); QUORL another quorl binary to count instead
set -eu
BIN="$BUILD/bin"
QUORL="${QUORL:-$BIN/quorl}"
command -v strace >/dev/null 2>&1 || { echo "bench-syscalls: strace is not installed" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-syscalls-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$BIN/make-large-board" "$work" "${ENTRIES:-1000000}" 5000 2000 20000 >/dev/null
cd "$work/KOVA"
KOVA_DRIVE_C="$work" strace -f -s 200 -o "$work/trace" "$QUORL" NETWORKID=1 >/dev/null
# strace -f starts each line with the thread; the run's own thread is the first one seen.
main=$(awk 'NR == 1 { print $1 }' "$work/trace")
# The calls of the run's own thread from a file's trace entries to the next file's, and those
# of the thread that opens files ahead for that file (its open and what follows it).
calls_for() {
  awk -v main="$main" -v file="$1" -v next_file="$2" -v host="$3" '
    { thread = $1; $1 = ""; sub(/^ /, "") }
    thread == main && index($0, "pwrite64(3, \"File=" file) == 1 { inside = 1 }
    thread == main && index($0, "pwrite64(3, \"File=" next_file) == 1 { inside = 0 }
    thread == main && inside && !/^write\(1,/ { n++; split($0, call, "("); calls = calls " " call[1] }
    thread != main && after_open[thread] {
      after_open[thread] = 0; ahead++; split($0, call, "("); ahead_calls = ahead_calls " " call[1]
    }
    thread != main && index($0, "openat(AT_FDCWD, \"" host "\"") == 1 {
      after_open[thread] = !/= -1/; ahead++; ahead_calls = ahead_calls " openat"
    }
    END { printf "%d on the run'"'"'s thread:%s; %d ahead:%s\n", n, calls, ahead, ahead_calls }' "$work/trace"
}
net="$work/KOVA/NET/ONE"
areas="$work/KOVA/AREAS"
echo "client file y0000000.006: $(calls_for 'C:\\\\KOVA\\\\NET\\\\ONE\\\\y0000000.006' 'C:\\\\KOVA\\\\NET\\\\ONE\\\\y0000000.007' "$net/y0000000.006")"
echo "area file A0000005.NET:   $(calls_for 'C:\\\\KOVA\\\\AREAS\\\\A0000005.NET' 'C:\\\\KOVA\\\\AREAS\\\\A0000006.NET' "$areas/A0000005.NET")"
echo "absent area A0000007.NET: $(calls_for 'C:\\\\KOVA\\\\AREAS\\\\A0000007.NET' 'C:\\\\KOVA\\\\AREAS\\\\A0000008.NET' "$areas/A0000007.NET")"
inputs=$(find . -type f ! -name 'quorl.txt' | wc -l)
total=$(wc -l < "$work/trace")
on_main=$(awk -v main="$main" '$1 == main' "$work/trace" | wc -l)
echo "whole run: $total system calls ($on_main on the run's own thread) for $inputs input files"
