#!/usr/bin/env bash
# Installs the Debian packages of tests/packages.txt that this machine lacks, saying which,
# through apt-get (with sudo when not run as root). Installs nothing when all are there.
set -euo pipefail
list="$(dirname "$0")/packages.txt"
need=()
while read -r pkg; do
  pkg=${pkg%%#*}
  pkg=${pkg//[[:space:]]/}
  [[ -z "$pkg" ]] && continue
  # A package removed but not purged still answers dpkg -s: only "installed" counts.
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || need+=("$pkg")
done <"$list"
((${#need[@]})) || exit 0
echo "Installing the Debian packages the tests need: ${need[*]}"
if ! command -v apt-get >/dev/null; then
  echo "install_packages: apt-get is not here; install these packages by hand: ${need[*]}" >&2
  exit 1
fi
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null ||
    { echo "install_packages: not root and no sudo; as root run: apt-get install ${need[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}"
