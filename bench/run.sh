#!/bin/sh
# make bench: for each board size, builds a large board and times a full quorl run against
# the honest floor of the same I/O (bench/io_floor.cc: every input file opened, read and
# closed once in one process, a report-sized file written and flushed, a work-file-sized file
# written and read back once), alternately, in PAIRS pairs. Prints the median ratio, peak
# memory and bytes per sub entry, and whether each target is met.
#   ENTRIES   board sizes (default "100000 1000000 4000000"); BIG=1 adds 16000000
#   CLIENTS WORDS AREAS  the rest of the board (default 5000 2000 20000)
#   PAIRS     alternating runs of quorl and the floor (default 5, at least 5 for the targets)
#   BASELINE  another quorl binary: its report on each board must be byte-identical
set -eu
BIN="$BUILD/bin"
PAIRS="${PAIRS:-5}"
ENTRIES="${ENTRIES:-100000 1000000 4000000}"
if [ "${BIG:-0}" = 1 ]; then ENTRIES="$ENTRIES 16000000"; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
results="$work/results"
: > "$results"
verdict() { if [ "$1" = 1 ]; then echo "met"; else echo "NOT met"; fi; }

for entries in $ENTRIES; do
  board="$work/board"
  rm -rf "$board"
  "$BIN/make-large-board" "$board" "$entries" "${CLIENTS:-5000}" "${WORDS:-2000}" \
    "${AREAS:-20000}" >/dev/null
  main="$board/KOVA"
  report="$main/NET/ONE/quorl.txt"
  run_quorl="env KOVA_DRIVE_C=$board $BIN/quorl NETWORKID=1"
  # One run first, to learn the size of the report the floor must write.
  (cd "$main" && $run_quorl >/dev/null)
  report_bytes=$(wc -c < "$report")
  work_bytes=$((80 * entries))
  if [ -n "${BASELINE:-}" ]; then
    cp "$report" "$work/ours.txt"
    (cd "$main" && env KOVA_DRIVE_C="$board" "$BASELINE" NETWORKID=1 >/dev/null)
    if cmp -s "$report" "$work/ours.txt"; then same=identical; else same=DIFFERENT; fi
    echo "entries $entries: report byte-identical to $BASELINE: $same"
  fi
  cd "$main"
  set -- $("$BIN/compare-runs" "$PAIRS" $run_quorl -- \
    "$BIN/io-floor" "$main" "$work" "$report_bytes" "$work_bytes")
  quorl_s=$1 floor_s=$2 ratio=$3 quorl_kib=$4
  pty_ratio=-
  if [ "$entries" = 1000000 ]; then
    set -- $("$BIN/compare-runs" "$PAIRS" pty $run_quorl -- $run_quorl)
    pty_ratio=$3
  fi
  cd "$work"
  bytes_per_entry=$((quorl_kib * 1024 / entries))
  echo "entries $entries: quorl ${quorl_s}s, floor ${floor_s}s (medians of $PAIRS pairs), ratio ${ratio}x," \
    "peak $((quorl_kib / 1024)) MiB = $bytes_per_entry bytes per entry" \
    "$([ "$pty_ratio" = - ] || echo ", on a terminal ${pty_ratio}x the piped run")"
  echo "$entries $quorl_s $quorl_kib $ratio $pty_ratio" >> "$results"
done

echo "targets (report run, $PAIRS alternating pairs):"
awk -v pairs="$PAIRS" '
  function verdict(ok) { return ok ? "met" : "NOT met" }
  { n++; entries[n] = $1; seconds[n] = $2; kib[n] = $3; ratio[n] = $4; pty[n] = $5 }
  END {
    for (i = 1; i <= n; i++) if (entries[i] == 1000000) {
      printf "  within 2.0x the floor at 1M entries (%.2fx): %s\n", ratio[i], verdict(ratio[i] <= 2.0 && pairs >= 5)
      printf "  at most 50 bytes per entry at 1M (%d): %s\n", kib[i] * 1024 / entries[i], verdict(kib[i] * 1024 / entries[i] <= 50)
      printf "  on a terminal within 1.1x the piped run at 1M (%.2fx): %s\n", pty[i], verdict(pty[i] <= 1.1)
    }
    # Linear: from each size to the next, time and memory grow no faster than the entries
    # (a quarter of slack for noise).
    if (n > 1) {
      time_ok = 1; memory_ok = 1
      for (i = 2; i <= n; i++) {
        grow = entries[i] / entries[i - 1]
        if (seconds[i] / seconds[i - 1] > 1.25 * grow) time_ok = 0
        if (kib[i] / kib[i - 1] > 1.25 * grow) memory_ok = 0
      }
      printf "  time linear from %d to %d entries: %s\n", entries[1], entries[n], verdict(time_ok)
      printf "  memory linear from %d to %d entries: %s\n", entries[1], entries[n], verdict(memory_ok)
    }
  }' "$results"
