#!/bin/sh
# make bench-serve: round trips of one byte through kova-line serve on 127.0.0.1, over SSH and
# over telnet, to a line program that echoes; the target is under 5 ms. ROUNDS (default 2000).
# Then 200 telnet connections at once from one address; the target is all made within 1 s.
# Then the SSH set-up (connection to the program's first word) through libssh's client as it
# comes, against the same client with TCP_NODELAY, in alternating pairs (PAIRS, default 5); the
# target is within 3x.
# Then telnet throughput to a caller: a program sends MB (default 64) megabytes of random bytes
# through the server, against socat relaying the same program's bytes, in PAIRS alternating
# pairs; the target is at least 1.0x socat's rate.
set -eu
BIN="$BUILD/bin"
ROUNDS="${ROUNDS:-2000}"
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-bench-serve-XXXXXX")
cp -r "$(dirname "$0")/../examples/board" "$work/board"
cd "$work/board"
"$BIN/kova-line" serve --telnet 127.0.0.1:0 --ssh 127.0.0.1:0 --grace 1 \
  --per-address 1000 --per-minute 100000 \
  -- sh -c 'printf ready >&3; exec cat <&3 >&3' > "$work/said" 2> "$work/notes" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for i in $(seq 50); do
  [ "$(grep -c 'callers on' "$work/said" 2>/dev/null)" = 2 ] && break
  sleep 0.1
done
port() { sed -n "s/^kova-line serve: $1 callers on .*:\([0-9]*\)$/\1/p" "$work/said"; }
for kind in ssh telnet; do
  set -- $("$BIN/serve-round-trip" "$kind" 127.0.0.1 "$(port $kind)" "$ROUNDS")
  if awk -v p99="$2" 'BEGIN { exit !(p99 < 5) }'; then verdict=met; else verdict="NOT met"; fi
  echo "$kind round trip over $ROUNDS bytes: median $1 ms, 99th percentile $2 ms (target under 5 ms: $verdict)"
done
took=$("$BIN/serve-round-trip" connects 127.0.0.1 "$(port telnet)" 200)
if awk -v ms="$took" 'BEGIN { exit !(ms < 1000) }'; then verdict=met; else verdict="NOT met"; fi
echo "200 telnet connections at once: all made in $took ms (target under 1 s: $verdict)"

# The median of the lines of numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
PAIRS="${PAIRS:-5}"
: > "$work/plain"; : > "$work/nodelay"
sleep 1  # the calls above end and free their lines
for i in $(seq "$PAIRS"); do
  "$BIN/serve-round-trip" ssh-setup 127.0.0.1 "$(port ssh)" 10 | cut -d' ' -f1 >> "$work/plain"
  "$BIN/serve-round-trip" ssh-setup-nodelay 127.0.0.1 "$(port ssh)" 10 | cut -d' ' -f1 >> "$work/nodelay"
done
plain=$(median < "$work/plain"); nodelay=$(median < "$work/nodelay")
ratio=$(awk -v a="$plain" -v b="$nodelay" 'BEGIN { printf "%.2f", a / b }')
if awk -v r="$ratio" 'BEGIN { exit !(r <= 3) }'; then verdict=met; else verdict="NOT met"; fi
echo "SSH set-up with libssh's client: median $plain ms, with TCP_NODELAY on the client $nodelay ms: ${ratio}x (target within 3x: $verdict)"

MB="${MB:-64}"
bytes=$((MB * 1024 * 1024))
head -c "$bytes" /dev/urandom > "$work/data"
"$BIN/kova-line" serve --telnet 127.0.0.1:0 --grace 1 --per-address 1000 --per-minute 100000 \
  -- sh -c 'exec cat "$0" >&3' "$work/data" > "$work/said2" 2> "$work/notes2" &
sender=$!
socat_port=$((20000 + $$ % 20000))
socat TCP-LISTEN:$socat_port,bind=127.0.0.1,reuseaddr,fork EXEC:"cat $work/data" 2>/dev/null &
relay=$!
trap 'kill $server $sender $relay 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
for i in $(seq 50); do grep -q 'callers on' "$work/said2" 2>/dev/null && break; sleep 0.1; done
sleep 0.2  # socat listening
sender_port=$(sed -n 's/^kova-line serve: telnet callers on .*:\([0-9]*\)$/\1/p' "$work/said2")
: > "$work/ours"; : > "$work/socat"
for i in $(seq "$PAIRS"); do
  "$BIN/serve-round-trip" receive-telnet 127.0.0.1 "$sender_port" "$bytes" >> "$work/ours"
  "$BIN/serve-round-trip" receive-raw 127.0.0.1 "$socat_port" "$bytes" >> "$work/socat"
  sleep 0.2  # the call ends and frees its line
done
ours=$(median < "$work/ours"); theirs=$(median < "$work/socat")
ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", b / a }')
rate() { awk -v ms="$1" -v mb="$MB" 'BEGIN { printf "%.0f", mb / (ms / 1000) }'; }
if awk -v r="$ratio" 'BEGIN { exit !(r >= 1.0) }'; then verdict=met; else verdict="NOT met"; fi
echo "telnet throughput to a caller, $MB MB: $(rate "$ours") MB/s, socat $(rate "$theirs") MB/s: ${ratio}x socat (target at least 1.0x: $verdict)"
