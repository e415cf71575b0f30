#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (as root, or through
# sudo). The package lists are refreshed first, so libraries with security fixes (Expat)
# come in at their current Debian version.
set -euo pipefail
PKGS="cmake g++ make pkg-config zlib1g-dev libminizip-dev libexpat1-dev libssl-dev libcurl4-openssl-dev
libpq-dev unixodbc-dev odbc-postgresql libgtest-dev postgresql-15 postgresql-client-15 zip unzip openssl
python3 util-linux clang"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $PKGS >/dev/null
