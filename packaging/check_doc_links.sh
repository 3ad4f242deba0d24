#!/usr/bin/env bash
# Checks that every relative link of the Markdown files under DIR names a file or folder that
# is there (an installed documentation folder must not link to what was left out), and that a
# link's #fragment names a heading of the page it points to.
#
#   packaging/check_doc_links.sh DIR
#
# Prints each broken link as FILE: TARGET and ends with 1 when there is one.
set -euo pipefail
dir=$1
broken=0

# The fragments a page's headings give, as GitHub makes them: lower case, punctuation other
# than "-" and "_" dropped, blanks made "-".
anchors() {  # PAGE
  sed -n 's/^#\{1,6\} \(.*\)$/\1/p' "$1" | tr '[:upper:]' '[:lower:]' |
    sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}

while IFS= read -r -d '' page; do
  # [text](target) links; web and mail links are not checked.
  while IFS= read -r link; do
    [[ -z $link || $link =~ ^[a-z]+: ]] && continue
    target=${link%%#*}
    fragment=""
    [[ $link == *#* ]] && fragment=${link#*#}
    file=$page
    [[ -n $target ]] && file=$(dirname "$page")/$target
    if [[ ! -e $file ]]; then
      echo "${page#"$dir"/}: $link"
      broken=1
    elif [[ -n $fragment && -f $file ]] && ! grep -qxF "$fragment" <<<"$(anchors "$file")"; then
      echo "${page#"$dir"/}: $link (no such heading)"
      broken=1
    fi
  done < <(grep -o '\]([^) ]*)' "$page" | sed 's/^](//; s/)$//')
done < <(find "$dir" -name '*.md' -print0)
exit "$broken"
