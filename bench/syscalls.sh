#!/bin/sh
# make bench-syscalls: the system calls a report run makes on a benchmark board, counted with
# strace over all its threads: each kind of call with its count and failures, and the run's
# totals against the number of input files (a present file takes an open, a look at its
# length, a read-ahead hint, its reads and a close; an absent one, which the folder's listing
# answers, none).
#   ENTRIES  board size (default 1000000); QUORL another quorl binary to count instead
set -eu
BIN="$BUILD/bin"
QUORL="${QUORL:-$BIN/quorl}"
command -v strace >/dev/null 2>&1 || { echo "bench-syscalls: strace is not installed" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-syscalls-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$BIN/make-large-board" "$work" "${ENTRIES:-1000000}" 5000 2000 20000 >/dev/null
cd "$work/KOVA"
inputs=$(find . -type f ! -name 'quorl.txt' | wc -l)
# A listing read within a clock tick of the board's last change is read again on a miss: the
# run starts once the board has settled, as a nightly run finds it.
sleep 1
KOVA_DRIVE_C="$work" strace -f -c -o "$work/counts" "$QUORL" NETWORKID=1 >/dev/null
echo "calls of a report run on a board of $inputs files, all threads, the most made first:"
# strace's table: % time, seconds, usecs/call, calls, [errors,] syscall; the last row totals.
awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { errors = NF == 6 ? $5 : 0; print $4, errors, $NF }' \
  "$work/counts" | sort -rn | head -12 |
  awk '{ printf "  %-16s %8d", $3, $1; if ($2 > 0) printf "  (%d failed)", $2; printf "\n" }'
total=$(awk '$NF == "total" { print $4 }' "$work/counts")
awk -v total="$total" -v inputs="$inputs" \
  'BEGIN { printf "whole run: %d system calls, %.2f per input file\n", total, total / inputs }'
