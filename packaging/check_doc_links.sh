#!/usr/bin/env bash
# Checks that every relative link of the Markdown files under DIR names a file or folder that
# is there (an installed documentation folder must not link to what was left out).
#
#   packaging/check_doc_links.sh DIR
#
# Prints each broken link as FILE: TARGET and ends with 1 when there is one.
set -euo pipefail
dir=$1
broken=0
while IFS= read -r -d '' page; do
  # [text](target) links, without their #fragment; web and mail links are not checked.
  while IFS= read -r target; do
    target=${target%%#*}
    [[ -z $target || $target =~ ^[a-z]+: ]] && continue
    if [[ ! -e $(dirname "$page")/$target ]]; then
      echo "${page#"$dir"/}: $target"
      broken=1
    fi
  done < <(grep -o '\]([^) ]*)' "$page" | sed 's/^](//; s/)$//')
done < <(find "$dir" -name '*.md' -print0)
exit "$broken"
