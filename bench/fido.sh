#!/bin/sh
# make bench-fido: times kova-fido export of 1,000 and 10,000 host messages (the export must be
# linear and 10,000 under 1 s), the export of 10,000 against its floor (bench/export_floor.cc)
# with the system calls each makes a message, kova-fido unpack of a packet of 1,000 and of
# 10,000 of them (linear, and no slower than crashmail tossing the same packet, the two by
# turns, with the system calls each makes a message) and kova-fido pack of the 10,000 stored
# messages against crashmail scanning the same messages into a packet (the two by turns; within
# 0.5x its time), and says "met" or "NOT met" for each target. Without crashmail the comparisons are skipped with a message.
#   RUNS      runs of each command (default 7; the median is shown)
#   BASELINE  another kova-fido: its export of the 10,000 is compared with this one's, message
#             by message, byte for byte but for the date and the MSGID serial, and so is its
#             unpack of the 10,000, byte for byte
set -eu
BIN="$BUILD/bin"
RUNS="${RUNS:-7}"
SMALL=1000
LARGE=10000
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-bench-fido-XXXXXX")
trap 'rm -rf "$work"' EXIT
main="$work/KOVA"
mkdir -p "$main"
cp -R "$(dirname "$0")/../examples/board/." "$main/"
netdir="$main/FIDO/MAIL"   # netdir=C:\KOVA\FIDO\MAIL of the sample board's network 2
export KOVA_DRIVE_C="$work"
"$BIN/make-fido-messages" "$work/small.dat" $SMALL
"$BIN/make-fido-messages" "$work/large.dat" $LARGE

now() { date +%s.%N; }
# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
verdict() { if [ "$1" = 1 ]; then echo "met"; else echo "NOT met"; fi; }

# export FILE: median seconds of RUNS exports, each into an empty netdir.
time_export() {
  for _ in $(seq "$RUNS"); do
    rm -rf "$netdir" && mkdir -p "$netdir"
    start=$(now)
    (cd "$main" && "$BIN/kova-fido" -q NETWORKID=2 export "$1" >/dev/null)
    echo "$(now) $start" | awk '{ print $1 - $2 }'
  done | median
}
small_seconds=$(time_export "$work/small.dat")
large_seconds=$(time_export "$work/large.dat")
ls "$netdir" | grep -c '\.MSG$' | grep -qx $LARGE || { echo "bench-fido: export wrote too few messages" >&2; exit 1; }
ratio=$(awk -v l="$large_seconds" -v s="$small_seconds" 'BEGIN { printf "%.1f", l / s }')
echo "kova-fido export: $SMALL messages ${small_seconds}s, $LARGE messages ${large_seconds}s (medians of $RUNS)"
echo "  linear: $LARGE within 10x the time of $SMALL: ${ratio}x, $(verdict "$(awk -v r="$ratio" 'BEGIN { print (r <= 10) }')")"
echo "  $LARGE under 1 s: $(verdict "$(awk -v l="$large_seconds" 'BEGIN { print (l < 1) }')")"

# The export of LARGE against its floor, alternately, each into an empty netdir: the median of
# the ratios of the pairs, and the system calls of each (strace -c -f) for one message.
export_large() { (cd "$main" && "$BIN/kova-fido" -q NETWORKID=2 export "$work/large.dat" >/dev/null); }
floor_large() { (cd "$main" && "$BIN/export-floor" "$work/large.dat" "$netdir"); }
for _ in $(seq "$RUNS"); do
  rm -rf "$netdir" && mkdir -p "$netdir"
  start=$(now); export_large; export_end=$(now)
  rm -rf "$netdir" && mkdir -p "$netdir"
  floor_start=$(now); floor_large; floor_end=$(now)
  echo "$start $export_end $floor_start $floor_end"
