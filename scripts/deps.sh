#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; a ready machine is
# left alone. Run as root (or with passwordless sudo).
#   bash scripts/deps.sh [--peers] [PACKAGE...]
# --peers adds the independent tools and servers the tests run on the same
# bytes (every test program may start one); a new test peer goes in this list.
set -euo pipefail

pkgs=(cmake ninja-build g++ pkg-config libcrypto++-dev libgtest-dev libgmock-dev
      libbenchmark-dev)
if [ "${1:-}" = --peers ]; then
  shift
  pkgs+=(openssl xxd python3 python3-cryptography libxml2-utils python3-dnspython
         bind9-utils openssh-client ldnsutils knot-dnssecutils systemd inetutils-telnetd
         python3-aiosmtpd python3-pyftpdlib openssh-server passwd python3-paramiko)
fi
pkgs+=("$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
