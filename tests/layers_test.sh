#!/usr/bin/env bash
# The layers test: the non-test files of each folder include only the folders that its row of
# the table in docs/architecture.md names in its last column, so that the page and the tree
# say the same and nothing includes upward. A row that names no folder may include none of ours
# (platform/ rests on the C++ library and POSIX only); the rows of tests/ ("everything") and of
# the examples ("the installed libraries only") are not checked.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$source_dir"
failures=0
rows=0
# Rows "| `folder/` | what it holds | `a/`, `b/` |" of folders that are in the tree.
while IFS='|' read -r _ folder _ uses _; do
  folder=$(sed 's/[` ]//g; s|/$||' <<<"$folder")
  [[ -d $folder ]] || continue
  [[ $uses == *everything* || $uses == *installed* ]] && continue
  mapfile -t allowed < <(grep -o '`[a-z/]*/`' <<<"$uses" | tr -d '`' | sed 's|/$||')
  rows=$((rows + 1))
  for file in "$folder"/*.h "$folder"/*.cc; do
    [[ -f $file && ! $file =~ (_test\.cc|_fixture\.h|_test_support\.h|_test_board\.h)$ ]] || continue
    while read -r used; do
      [[ $used == "$folder" ]] && continue
      if [[ " ${allowed[*]} " != *" $used "* ]]; then
        echo "FAIL: $file includes $used/, which the row of $folder/ does not name" >&2
        failures=$((failures + 1))
      fi
    done < <(sed -n 's|^#include "\([a-z_/]*\)/[a-z_0-9]*\.h".*|\1|p' "$file" | sort -u)
  done
done < <(grep '^| `[a-z/]*/` |' docs/architecture.md)
((rows > 0)) || { echo "FAIL: no folder rows in docs/architecture.md" >&2; exit 1; }
((failures == 0)) || exit 1
echo "layers test passed: $rows folders"