done >"$work/pairs.txt"
export_seconds=$(awk '{ print $2 - $1 }' "$work/pairs.txt" | median)
floor_seconds=$(awk '{ print $4 - $3 }' "$work/pairs.txt" | median)
floor_ratio=$(awk '{ print ($2 - $1) / ($4 - $3) }' "$work/pairs.txt" | median)
echo "kova-fido export against its floor: $LARGE messages ${export_seconds}s against ${floor_seconds}s (medians of $RUNS pairs)"
echo "  within 1.3x of the floor: $(awk -v r="$floor_ratio" 'BEGIN { printf "%.2fx, %s", r, (r <= 1.3) ? "met" : "NOT met" }')"
if command -v strace >/dev/null 2>&1; then
  # The calls of a whole run, start-up included, over the messages.
  calls_per_message() {
    rm -rf "$netdir" && mkdir -p "$netdir"
    (cd "$main" && strace -c -f -o "$work/calls.txt" "$@" >/dev/null)
    awk -v n=$LARGE '/^------/ { part++; next } part == 1 { calls += $4 } END { printf "%.1f", calls / n }' "$work/calls.txt"
  }
  export_calls=$(calls_per_message "$BIN/kova-fido" -q NETWORKID=2 export "$work/large.dat")
  floor_calls=$(calls_per_message "$BIN/export-floor" "$work/large.dat" "$netdir")
  echo "  system calls a message: $export_calls against the floor's $floor_calls"
else
  echo "  (strace is not installed: the system calls per message are not counted)"
