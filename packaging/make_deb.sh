#!/usr/bin/env bash
# Builds the Debian package of the KOVA board utilities with dpkg-deb, without the network:
#
#   packaging/make_deb.sh BUILD_DIR [OUT_DIR]
#
# BUILD_DIR is configured (Release, prefix /usr, no tests) and built if needed; the package
# kova_<version>_<architecture>.deb goes to OUT_DIR (default BUILD_DIR) and its path is printed.
# The version is the programs' own (quorl --version), the architecture dpkg's, and the
# dependencies those of the programs' shared libraries: the C and C++ runtime.
# DEBFULLNAME and DEBEMAIL set the Maintainer field. Where lintian is installed the package
# must pass it with no error or warning.
set -euo pipefail
export LC_ALL=C

if (($# < 1 || $# > 2)); then
  echo "usage: $0 BUILD_DIR [OUT_DIR]" >&2
  exit 64
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
build=$(cd "$1" && pwd)
out=${2:-$build}
mkdir -p "$out"
out=$(cd "$out" && pwd)

for tool in cmake dpkg dpkg-deb md5sum gzip; do
  command -v "$tool" >/dev/null || { echo "make_deb: $tool is needed and not installed" >&2; exit 69; }
done

# The package's kova-line has its serve command: a build without libssh would leave it out.
for library in libssh libcrypt; do
  pkg-config --exists "$library" 2>/dev/null || {
    echo "make_deb: kova-line serve needs $library: apt-get install pkg-config libssh-dev libcrypt-dev" >&2
    exit 69
  }
done

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKOVA_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j "$jobs" --target kova-installed >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/kova-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
DESTDIR=$root cmake --install "$build" --strip >/dev/null

# Everything lies under /usr.
outside=$(find "$root" -mindepth 1 -maxdepth 1 ! -name usr)
if [[ -n $outside ]]; then
  echo "make_deb: files outside /usr: $outside" >&2
  exit 1
fi

# Debian's layout: compressed man pages and changelog, the licence as a machine-readable
# copyright file, root-owned files with plain permissions.
find "$root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
doc=$root/usr/share/doc/kova
gzip -9n -c "$source_dir/packaging/changelog" >"$doc/changelog.gz"
rm -f "$doc/changelog"
{
  printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'
  printf 'Upstream-Name: kova\n\nFiles: *\n'
  sed -n 's/^Copyright (c) \(.*\)$/Copyright: \1/p' "$source_dir/LICENSE"
  printf 'License: Expat\n'
  # The licence's text from its first paragraph on, each line indented, blank lines as " .".
  sed -n '/^Permission/,$p' "$source_dir/LICENSE" | sed 's/^$/./; s/^/ /'
} >"$doc/copyright"

find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root"/usr/bin/*

# "KOVA Message & File Area Subscription 5.60.01 (4th February 1993)" gives 5.60.01.
version=$("$root/usr/bin/quorl" --version | head -n 1 | sed -n 's/.* \([0-9][0-9.]*\) (.*/\1/p')
if [[ -z $version ]]; then
  echo "make_deb: no version in the output of quorl --version" >&2
  exit 1
fi
architecture=$(dpkg --print-architecture)

# The packages that hold the shared libraries the programs load.
depends=""
if command -v dpkg-shlibdeps >/dev/null; then
  mkdir -p "$work/shlibs/debian"
  printf 'Source: kova\n\nPackage: kova\nArchitecture: any\n' >"$work/shlibs/debian/control"
  if (cd "$work/shlibs" && dpkg-shlibdeps -O "$root"/usr/bin/*) >"$work/shlibs.out" \
       2>"$work/shlibs.log"; then
    depends=$(sed -n 's/^shlibs:Depends=//p' "$work/shlibs.out")
  else
    cat "$work/shlibs.log" >&2
    exit 1
  fi
else
  # Without dpkg-dev: the package of each library, without a version.
  for library in $(readelf -d "$root"/usr/bin/* | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
                   sort -u); do
    path=$(ldconfig -p | awk -v lib="$library" '$1 == lib { print $NF; exit }')
    [[ -n $path ]] || { echo "make_deb: $library is not installed" >&2; exit 1; }
    package=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null || dpkg -S "$path")
    depends+="${depends:+$'\n'}${package%%:*}"
  done
  depends=$(sort -u <<<"$depends" | paste -sd, - | sed 's/,/, /g')
fi

maintainer="${DEBFULLNAME:-KOVA board utilities maintainers} <${DEBEMAIL:-maintainers@kova.invalid}>"
installed_size=$(du -sk "$root/usr" | cut -f1)
mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<EOF
Package: kova
Version: $version
Architecture: $architecture
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Recommends: node-xterm
Section: misc
Priority: optional
Description: bulletin-board utilities of KOVA: area report, Fido and line toolkits
 Native Linux versions of the utility family of the KOVA bulletin-board host,
 for operators who run them beside their board's own files. quorl writes the
 area subscription report of a mail network: the areas carried by the board,
 by its client nodes, or by both. kova-fido exports, packs and imports Fido
 messages and looks up telephone numbers and routes; kova-line serves a
 caller on one of the board's lines and writes the logs.
 .
 The package also holds the toolkit libraries (text and file toolkit, host
 configuration, Fido toolkit, line toolkit, platform layer) with their C++20
 headers, the CMake package Kova and pkg-config files, for programmers who
 write gateways and line programs.
EOF
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

# Reproducible dates: those of the last commit when the sources are a git checkout.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]] && git -C "$source_dir" rev-parse >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi
if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
fi
package=$out/kova_${version}_${architecture}.deb
dpkg-deb --root-owner-group --build "$root" "$package" >/dev/null

# Debian's own check of the package, where it is installed: no error and no warning.
if command -v lintian >/dev/null; then
  if ! lintian --fail-on error,warning "$package" >"$work/lintian.log" 2>&1; then
    grep -v 'running with root privileges' "$work/lintian.log" >&2
    echo "make_deb: lintian finds errors or warnings in $package" >&2
    exit 1
  fi
fi
echo "$package"
