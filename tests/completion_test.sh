#!/usr/bin/env bash
# The bash completion of the three programs, asked as bash asks it (COMP_LINE up to the cursor)
# in a copy of the sample board, with the built programs on PATH.
#
#   tests/completion_test.sh BIN_DIR
set -uo pipefail
export LC_ALL=C
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-completion-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
PATH=$(cd "$1" && pwd):$PATH
export PATH
cp -R "$source_dir/examples/board" "$work/board"
cd "$work/board" || exit 1
# shellcheck source=../packaging/bash_completion
source "$source_dir/packaging/bash_completion"
compopt() { :; }  # only bash's own completion may call it

failures=0
# LINE (the typed line up to the cursor) and the replies expected, in any order.
cases=(
  "quorl |NETWORKID="
  "quorl NET|NETWORKID="
  "quorl NETWORKID=|1 2 3"
  "quorl networkid=2|2"
  "quorl --v|--version"
  "quorl --c|--changes --check"
  "quorl -q --w|--wait"
  "quorl --n|--no-wait"
  "quorl --wait |"
  "quorl --wait 5 N|NETWORKID="
  "kova-fido NETWORKID=2 r|route"
  "kova-fido NETWORKID=2 p|pack phone"
  "kova-fido NETWORKID=2 |address export import pack phone route unpack"
  "kova-fido -q NETWORKID=2 route |"
  "kova-fido NETWORKID=2 export out|outgoing.dat"
  "kova-fido NETWORKID=2 pack --flavour c|crash"
  "kova-fido --q|--quiet"
  "kova-line |0 1 2 serve"
  "kova-line serve --te|--telnet"
  "kova-line serve --telnet 127.0.0.1:2323 --l|--lines"
  "kova-line serve --telnet |"
  "kova-line 1 |acquire caller hold log netlog release show"
  "kova-line 1 show welcome.|welcome.ans welcome.txt"
  "kova-line 1 show welcome.ans --terminal |ansi none raw"
  "kova-line 0 log |"
)
for case in "${cases[@]}"; do
  line=${case%%|*}
  expected=$(tr ' ' '\n' <<<"${case#*|}" | sed '/^$/d' | sort | paste -sd' ')
  read -r -a words <<<"$line"
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _kova "${words[0]}"
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd' ')
  if [[ $got != "$expected" ]]; then
    echo "FAIL: '$line<tab>' offers '$got', not '$expected'" >&2
    failures=$((failures + 1))
  fi
done
((failures == 0)) || exit 1
echo "completion test passed: ${#cases[@]} lines"
