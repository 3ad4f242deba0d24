#!/usr/bin/env bash
# The docs test: runs every example of the README, the guides and the man pages and compares
# what it prints with what the page shows, so that a page never shows an output the programs
# do not give.
#
#   tests/docs_examples_test.sh BUILD_DIR [PAGE...]
#
# Installs BUILD_DIR into a temporary prefix and runs the examples of each PAGE (default: the
# README, docs/*.md, the toolkits' and the examples' READMEs, man/*.1). An example is
#   - in Markdown, a fenced block whose info string is `console`;
#   - in a man page, an .EX/.EE block whose first line starts with "$ ".
# In it a line "$ COMMAND" is a command (a command ending in " \" goes on on the next line, and
# lines "> MORE" right after a command go on with it, as the shell's second prompt shows), and
# the lines after it up to the next command are what it prints: standard output and standard
# error together, each line's final CR dropped; a line "..." stands for any number of lines and
# "..." inside a line for any text. Each example runs alone in a new bash, with an empty HOME as
# its current folder, the installed programs first on PATH and /usr/share/doc/kova standing for
# the prefix's share/doc/kova; it may take 60 seconds, and what it started is ended with it. A
# command in a fenced block not marked `console` fails the test: every example has one form.
# A page's example, then, reads as a user would type it on an installed system:
#
#   ```console
#   $ cp -r /usr/share/doc/kova/examples/board ~/board && cd ~/board
#   $ kova-fido -q NETWORKID=2 route 2:250/7
#   1 2:250/1
#   ```
#
# Set-up commands (building, installing), configuration files and sessions a person types into
# a real client sit in indented blocks instead, which this test passes over: the install and
# package tests, and the tests of the real clients in tmux, run those.
set -euo pipefail
export LC_ALL=C

build=$1
shift
# A sanitized build's libraries need the sanitizers in what the examples build against them.
if [[ -n ${KOVA_CONSUMER_FLAGS:-} ]]; then
  export CXXFLAGS=$KOVA_CONSUMER_FLAGS LDFLAGS=$KOVA_CONSUMER_FLAGS
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-docs-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

if (($# > 0)); then
  pages=("$@")
else
  pages=()
  for page in "$source_dir"/{README.md,docs/*.md,fido/README.md,line/README.md} \
              "$source_dir"/examples/*/README.md "$source_dir"/man/*.1; do
    [[ -f $page ]] && pages+=("$page")
  done
fi

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }

# Writes each example of a page as NAME.sh (its commands) and NAME.expected (what it prints),
# and prints "NAME LINE" for each, LINE being where the example starts in the page.
extract() {  # PAGE OUT_PREFIX
  awk -v out="$2" -v man="$([[ $1 == *.[0-9] ]] && echo 1 || echo 0)" '
    function unescape(s) {  # the groff escapes a man page writes in commands and output
      gsub(/\\-/, "-", s); gsub(/\\\(aq/, "\047", s); gsub(/\\\(dq/, "\"", s)
      gsub(/\\&/, "", s); gsub(/\\e/, "\\", s); gsub(/\\\\/, "\\", s)
      return s
    }
    function begin() {
      n++; inside = 1; continued = 0; in_command = 0
      script = out n ".sh"; expected = out n ".expected"
      printf "" > script; printf "" > expected
      starts[n] = FNR
    }
    function finish() {
      if (inside) { close(script); close(expected) }
      inside = 0; pending = 0
    }
    function take(line) {
      if (continued) {
        print line > script
        continued = line ~ / \\$/
      } else if (line ~ /^\$ / || (in_command && line ~ /^> /)) {
        sub(/^[$>] /, "", line)
        print line > script
        continued = line ~ / \\$/
        in_command = 1
        return
      } else {
        print line > expected
      }
      in_command = 0
    }
    !man && !inside && !other && /^```console[ \t]*$/ { begin(); next }
    !man && inside && /^```/ { finish(); next }
    # Another fenced block holding "$ " lines is an example not written in the one form.
    !man && !inside && /^```/ { other = !other; next }
    !man && other && /^\$ / { print "unmarked", FNR }
    man && /^\.EX/ { pending = 1; next }
    man && /^\.EE/ { finish(); next }
    man && pending { pending = 0; if (unescape($0) ~ /^\$ /) begin() }
    inside { take(man ? unescape($0) : $0) }
    END { for (i = 1; i <= n; i++) print i, starts[i] }
  ' "$1"
}

# Compares OUTPUT with EXPECTED: a line "..." of EXPECTED matches any number of lines, and
# "..." inside a line any text (a path that depends on where the example ran, a time).
matches() {  # EXPECTED OUTPUT
  awk '
    NR == FNR { want[++w] = $0; next }
    { got[++g] = $0 }
    function line_matches(pattern, text,   n, parts, i, at) {
      n = split(pattern, parts, /\.\.\./)
      if (n == 1) return pattern == text
      if (substr(text, 1, length(parts[1])) != parts[1]) return 0
      text = substr(text, length(parts[1]) + 1)
      for (i = 2; i < n; i++) {
        at = index(text, parts[i])
        if (at == 0) return 0
        text = substr(text, at + length(parts[i]))
      }
      return length(text) >= length(parts[n]) &&
             substr(text, length(text) - length(parts[n]) + 1) == parts[n]
    }
    function match_from(i, j,   k) {
      if (i > w) return j > g
      if (want[i] == "...") {
        for (k = j; k <= g + 1; k++) if (match_from(i + 1, k)) return 1
        return 0
      }
      return j <= g && line_matches(want[i], got[j]) && match_from(i + 1, j + 1)
    }
    END { exit match_from(1, 1) ? 0 : 1 }
  ' "$1" "$2"
}

failures=0
examples=0
for page in "${pages[@]}"; do
  name=${page#"$source_dir"/}
  out=$work/examples/${name//\//_}.
  mkdir -p "$work/examples"
  extract "$page" "$out" >"${out}list"
  while read -r n line; do
    if [[ $n == unmarked ]]; then
      echo "FAIL: $name:$line: a command in a block not marked \`console\` (see the README's top)" >&2
      failures=$((failures + 1))
      continue
    fi
    examples=$((examples + 1))
    home=$work/home/${name//\//_}.$n
    mkdir -p "$home"
    sed -i "s|/usr/share/doc/kova|$prefix/share/doc/kova|g" "$out$n.sh"
    # A session of its own (setsid runs timeout in place, so $! leads it), ended whole after.
    (cd "$home" && HOME=$home PATH=$prefix/bin:$PATH exec setsid timeout 60 bash "$out$n.sh") \
      </dev/null >"$out$n.raw" 2>&1 &
    leader=$!
    status=0
    wait "$leader" || status=$?
    kill -KILL -- "-$leader" 2>/dev/null || true
    sed 's/\r$//' "$out$n.raw" >"$out$n.out"
    if ((status == 124)) || ! matches "$out$n.expected" "$out$n.out"; then
      failures=$((failures + 1))
      {
        echo "FAIL: $name:$line: the example prints something else$( ((status == 124)) && echo ' (it timed out)')"
        sed 's/^/    $ /' "$out$n.sh"
        diff -u --label shown --label printed "$out$n.expected" "$out$n.out" || true
      } >&2
    fi
  done <"${out}list"
done

if ((failures > 0)); then
  echo "docs test: $failures failures among $examples examples" >&2
  exit 1
fi
echo "docs test passed: $examples examples in ${#pages[@]} pages"
