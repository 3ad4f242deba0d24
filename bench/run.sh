#!/bin/sh
# make bench: for each board size, builds a large board and times a full quorl run against
# the honest floor of the same I/O (bench/io_floor.cc: every input file opened, read and
# closed once in one process, a report-sized file written and flushed, a work-file-sized file
# written and read back once), alternately, in PAIRS pairs. Prints the median ratio, peak
# memory and bytes per sub entry, and whether each target is met. At 1M entries it also
# times both sides pinned to two cores (taskset -c 0,1), compares their CPU time, and times
# a cold run: the bench board's own files dropped from the page cache before each side
# (only those files, never the machine's whole cache), against a floor of 16 readers reading
# the same files side by side, and how much CPU time the client scan's marking takes per mark.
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
  quorl_s=$1 floor_s=$2 ratio=$3 quorl_kib=$4 quorl_cpu=$6 floor_cpu=$7 cpu_ratio=$8
  bytes_per_entry=$((quorl_kib * 1024 / entries))
  echo "entries $entries: quorl ${quorl_s}s, floor ${floor_s}s (medians of $PAIRS pairs), ratio ${ratio}x," \
    "peak $((quorl_kib / 1024)) MiB = $bytes_per_entry bytes per entry;" \
    "CPU ${quorl_cpu}s against ${floor_cpu}s, ${cpu_ratio}x"
  pty_ratio=- pinned_ratio=- cold_ratio=-
  if [ "$entries" = 1000000 ]; then
    echo "  the client scan's marking alone: $("$BIN/client-marks-speed" "$entries" "${CLIENTS:-5000}" "${WORDS:-2000}")"
    set -- $("$BIN/compare-runs" "$PAIRS" pty $run_quorl -- $run_quorl)
    pty_ratio=$3
    echo "  on a terminal ${pty_ratio}x the piped run"
    set -- $("$BIN/compare-runs" "$PAIRS" taskset -c 0,1 $run_quorl -- \
      taskset -c 0,1 "$BIN/io-floor" "$main" "$work" "$report_bytes" "$work_bytes")
    pinned_ratio=$3
    echo "  both pinned to two cores: quorl ${1}s, floor ${2}s, ratio ${pinned_ratio}x"
    set -- $("$BIN/compare-runs" --evict "$board" "$PAIRS" $run_quorl -- \
      "$BIN/io-floor" "$main" "$work" "$report_bytes" "$work_bytes" 16)
    cold_ratio=$3
    echo "  cold (the board's files out of the page cache): quorl ${1}s," \
      "16 readers ${2}s, ratio ${cold_ratio}x"
  fi
  cd "$work"
  echo "$entries $quorl_s $quorl_kib $ratio $pty_ratio $cpu_ratio $pinned_ratio $cold_ratio" >> "$results"
done

echo "targets (report run, $PAIRS alternating pairs):"
awk -v pairs="$PAIRS" '
  function verdict(ok) { return ok ? "met" : "NOT met" }
  { n++; entries[n] = $1; seconds[n] = $2; kib[n] = $3; ratio[n] = $4; pty[n] = $5
    cpu[n] = $6; pinned[n] = $7; cold[n] = $8 }
  END {
    for (i = 1; i <= n; i++) if (entries[i] == 1000000) {
      enough = pairs >= 5
      printf "  within 1.3x the floor at 1M entries, all cores (%.2fx): %s\n", ratio[i], verdict(ratio[i] <= 1.3 && enough)
      printf "  within 1.6x the floor at 1M, both pinned to two cores (%.2fx): %s\n", pinned[i], verdict(pinned[i] <= 1.6 && enough)
      printf "  CPU time within 2.5x the floor'"'"'s at 1M (%.2fx): %s\n", cpu[i], verdict(cpu[i] <= 2.5 && enough)
      printf "  at most 32 bytes per entry at 1M (%d): %s\n", kib[i] * 1024 / entries[i], verdict(kib[i] * 1024 / entries[i] <= 32)
      printf "  cold, within 1.5x 16 readers of the same files at 1M (%.2fx): %s\n", cold[i], verdict(cold[i] <= 1.5 && enough)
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
