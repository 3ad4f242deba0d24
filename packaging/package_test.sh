#!/usr/bin/env bash
# The package test: builds the Debian package as `make deb` does, checks its metadata and
# contents, unpacks it into a temporary root and runs the programs from there, and builds the
# example gateway that the package ships against the package's own CMake files.
#
#   packaging/package_test.sh BUILD_DIR
#
# BUILD_DIR is the package's own build (Release, prefix /usr), kept between runs. Ends with 77
# (skipped) on a system without dpkg-deb.
set -euo pipefail
export LC_ALL=C

command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed: skipped"; exit 77; }
# make_deb.sh fails on any lintian error or warning, but only where lintian is installed.
command -v lintian >/dev/null || { echo "FAIL: lintian is not installed (tests/packages.txt)" >&2; exit 1; }
build=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kova-package-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! bash "$source_dir/packaging/make_deb.sh" "$build" "$work/out" >"$work/make_deb.log" 2>&1; then
  cat "$work/make_deb.log" >&2
  echo "FAIL: make_deb.sh failed" >&2
  exit 1
fi
package=$(tail -n 1 "$work/make_deb.log")
[[ -f $package ]] || { echo "FAIL: no package at '$package'" >&2; exit 1; }

# --- Metadata ----------------------------------------------------------------------------------
field() { dpkg-deb --field "$package" "$1"; }
[[ $(field Package) == kova ]] || fail "Package is '$(field Package)'"
version=$(field Version)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "Version is '$version'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] ||
  fail "Architecture is '$(field Architecture)'"
[[ $(basename "$package") == "kova_${version}_$(dpkg --print-architecture).deb" ]] ||
  fail "the package is named $(basename "$package")"
for name in Maintainer Description Section Priority; do
  [[ -n $(field "$name") ]] || fail "the $name field is empty"
done
[[ $(field Installed-Size) =~ ^[0-9]+$ ]] || fail "Installed-Size is '$(field Installed-Size)'"
# Only the C and C++ runtime, and for kova-line serve libssh, libcrypt and OpenSSL's libcrypto
# (the WebSocket handshake): the libraries and headers need nothing at run time. The web
# callers' terminal is recommended, not required.
depends=$(field Depends)
[[ -n $depends ]] || fail "the package has no dependencies"
IFS=',' read -r -a dependencies <<<"$depends"
for dependency in "${dependencies[@]}"; do
  name=$(sed 's/^ *//; s/[ (].*//' <<<"$dependency")
  [[ $name =~ ^(libc6|libgcc-s1|libgcc1|libstdc\+\+6|libssh-4|libcrypt1|libssl3)$ ]] ||
    fail "depends on '$dependency'"
done
[[ $depends == *libstdc++6* ]] || fail "no dependency on libstdc++6: '$depends'"
[[ $(field Recommends) == node-xterm ]] || fail "Recommends is '$(field Recommends)'"

# --- Contents ----------------------------------------------------------------------------------
dpkg-deb --contents "$package" >"$work/contents"
awk '{ print $6 }' "$work/contents" >"$work/names"
# What an operator looks for with dpkg -L kova: the licence, the changelog, the sample board
# and the bash completion of each program.
for path in ./usr/share/doc/kova/copyright ./usr/share/doc/kova/changelog.gz \
            ./usr/share/doc/kova/examples/board/README.md ./usr/share/doc/kova/examples/board/syspaths.cfg \
            ./usr/share/bash-completion/completions/quorl ./usr/share/bash-completion/completions/kova-fido \
            ./usr/share/bash-completion/completions/kova-line; do
  grep -qxF "$path" "$work/names" || fail "the package does not hold $path"
done
awk '{ print $2 }' "$work/contents" | grep -v '^root/root$' >"$work/owners" &&
  fail "files not owned by root: $(sort -u "$work/owners" | paste -sd' ')"
awk '{ print $6 }' "$work/contents" | grep -v -e '^\./$' -e '^\./usr/' >"$work/outside" &&
  fail "files outside /usr: $(paste -sd' ' "$work/outside")"

