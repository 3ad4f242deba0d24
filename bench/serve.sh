#!/bin/sh
# make bench-serve: round trips of one byte through kova-line serve on 127.0.0.1, over SSH and
# over telnet, to a line program that echoes; the target is under 5 ms. ROUNDS (default 2000).
# Then 200 telnet connections at once from one address; the target is all made within 1 s.
set -eu
BIN="$BUILD/bin"
ROUNDS="${ROUNDS:-2000}"
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-bench-serve-XXXXXX")
cp -r "$(dirname "$0")/../examples/board" "$work/board"
cd "$work/board"
"$BIN/kova-line" serve --telnet 127.0.0.1:0 --ssh 127.0.0.1:0 --grace 1 \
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