fi
rm -rf "$netdir" && mkdir -p "$netdir" && export_large
if [ -n "${BASELINE:-}" ]; then
  # The date (bytes 145 to 164) and the MSGID serial (bytes 209 to 216 of the bench's netmails)
  # differ from run to run; every other byte must be the same.
  mv "$netdir" "$work/ours" && mkdir -p "$netdir"
  (cd "$main" && "$BASELINE" -q NETWORKID=2 export "$work/large.dat" >/dev/null)
  mv "$netdir" "$work/baseline" && mv "$work/ours" "$netdir"
  differing=0
  for message in "$netdir"/*.MSG; do
    name=$(basename "$message")
    if [ "$(wc -c <"$message")" != "$(wc -c <"$work/baseline/$name" 2>/dev/null || echo 0)" ] ||
      cmp -l "$message" "$work/baseline/$name" | awk '($1 < 145 || $1 > 164) && ($1 < 209 || $1 > 216) { bad = 1 } END { exit !bad }'; then
      differing=$((differing + 1))
    fi
  done
  echo "  the same stored messages as $BASELINE: $differing of $LARGE differ, $(verdict "$([ "$differing" -eq 0 ] && echo 1)")"
fi

# The 10,000 stored messages just exported, in number order.
ls "$netdir" | sort -n | sed "s|^|$netdir/|" > "$work/messages.txt"

# Unpack of a packet of 1,000 and of 10,000 of those messages, into an empty netdir of a board
# of its own, against crashmail tossing the same packet into a *.msg folder (by turns).
unpack_board="$work/unpack"
mkdir -p "$unpack_board/KOVA"
cp -R "$(dirname "$0")/../examples/board/." "$unpack_board/KOVA/"
unpack_netdir="$unpack_board/KOVA/FIDO/MAIL"
(cd "$main" && "$BIN/kova-fido" -q NETWORKID=2 pack "$work/large.pkt" $(cat "$work/messages.txt") >/dev/null)
(cd "$main" && "$BIN/kova-fido" -q NETWORKID=2 pack "$work/small.pkt" \
  $(head -n $SMALL "$work/messages.txt") >/dev/null)
toss="$work/crashmail-toss"
have_toss=0
if command -v crashmail >/dev/null 2>&1; then
  have_toss=1
  mkdir -p "$toss/inb" "$toss/outb" "$toss/tmp" "$toss/pkt"
  # The bench's netmail goes to nodes 2:250/1 to /50: crashmail keeps it as its own.
  {
    echo "LOGFILE \"$toss/crashmail.log\""
    echo "LOGLEVEL 3"
    echo "DUPEFILE \"$toss/dupes\" 200"
    echo "DUPEMODE IGNORE"
    echo "DEFAULTZONE 2"
    echo "INBOUND \"$toss/inb\""
    echo "OUTBOUND \"$toss/outb\""
    echo "TEMPDIR \"$toss/tmp\""
    echo "PACKETDIR \"$toss/pkt\""
    echo "CREATEPKTDIR \"$toss/pkt\""
    for node in $(seq 1 50); do echo "AKA 2:250/$node.0"; done
    echo "DOMAIN \"FidoNet\""
    echo "NODE 2:250/101.0 \"\" \"\""
    echo "NETMAIL \"NETMAIL\" 2:250/1.0 MSG \"$toss/netmail\""
    echo "AREA \"BAD\" 2:250/1.0 MSG \"$toss/bad\""
  } >"$toss/prefs"
fi
# unpack PACKET and toss PACKET: seconds of one run, the folders made fresh first (not timed).
time_unpack() {
  rm -rf "$unpack_netdir" "$unpack_board/in" && mkdir -p "$unpack_netdir" "$unpack_board/in"
  cp "$1" "$unpack_board/in/0000abcd.pkt"
  start=$(now)
  (cd "$unpack_board/KOVA" && KOVA_DRIVE_C="$unpack_board" "$BIN/kova-fido" -q NETWORKID=2 \
    unpack "$unpack_board/in" >/dev/null)
  echo "$(now) $start" | awk '{ print $1 - $2 }'
}
time_toss() {
  rm -rf "$toss/netmail" "$toss/bad" "$toss/dupes" "$toss/crashmail.log"
  mkdir -p "$toss/netmail" "$toss/bad"
  cp "$1" "$toss/inb/0000abcd.pkt"
  start=$(now)
  crashmail SETTINGS "$toss/prefs" TOSS NOSECURITY >/dev/null 2>&1 || true
  echo "$(now) $start" | awk '{ print $1 - $2 }'
}
for packet in small large; do
  for _ in $(seq "$RUNS"); do
    if [ "$have_toss" = 1 ]; then
      echo "$(time_unpack "$work/$packet.pkt") $(time_toss "$work/$packet.pkt")"
    else
      echo "$(time_unpack "$work/$packet.pkt") 0"
    fi
  done >"$work/unpack_$packet.txt"
done
ls "$unpack_netdir" | grep -c '\.MSG$' | grep -qx $LARGE ||
  { echo "bench-fido: unpack wrote too few messages" >&2; exit 1; }
unpack_small=$(cut -d' ' -f1 "$work/unpack_small.txt" | median)
unpack_large=$(cut -d' ' -f1 "$work/unpack_large.txt" | median)
ratio=$(awk -v l="$unpack_large" -v s="$unpack_small" 'BEGIN { printf "%.1f", l / s }')
echo "kova-fido unpack: $SMALL messages ${unpack_small}s, $LARGE messages ${unpack_large}s (medians of $RUNS)"
echo "  linear: $LARGE within 10x the time of $SMALL: ${ratio}x, $(verdict "$(awk -v r="$ratio" 'BEGIN { print (r <= 10) }')")"
if [ "$have_toss" = 1 ]; then
  tossed=$(ls "$toss/netmail" | grep -c '\.msg$' || true)
  [ "$tossed" -eq $LARGE ] || echo "  (crashmail tossed $tossed of $LARGE messages; see $toss/crashmail.log)"
  for packet in small large; do
    count=$SMALL
    [ "$packet" = large ] && count=$LARGE
    toss_seconds=$(cut -d' ' -f2 "$work/unpack_$packet.txt" | median)
    ratio=$(awk '{ print $1 / $2 }' "$work/unpack_$packet.txt" | median)
    echo "  crashmail toss of $count: ${toss_seconds}s; unpack no slower than crashmail's toss:" \
      "$(awk -v r="$ratio" 'BEGIN { printf "%.2fx, %s", r, (r <= 1.0) ? "met" : "NOT met" }')"
  done
else
  echo "  crashmail is not installed: the comparison with a real tosser's toss is skipped"
fi
if command -v strace >/dev/null 2>&1; then
  # The calls of a whole run of the large packet (start-up included, every thread) over its
  # messages; the unpack's is made last, so that netdir holds it as the loop above left it.
  calls_of() {
    awk -v n=$LARGE '/^------/ { part++; next } part == 1 { calls += $4 }
      END { printf "%.1f", calls / n }' "$1"
  }
  if [ "$have_toss" = 1 ]; then
    rm -rf "$toss/netmail" "$toss/bad" "$toss/dupes" "$toss/crashmail.log"
    mkdir -p "$toss/netmail" "$toss/bad"
    cp "$work/large.pkt" "$toss/inb/0000abcd.pkt"
    strace -c -f -o "$work/toss_calls.txt" crashmail SETTINGS "$toss/prefs" TOSS NOSECURITY \
      >/dev/null 2>&1 || true
  fi
  rm -rf "$unpack_netdir" "$unpack_board/in" && mkdir -p "$unpack_netdir" "$unpack_board/in"
  cp "$work/large.pkt" "$unpack_board/in/0000abcd.pkt"
  (cd "$unpack_board/KOVA" && KOVA_DRIVE_C="$unpack_board" strace -c -f -o "$work/unpack_calls.txt" \
    "$BIN/kova-fido" -q NETWORKID=2 unpack "$unpack_board/in" >/dev/null)
  if [ "$have_toss" = 1 ]; then
    echo "  system calls a message: $(calls_of "$work/unpack_calls.txt")" \
      "against crashmail's toss's $(calls_of "$work/toss_calls.txt")"
  else
    echo "  system calls a message: $(calls_of "$work/unpack_calls.txt")"
  fi
else
  echo "  (strace is not installed: the system calls per message are not counted)"
fi
if [ -n "${BASELINE:-}" ]; then
  # Unpacked messages carry nothing of the run: every byte must be the same.
  mv "$unpack_netdir" "$work/unpacked" && mkdir -p "$unpack_netdir" "$unpack_board/in"
  cp "$work/large.pkt" "$unpack_board/in/0000abcd.pkt"
  (cd "$unpack_board/KOVA" && KOVA_DRIVE_C="$unpack_board" "$BASELINE" -q NETWORKID=2 \
    unpack "$unpack_board/in" >/dev/null)
  same=$(diff -r "$work/unpacked" "$unpack_netdir" >/dev/null 2>&1 && echo 1 || echo 0)
  echo "  the same stored messages as $BASELINE's unpack, byte for byte: $(verdict "$same")"
fi
# All in one run: the names fit one command line (no blanks in them).
pack() { (cd "$main" && "$BIN/kova-fido" -q NETWORKID=2 pack "$work/out.pkt" $(cat "$work/messages.txt") >/dev/null); }
time_pack() {
  rm -f "$work/out.pkt"
  start=$(now)
  pack
  echo "$(now) $start" | awk '{ print $1 - $2 }'
}

# crashmail's netmail folder holds the same messages with lower-case names (it reads n.msg
# only); 1.msg moves to the end, because like every *.MSG tosser it takes 1.msg for the
# high-water mark and never exports it.
tosser="$work/crashmail"
have_crashmail=0
if command -v crashmail >/dev/null 2>&1; then
  have_crashmail=1
  mkdir -p "$tosser/source" "$tosser/inb" "$tosser/outb" "$tosser/tmp" "$tosser/pkt" "$tosser/bad"
  tar -C "$netdir" -cf - . | tar -C "$tosser/source" --transform 's/\.MSG$/.msg/' -xf -
  mv "$tosser/source/1.msg" "$tosser/source/$((LARGE + 1)).msg"
  cat >"$tosser/prefs" <<PREFS
SYSOP "Ann Sender"
LOGFILE "$tosser/crashmail.log"
LOGLEVEL 3
DUPEFILE "$tosser/dupes" 200
DUPEMODE IGNORE
DEFAULTZONE 2
MAXPKTSIZE 1000000
INBOUND "$tosser/inb"
OUTBOUND "$tosser/outb"
TEMPDIR "$tosser/tmp"
CREATEPKTDIR "$tosser/pkt"
PACKETDIR "$tosser/pkt"
AKA 2:250/101.0
DOMAIN "FidoNet"
NODE 2:250/1.0 "" ""
ROUTE "*" "2:250/1.0" 2:250/101.0
NETMAIL "NETMAIL" 2:250/101.0 MSG "$tosser/netmail"
AREA "BAD" 2:250/101.0 MSG "$tosser/bad"
PREFS
fi
# The scan marks what it sent: each run starts from a fresh copy, which is not timed.
time_crashmail() {
  rm -rf "$tosser/netmail" "$tosser/outb" "$tosser/crashmail.log"
  cp -R "$tosser/source" "$tosser/netmail"
  mkdir -p "$tosser/outb"
  start=$(now)
  crashmail SETTINGS "$tosser/prefs" SCAN >/dev/null 2>&1 || true
  echo "$(now) $start" | awk '{ print $1 - $2 }'
}

# The two run by turns, so that a machine that speeds up or slows down meanwhile moves both;
# the ratio is the median of each pair's.
for _ in $(seq "$RUNS"); do
  if [ "$have_crashmail" = 1 ]; then
    echo "$(time_pack) $(time_crashmail)"
  else
    echo "$(time_pack) 0"
  fi
done >"$work/pack_times.txt"
pack_seconds=$(cut -d' ' -f1 "$work/pack_times.txt" | median)
packet_bytes=$(wc -c <"$work/out.pkt")
echo "kova-fido pack: $LARGE messages ${pack_seconds}s (median of $RUNS), a packet of $packet_bytes bytes"
if command -v strace >/dev/null 2>&1; then
  rm -f "$work/out.pkt"
  (cd "$main" && strace -f -e trace=openat -o "$work/strace.txt" "$BIN/kova-fido" -q NETWORKID=2 \
    pack "$work/out.pkt" $(cat "$work/messages.txt") >/dev/null)
  opens=$(grep -c '\.MSG"' "$work/strace.txt" || true)
  echo "  opens of stored messages: $opens for $LARGE messages, once each: $(verdict "$([ "$opens" -eq $LARGE ] && echo 1)")"
else
  echo "  (strace is not installed: the opens per message are not counted)"
fi

if [ "$have_crashmail" = 0 ]; then
  echo "crashmail is not installed: the comparison with a real tosser's scan is skipped"
  exit 0
fi
crashmail_seconds=$(cut -d' ' -f2 "$work/pack_times.txt" | median)
exported=$(sed -n 's/.* \([0-9]*\) messages exported.*/\1/p' "$tosser/crashmail.log" | tail -n 1)
crashmail_bytes=$(cat "$tosser"/outb/* 2>/dev/null | wc -c)
echo "crashmail scan:  ${exported:-0} messages ${crashmail_seconds}s (median of $RUNS), a packet of $crashmail_bytes bytes"
[ "${exported:-0}" -eq $LARGE ] || echo "  (crashmail exported ${exported:-0} of $LARGE messages; see $tosser/crashmail.log)"
ratio=$(awk '{ print $1 / $2 }' "$work/pack_times.txt" | median)
echo "  pack within 0.5x the time of crashmail's scan: $(awk -v r="$ratio" \
  'BEGIN { printf "%.2fx, %s", r, (r <= 0.5) ? "met" : "NOT met" }')"
