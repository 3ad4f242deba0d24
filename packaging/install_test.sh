#!/usr/bin/env bash
# The install test: installs a build into a temporary prefix and uses it as a programmer would.
#
#   packaging/install_test.sh BUILD_DIR CXX [FLAGS]
#
# Checks the installed files, compiles every installed header alone as <kova/...> with only the
# prefix's include folder on the path, links a program through pkg-config and one through
# find_package(Kova), builds examples/gateway against the prefix and runs it on a copy of the
# sample board, and builds examples/door and runs it on line 1 with a caller on 127.0.0.1. FLAGS go to
# every compile and link (a sanitized build's libraries need the sanitizers in what links them).
set -euo pipefail
export LC_ALL=C

build=$1
cxx=$2
flags=${3:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-install-test-XXXXXX")
door_pid=""
serve_pid=""
tmux_server=kova-install-$$
# However the test ends, what it started ends with it.
cleanup() {
  [[ -z $door_pid ]] || kill "$door_pid" 2>/dev/null || true
  [[ -z $serve_pid ]] || kill "$serve_pid" 2>/dev/null || true
  tmux -L "$tmux_server" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs a command quietly; on failure shows its output and stops the test.
quietly() {
  local log=$work/command.log
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "FAIL: $*" >&2
    exit 1
  fi
}

quietly cmake --install "$build" --prefix "$prefix"

# --- What is installed -----------------------------------------------------------------------
libdir=$(dirname "$(find "$prefix" -name libkova_fido.a | head -n 1)")
[[ -f $libdir/libkova_fido.a ]] || { echo "FAIL: no libkova_fido.a under $prefix" >&2; exit 1; }
libraries=(platform pc toolkit hostcfg fido line)
expected=(bin/quorl bin/kova-fido bin/kova-line
  share/man/man1/quorl.1 share/man/man1/kova-fido.1 share/man/man1/kova-line.1
  "${libdir#"$prefix"/}/cmake/Kova/KovaConfig.cmake"
  "${libdir#"$prefix"/}/cmake/Kova/KovaConfigVersion.cmake"
  "${libdir#"$prefix"/}/cmake/Kova/KovaTargets.cmake")
for name in "${libraries[@]}"; do
  expected+=("${libdir#"$prefix"/}/libkova_$name.a" "${libdir#"$prefix"/}/pkgconfig/kova-${name//_/-}.pc")
done
for file in "${expected[@]}"; do
  [[ -f $prefix/$file ]] || fail "$file is not installed"
done
for program in quorl kova-fido kova-line; do
  [[ -x $prefix/bin/$program ]] || fail "bin/$program is not executable"
done
for file in README.md LICENSE changelog; do
  [[ -f $prefix/share/doc/kova/$file ]] || fail "share/doc/kova/$file is not installed"
done
links=$(bash "$source_dir/packaging/check_doc_links.sh" "$prefix/share/doc/kova") ||
  fail "broken links in the installed documentation: $links"
extra=$(find "$prefix/include" -mindepth 1 -maxdepth 1 ! -name kova)
[[ -z $extra ]] || fail "headers outside include/kova: $extra"

# Every header of the libraries' folders is installed, except the tests' helpers (which
# include tests/), and nothing else is.
folders=(platform pc toolkit hostcfg fido line)
for folder in "${folders[@]}"; do
  for header in "$source_dir/$folder"/*.h; do
    relative=$folder/$(basename "$header")
    if grep -q '^#include "tests/' "$header"; then
      [[ ! -e $prefix/include/kova/$relative ]] || fail "test helper $relative is installed"
    else
      [[ -f $prefix/include/kova/$relative ]] || fail "public header $relative is not installed"
    fi
  done
done
mapfile -t installed_headers < <(cd "$prefix/include/kova" && find . -type f | sed 's|^\./||' | sort)
for relative in "${installed_headers[@]}"; do
  [[ -f $source_dir/$relative ]] || fail "include/kova/$relative has no source"
done

# --- Each installed header compiles alone (twice included) as <kova/...>, with only the -------
# --- the service: the installed unit names the installed kova-line, and takes the README's
# drop-in as systemd reads them ------------------------------------------------------------
unit=$prefix/share/doc/kova/examples/systemd/kova-line-serve.service
if [[ -f $unit ]]; then
  grep -q "^ExecStart=$prefix/bin/kova-line serve " "$unit" ||
    fail "the installed unit does not start $prefix/bin/kova-line: $(grep ExecStart "$unit")"
  mkdir -p "$work/units/kova-line-serve.service.d"
  cp "$unit" "$work/units/"
  # The README's drop-in, with the programs where this install has them.
  awk '/^What goes into the editor/ { on = 1; next } on && /^    / { print substr($0, 5); seen = 1; next }
       on && seen { exit }' "$source_dir/README.md" |
    sed "s|/usr/bin/kova-line|$prefix/bin/kova-line|g" >"$work/units/kova-line-serve.service.d/override.conf"
  grep -q '^ExecStart=$' "$work/units/kova-line-serve.service.d/override.conf" ||
    fail "no drop-in found in the README"
  if command -v systemd-analyze >/dev/null; then
    SYSTEMD_UNIT_PATH="$work/units:" systemd-analyze verify kova-line-serve.service \
      >"$work/verify.log" 2>&1 || fail "systemd-analyze verify: $(cat "$work/verify.log")"
  else
    fail "systemd-analyze is not installed (Debian package systemd)"
  fi
else
  fail "share/doc/kova/examples/systemd/kova-line-serve.service is not installed"
fi

# --- prefix's include folder on the path ------------------------------------------------------
mkdir -p "$work/headers"
compile_alone() {
  printf '#include <kova/%s>\n#include <kova/%s>\n' "$1" "$1" |
    (cd "$work/headers" && $cxx -std=c++20 $flags -fsyntax-only -Wall -Wextra -Wpedantic \
       -I"$prefix/include" -x c++ - 2>&1) >"$work/headers/${1//\//_}.log" ||
    echo "$1"
}
export -f compile_alone
export cxx flags prefix work
mapfile -t broken < <(printf '%s\n' "${installed_headers[@]}" |
  xargs -P "$(nproc 2>/dev/null || echo 2)" -I{} bash -c 'compile_alone "$1"' _ {})
# The installed headers name each other by their place below include/, never by a folder of
# include/kova (which would need that folder on the consumer's path).
unqualified=$(cd "$prefix/include/kova" &&
  grep -rlE '^#include ["<](platform|toolkit|hostcfg|fido|line)/' . || true)
[[ -z $unqualified ]] || fail "installed headers include without kova/: $unqualified"
for header in "${broken[@]}"; do
  [[ -n $header ]] || continue
  cat "$work/headers/${header//\//_}.log" >&2
  fail "include/kova/$header does not compile alone"
done

# --- The man pages format without warnings ----------------------------------------------------
command -v groff >/dev/null || fail "groff is not installed (tests/packages.txt)"
if command -v groff >/dev/null; then
  for page in "$prefix"/share/man/man1/*.1; do
    warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1) || fail "groff refuses $(basename "$page")"
    [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
  done
fi
for page in "$prefix"/share/man/man1/*.1; do
  for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT "EXIT STATUS" EXAMPLE; do
    grep -q "^\.SH \"\?$section\"\?\$" "$page" || fail "$(basename "$page") has no $section section"
  done
done

# --- A program that uses the Fido and line toolkits, linked both ways -------------------------
mkdir -p "$work/probe"
cat >"$work/probe/probe.cc" <<'EOF'
#include <iostream>

#include <kova/fido/address.h>
#include <kova/line/logs.h>
#include <kova/line/port.h>

int main() {
  std::cout << fido::NormalizeAddress("2:250/101") << " " << line::FormatNumber(5, 2, 3.25f)
            << " " << line::RateCode(2400) << "\n";
}
EOF
cat >"$work/probe/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES CXX)
find_package(Kova 5.60 REQUIRED COMPONENTS fido line)
add_executable(probe probe.cc)
target_link_libraries(probe PRIVATE Kova::fido Kova::line)
EOF
check_probe() {  # the probe's output: the normalized address and the fixed-point number
  local output
  output=$("$1") || { fail "$1 failed"; return; }
  [[ $output == "2:250/101.     3.25 "* ]] || fail "$1 printed '$output'"
}
command -v pkg-config >/dev/null || fail "pkg-config is not installed (tests/packages.txt)"
if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH=$libdir/pkgconfig
  version=$(pkg-config --modversion kova-fido) || fail "pkg-config does not find kova-fido"
  [[ ${version:-} == "$(sed -n 's/^project(kova VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")" ]] ||
    fail "kova-fido.pc has version '${version:-}'"
  read -r -a pc_flags <<<"$(pkg-config --cflags --libs kova-fido kova-line)"
  [[ " ${pc_flags[*]} " == *" -I$prefix/include "* && " ${pc_flags[*]} " != *"/include/kova"* ]] ||
    fail "pkg-config flags: ${pc_flags[*]}"
  quietly $cxx -std=c++20 $flags "$work/probe/probe.cc" "${pc_flags[@]}" -o "$work/probe/with-pkg-config"
  check_probe "$work/probe/with-pkg-config"
fi
cmake_flags=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags"
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
quietly cmake -S "$work/probe" -B "$work/probe/build" "${cmake_flags[@]}"
quietly cmake --build "$work/probe/build"
check_probe "$work/probe/build/probe"

# --- The example gateway, built against the prefix ---------------------------------------------
quietly cmake -S "$source_dir/examples/gateway" -B "$work/gateway" "${cmake_flags[@]}"
kova_dir=$(sed -n 's/^Kova_DIR:PATH=//p' "$work/gateway/CMakeCache.txt")
[[ $kova_dir == "$prefix"/* ]] || fail "the example found Kova in '$kova_dir', not in the prefix"
quietly cmake --build "$work/gateway"
gateway=$work/gateway/gateway

# ... and run on the sample board, whose network 2 is FidoNet (systemid 2:250/101).
board=$work/board
mkdir -p "$board/KOVA/FIDO/MAIL" "$work/outbound"
cp -R "$source_dir/examples/board/." "$board/KOVA/"
field() { printf '%-*.*s' "$2" "$2" "$1"; }  # blank-padded to the width, cut to it
int32() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $((($1 >> 8) & 255)))\\$(printf %03o $((($1 >> 16) & 255)))\\$(printf %03o $((($1 >> 24) & 255)))"; }
# A 582-byte host message header (netmail, base EMAIL) and its text.
host_message() {  # FROM TO ADDRESS SUBJECT TEXT
  field "" 8; field "$1" 40; field "$2" 40; field "" 80; field "$3" 80; field "" 20
  field "$4" 64; field "" 130; printf '\0\0'; field "" 6; field EMAIL 8; field "" 4
  int32 "${#5}"; field "" 96; printf '%s' "$5"
}
{
  host_message "Ann Operator" "Bob Point" "2:250/1" "Meeting on Friday" $'See you at eight.\r\n'
  host_message "Ann Operator" "Cy Hub" "2:250/1" "Nodelist update" $'Segment attached.\r\nAnn\r\n'
  host_message "Dee Sysop" "Bob Point" "2:250/1" "Re: Meeting" $'Fine by me.\r\n'
} >"$board/KOVA/outgoing.dat"
[[ $(wc -c <"$board/KOVA/outgoing.dat") -eq $((3 * 582 + 19 + 24 + 13)) ]] ||
  fail "the test's host message file has the wrong size"

packet=$work/outbound/0000fa01.pkt
status=0
(cd "$board/KOVA" && KOVA_DRIVE_C=$board "$gateway" NETWORKID=2 outgoing.dat "$packet" PASSWD) \
  >"$work/gateway.out" 2>"$work/gateway.err" || status=$?
if ((status != 0)); then
  cat "$work/gateway.err" >&2
  fail "the gateway ended with status $status"
fi
[[ $(tail -n 1 "$work/gateway.out") == "packed 3 messages into $packet" ]] ||
  fail "the gateway printed: $(cat "$work/gateway.out")"
for n in 1 2 3; do
  grep -qx "$board/KOVA/FIDO/MAIL/$n.MSG" "$work/gateway.out" || fail "$n.MSG is not reported"
  [[ -s $board/KOVA/FIDO/MAIL/$n.MSG ]] || fail "FIDO/MAIL/$n.MSG was not written"
done
[[ -n $(find "$board/KOVA" -maxdepth 1 -name 'KGATE*.LOG') ]] && fail "a full run left its open trace"
bytes() { od -An -tx1 -j"$2" -N"$3" "$1" | tr -d ' \n'; }  # FILE OFFSET COUNT as hex
if [[ -s $packet ]]; then
  [[ $(bytes "$packet" 0 4) == 65000100 ]] || fail "packet: not from node 101 to node 1"
  [[ $(bytes "$packet" 18 6) == 0200fa00fa00 ]] || fail "packet: not type 2 from net 250 to 250"
  [[ $(bytes "$packet" 26 8) == 5041535357440000 ]] || fail "packet: password is not PASSWD"
  [[ $(bytes "$packet" $(($(wc -c <"$packet") - 2)) 2) == 0000 ]] || fail "packet: no closing pair"
  for subject in "Meeting on Friday" "Nodelist update" "Re: Meeting"; do
    [[ $(grep -a -o -F "$subject" "$packet" | wc -l) -eq 1 ]] || fail "packet: '$subject' not once"
  done
  grep -a -q -F "Segment attached." "$packet" || fail "packet: a message text is missing"
else
  fail "the gateway wrote no packet"
fi

# A damaged message file stops the gateway before it exports anything.
head -c 1000 "$board/KOVA/outgoing.dat" >"$board/KOVA/short.dat"
status=0
(cd "$board/KOVA" && KOVA_DRIVE_C=$board "$gateway" NETWORKID=2 short.dat "$work/outbound/x.pkt") \
  >/dev/null 2>"$work/short.err" || status=$?
((status == 2)) || fail "a short message file gave status $status"
grep -q "short.dat" "$work/short.err" || fail "the error does not name the file: $(cat "$work/short.err")"
[[ ! -e $board/KOVA/FIDO/MAIL/4.MSG && ! -e $work/outbound/x.pkt ]] ||
  fail "a short message file was partly exported"

# A packet that cannot be written stops the gateway before it exports anything: one in a
# folder that is not there, and one that exists already (left as it was).
printf 'an older packet' >"$work/outbound/old.pkt"
for bad in "$work/no-such-folder/x.pkt" "$work/outbound/old.pkt"; do
  status=0
  (cd "$board/KOVA" && KOVA_DRIVE_C=$board "$gateway" NETWORKID=2 outgoing.dat "$bad") \
    >/dev/null 2>"$work/bad.err" || status=$?
  ((status == 2)) || fail "packet $bad gave status $status"
  grep -qF "$bad" "$work/bad.err" || fail "the error does not name $bad: $(cat "$work/bad.err")"
  [[ ! -e $board/KOVA/FIDO/MAIL/4.MSG ]] || fail "messages were exported for packet $bad"
done
[[ $(cat "$work/outbound/old.pkt") == "an older packet" ]] || fail "an existing packet was changed"
[[ ! -e $work/no-such-folder ]] || fail "the gateway made the packet's folder"

# --- The example line program, built against the prefix and called on 127.0.0.1 ------------
quietly cmake -S "$source_dir/examples/door" -B "$work/door" "${cmake_flags[@]}"
quietly cmake --build "$work/door"
door_board=$work/door-board
mkdir -p "$door_board/KOVA"
cp -R "$source_dir/examples/board/." "$door_board/KOVA/"
# The output file exists before the door starts: the loop below reads it at once.
: >"$work/door.out"
(cd "$door_board/KOVA" && KOVA_COM1=tcp-listen:127.0.0.1:0 exec timeout 60 "$work/door/door" 1) \
  >>"$work/door.out" 2>"$work/door.err" &
door_pid=$!
for _ in $(seq 300); do
  port=$(sed -n 's/.*waiting for a caller on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/door.out")
  [[ -n $port ]] && break
  sleep 0.1
done
if [[ -z $port ]]; then
  fail "the door names no port: $(cat "$work/door.out" "$work/door.err")"
  kill "$door_pid" 2>/dev/null || true
else
  # The caller: reads the screen up to the prompt, presses M and reads until the door hangs up.
  exec {caller}<>"/dev/tcp/127.0.0.1/$port"
  screen=""
  IFS= read -r -d ':' -t 20 -u "$caller" screen || true
  printf 'M' >&"$caller"
  goodbye=$(timeout 20 cat <&"$caller" || true)
  exec {caller}<&-
  [[ $screen == *$'\e[1;44;37m The Harbour Door \e[0m'* && $screen == *"Press any key"* ]] ||
    fail "the caller saw no colour screen: $(printf '%q' "$screen")"
  [[ $goodbye == *"You pressed M. Goodbye!"* ]] || fail "the caller saw: $(printf '%q' "$goodbye")"
fi
status=0
wait "$door_pid" || status=$?
((status == 0)) || fail "the door ended with status $status: $(cat "$work/door.err")"
grep -aq 'key M' "$door_board/KOVA/NET/CALLERS.LST" || fail "the door wrote no callers-list entry"
grep -q '^CH 1 Door: the caller pressed M' "$door_board/KOVA/NET/bbs.log" ||
  fail "the door wrote no board log line"
# The door let its resource go: line 0 can claim it at once.
(cd "$door_board/KOVA" && "$prefix/bin/kova-line" 0 acquire 1 >/dev/null) ||
  fail "the door's resource is still held"

# --- The example door under kova-line serve: a telnet and an SSH caller in 80x25 tmux ---------
(cd "$door_board/KOVA" && "$prefix/bin/kova-line" 0 release 1 >/dev/null)
serve_out=$work/serve.out
(cd "$door_board/KOVA" && exec timeout 120 "$prefix/bin/kova-line" serve --telnet 127.0.0.1:0 \
  --ssh 127.0.0.1:0 --grace 1 -- "$work/door/door" '{line}') >"$serve_out" 2>"$work/serve.err" &
serve_pid=$!
for _ in $(seq 100); do
  [[ $(grep -c 'callers on' "$serve_out" 2>/dev/null) == 2 ]] && break
  sleep 0.1
done
serve_port() { sed -n "s/^kova-line serve: $1 callers on 127\.0\.0\.1:\([0-9]*\)$/\1/p" "$serve_out"; }
[[ -n $(serve_port telnet) && -n $(serve_port ssh) ]] ||
  fail "kova-line serve names no ports: $(cat "$serve_out" "$work/serve.err")"
# Shows the pane of caller $1 once it holds $2 (within 20 s); false when it never does.
pane_shows() {
  for _ in $(seq 200); do
    [[ $(tmux -L "$tmux_server" capture-pane -p -t "$1" 2>/dev/null) == *"$2"* ]] && return 0
    sleep 0.1
  done
  return 1
}
ssh_client="ssh -tt -F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null"
ssh_client+=" -o LogLevel=QUIET -p $(serve_port ssh) caller@127.0.0.1"
# One caller after the other: the door lets one line at a time in.
for call in "telnet:telnet 127.0.0.1 $(serve_port telnet)" "ssh:$ssh_client"; do
  name=${call%%:*}
  tmux -L "$tmux_server" new-session -d -s "$name" -x 80 -y 25 "${call#*:}; sleep 30"
  if pane_shows "$name" "Press any key:"; then
    tmux -L "$tmux_server" send-keys -t "$name" M
    pane_shows "$name" "You pressed M. Goodbye!" ||
      fail "the $name caller saw no goodbye: $(tmux -L "$tmux_server" capture-pane -p -t "$name")"
  else
    fail "the $name caller saw no door: $(tmux -L "$tmux_server" capture-pane -p -t "$name")"
  fi
  for _ in $(seq 100); do
    [[ $(grep -c "^CH 1 127\.0\.0\.1 $name .* program ended, exit status 0" \
      "$door_board/KOVA/NET/bbs.log") == 1 ]] && break
    sleep 0.1
  done
done
tmux -L "$tmux_server" kill-server 2>/dev/null || true
kill -TERM "$serve_pid"
status=0
wait "$serve_pid" || status=$?
((status == 0)) || fail "kova-line serve ended with status $status: $(cat "$work/serve.err")"
for name in telnet ssh; do
  grep -q "^CH 1 127\.0\.0\.1 $name .* program ended, exit status 0" "$door_board/KOVA/NET/bbs.log" ||
    fail "no board log line for the $name call: $(cat "$door_board/KOVA/NET/bbs.log")"
done

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install test passed: $prefix"
