#!/bin/sh
# make fuzz-run SECONDS=n: runs every fuzz target for n seconds from its seed corpus in
# fuzz/corpus/<name>/; fails on the first crash, leak, sanitizer report or timeout. New inputs
# go to a scratch folder, so the kept corpus changes only when someone copies them in.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# The board targets write many small files per input: a memory file system runs them faster.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kova-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "$BIN"/fuzz-*; do
  name=${target##*/fuzz-}
  mkdir -p "$scratch/$name" "$here/corpus/$name"
  echo "== $name: ${SECONDS_EACH}s"
  if ! "$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$scratch/$name-" -print_final_stats=1 \
      "$scratch/$name" "$here/corpus/$name" > "$scratch/$name.log" 2>&1; then
    tail -40 "$scratch/$name.log"
    mkdir -p "$here/findings"
    cp "$scratch/$name"-* "$here/findings/" 2>/dev/null || true
    echo "!! $name failed; its input is in fuzz/findings/"
    status=1
  else
    grep -E "stat::number_of_executed_units" "$scratch/$name.log" | sed "s/^/   /"
  fi
done
exit $status
