#!/usr/bin/env bash
# Installs the Debian packages of tests/packages.txt that this machine lacks, saying which.
set -euo pipefail
list="$(dirname "$0")/packages.txt"
need=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done <"$list"
((${#need[@]})) || exit 0
echo "Installing the packages the tests need: ${need[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