root=$work/root
dpkg-deb -x "$package" "$root"
dpkg-deb -e "$package" "$work/control"
(cd "$root" && md5sum --quiet -c "$work/control/md5sums") || fail "md5sums do not match"
doc=$root/usr/share/doc/kova
[[ -f $doc/README.md ]] || fail "no README in /usr/share/doc/kova"
[[ $(head -n 1 "$doc/copyright") == 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ]] ||
  fail "copyright is not machine-readable"
grep -qx 'License: Expat' "$doc/copyright" || fail "copyright does not name the MIT (Expat) licence"
grep -qF "$(sed -n '/^Permission/p' "$source_dir/LICENSE")" "$doc/copyright" ||
  fail "copyright does not hold the licence's text"
[[ $(zcat "$doc/changelog.gz") == "kova ($version) "* ]] ||
  fail "changelog.gz does not start with version $version"
links=$(bash "$source_dir/packaging/check_doc_links.sh" "$doc") || fail "broken links in the documentation: $links"
for page in quorl kova-fido kova-line; do
  [[ -f $root/usr/share/man/man1/$page.1.gz ]] || fail "no man page $page.1.gz"
  [[ -x $root/usr/bin/$page ]] || fail "no program /usr/bin/$page"
done
[[ -f $root/usr/include/kova/fido/packet.h ]] || fail "no header kova/fido/packet.h"
config=$(find "$root/usr/lib" -path '*/cmake/Kova/KovaConfig.cmake' | head -n 1)
[[ -n $config ]] || fail "no KovaConfig.cmake under /usr/lib"
pc=$(find "$root/usr/lib" -name kova-fido.pc | head -n 1)
[[ -n $pc ]] && grep -qx 'prefix=/usr' "$pc" || fail "kova-fido.pc does not have prefix=/usr"
[[ -n $(find "$root/usr/lib" -name 'libkova_*.a') ]] || fail "no libraries under /usr/lib"

# --- The programs run from the unpacked root ---------------------------------------------------
for program in quorl kova-fido kova-line; do
  output=$("$root/usr/bin/$program" --version) || fail "$program --version failed"
  [[ ${output:-} == *" $version"* ]] || fail "$program --version says '${output:-}', not $version"
  [[ ${output:-} == *"MIT License"* ]] || fail "$program --version does not name the licence"
done
# The CMake package's version is the same release: 5.60.1 for 5.60.01.
if [[ -n $config ]]; then
  cmake_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$(dirname "$config")/KovaConfigVersion.cmake")
  [[ $(sed -E 's/(^|\.)0+([0-9])/\1\2/g' <<<"$version") == "$cmake_version" ]] ||
    fail "the CMake package is version $cmake_version, the package $version"
fi
mkdir -p "$work/board/KOVA"
cp -R "$source_dir/examples/board/." "$work/board/KOVA/"
if (cd "$work/board/KOVA" && KOVA_DRIVE_C=$work/board "$root/usr/bin/quorl" NETWORKID=1) \
     >"$work/quorl.log" 2>&1; then
  grep -q "Carried Only By Clients" "$work/board/KOVA/NET/ONE/quorl.txt" ||
    fail "quorl wrote no report"
else
  cat "$work/quorl.log" >&2
  fail "the packaged quorl failed on the sample board"
fi

# --- The shipped example builds against the unpacked package -----------------------------------
if ! { cmake -S "$root/usr/share/doc/kova/examples/gateway" -B "$work/gateway" \
         -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF &&
       cmake --build "$work/gateway"; } >"$work/gateway.log" 2>&1; then
  cat "$work/gateway.log" >&2
  fail "the shipped example does not build against the package"
fi
kova_dir=$(sed -n 's/^Kova_DIR:PATH=//p' "$work/gateway/CMakeCache.txt")
[[ $kova_dir == "$root"/* ]] || fail "the example found Kova in '$kova_dir', not in the package"
"$work/gateway/gateway" 2>/dev/null && fail "the example without arguments did not refuse"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package test passed: $(basename "$package") ($depends)"
