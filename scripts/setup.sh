#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root, or through sudo).
set -euo pipefail
PKGS="cmake g++ make pkg-config zlib1g-dev libminizip-dev libexpat1-dev libssl-dev libcurl4-openssl-dev
libpq-dev unixodbc-dev odbc-postgresql libgtest-dev postgresql-15 postgresql-client-15 zip unzip openssl
python3 util-linux"
missing=""
for p in $PKGS; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing >/dev/null
fi
