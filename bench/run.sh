#!/bin/sh
# make bench: builds a large board, then times a full quorl run against the I/O floor of the
# same work (reading every input file once, writing files as large as the report and the work
# file) and prints the ratio and quorl's peak memory.
#   ENTRIES CLIENTS WORDS AREAS  board size (default 1000000 5000 2000 20000)
#   RUNS                         runs of each command (default 3; the median is shown)
set -eu
BIN="$BUILD/bin"
RUNS="${RUNS:-3}"
ENTRIES="${ENTRIES:-1000000}"
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$BIN/make-large-board" "$work" "$ENTRIES" "${CLIENTS:-5000}" "${WORDS:-2000}" "${AREAS:-20000}"
main="$work/KOVA"

# One run first, to learn the size of the report the floor must write.
(cd "$main" && KOVA_DRIVE_C="$work" "$BIN/quorl" NETWORKID=1 >/dev/null)
report_bytes=$(wc -c < "$main/NET/ONE/quorl.txt")
work_bytes=$((80 * ENTRIES))

cat > "$work/floor.sh" <<FLOOR
#!/bin/sh
cd "$main"
find . -type f ! -name quorl.txt -exec cat {} + > /dev/null
head -c $report_bytes /dev/zero > "$work/floor-report"
head -c $work_bytes /dev/zero > "$work/floor-work"
rm -f "$work/floor-report" "$work/floor-work"
FLOOR
chmod +x "$work/floor.sh"

cd "$main"
set -- $("$BIN/time-runs" "$RUNS" env KOVA_DRIVE_C="$work" "$BIN/quorl" NETWORKID=1)
quorl_seconds=$1
quorl_kib=$2
set -- $("$BIN/time-runs" "$RUNS" "$work/floor.sh")
floor_seconds=$1
echo "report: $report_bytes bytes, work file: $work_bytes bytes"
echo "quorl full run: median ${quorl_seconds}s over $RUNS runs, peak memory $((quorl_kib / 1024)) MiB"
echo "I/O floor:      median ${floor_seconds}s"
awk -v q="$quorl_seconds" -v f="$floor_seconds" 'BEGIN { printf "ratio:          %.2fx the floor\n", q / f }'
awk -v q="$quorl_seconds" -v f="$floor_seconds" -v m="$quorl_kib" 'BEGIN {
  met = (q <= 3 * f && m < 200 * 1024) ? "met" : "NOT met"
  printf "targets (within 3x the floor, under 200 MiB): %s\n", met
}'
