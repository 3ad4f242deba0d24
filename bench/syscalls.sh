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
# One trace a thread (trace.<thread>); the run's own thread has the process's number.
KOVA_DRIVE_C="$work" strace -ff -s 200 -o "$work/trace" "$QUORL" NETWORKID=1 >/dev/null
main=$(ls "$work" | sed -n 's/^trace\.//p' | sort -n | head -1)
# The calls made for one file: on the thread that opens files ahead of the scan, its open and
# what follows it; on the run's own thread, the write of its trace entries, the calls on the
# file's descriptor, and for an absent file the look at its folder (for the name in another
# case) since the entries of the file before.
calls_for() {
  file=$1 previous=$2 host=$3 folder=$4
  ahead=$(for other in "$work"/trace.*; do
    [ "$other" = "$work/trace.$main" ] || cat "$other"
  done | awk -v host="$host" '
    after_open { after_open = 0; n++; split($0, call, "("); calls = calls " " call[1] }
    index($0, "openat(AT_FDCWD, \"" host "\"") == 1 {
      n++; calls = calls " openat"
      failed = / = -1 /
      fd = failed ? "" : $NF
      after_open = !failed
    }
    END { printf "%d ahead:%s|%s", n, calls, fd }')
  fd=${ahead##*|}
  awk -v file="$file" -v previous="$previous" -v fd="$fd" -v folder="$folder" -v ahead="${ahead%|*}" '
    index($0, "pwrite64(3, \"File=" previous) == 1 { since_previous = 1; next }
    index($0, "pwrite64(3, \"File=" file) == 1 { n++; calls = calls " pwrite64"; since_previous = 0; mine = 1; next }
    since_previous && fd == "" && index($0, "newfstatat(AT_FDCWD, \"" folder "\"") == 1 {
      n++; calls = calls " newfstatat"
    }
    mine && fd != "" && ($0 ~ "^(pread64|read|fstat|newfstatat|close)\\(" fd "[,)]") {
      n++; split($0, call, "("); calls = calls " " call[1]
      if ($0 ~ "^close") mine = 0
    }
    END { printf "%d on the run'"'"'s thread:%s; %s\n", n, calls, ahead }' "$work/trace.$main"
}
net="$work/KOVA/NET/ONE"
areas="$work/KOVA/AREAS"
dos_net='C:\\\\KOVA\\\\NET\\\\ONE\\\\'
dos_areas='C:\\\\KOVA\\\\AREAS\\\\'
echo "client file y0000000.006: $(calls_for "${dos_net}y0000000.006" "${dos_net}y0000000.005" "$net/y0000000.006" "$net")"
echo "area file A0000005.NET:   $(calls_for "${dos_areas}A0000005.NET" "${dos_areas}A0000004.NET" "$areas/A0000005.NET" "$areas")"
echo "absent area A0000007.NET: $(calls_for "${dos_areas}A0000007.NET" "${dos_areas}A0000006.NET" "$areas/A0000007.NET" "$areas")"
inputs=$(find . -type f ! -name 'quorl.txt' | wc -l)
total=$(cat "$work"/trace.* | wc -l)
on_main=$(wc -l < "$work/trace.$main")
echo "whole run: $total system calls ($on_main on the run's own thread) for $inputs input files"
