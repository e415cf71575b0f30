#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need that are missing (as
# root, or through sudo). Packages already installed are left at their version: on a
# machine that runs a station, an upgrade could restart its database server. The package
# lists are refreshed only when something is missing, so new packages come in at their
# current Debian version. Another package manager run is waited for, not failed on.
set -euo pipefail
PKGS="cmake g++ make pkg-config zlib1g-dev libminizip-dev libexpat1-dev libssl-dev libcurl4-openssl-dev
libpq-dev unixodbc-dev odbc-postgresql libgtest-dev postgresql-15 postgresql-client-15 zip unzip openssl
python3 util-linux procps clang"
# The Windows build (scripts/build-windows.sh) and its tests under Wine, without the
# recommended extras (32-bit Wine, fonts, media libraries) that nothing here uses.
WIN_PKGS="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 ninja-build
dpkg-dev bison flex"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# Wait up to ten minutes for a package manager that is already running.
APT_WAIT="-o DPkg::Lock::Timeout=600"

missing="" win_missing=""
for p in $PKGS; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
for p in $WIN_PKGS; do dpkg -s "$p" >/dev/null 2>&1 || win_missing="$win_missing $p"; done
[ -n "$missing$win_missing" ] || exit 0

retry() {
  local i
  for i in 1 2 3; do
    "$@" && return 0
    echo "setup: '$*' failed (attempt $i), retrying" >&2
    sleep $((i * 10))
  done
  return 1
}

echo "setup: installing$missing$win_missing" >&2
retry $SUDO apt-get $APT_WAIT update -qq ||
  echo "setup: package lists not refreshed; installing from the lists at hand" >&2
# --no-upgrade: a package named here that is installed already is never moved.
if [ -n "$missing" ]; then
  retry $SUDO env DEBIAN_FRONTEND=noninteractive apt-get $APT_WAIT install -y -qq --no-upgrade $missing >/dev/null
fi
if [ -n "$win_missing" ]; then
  retry $SUDO env DEBIAN_FRONTEND=noninteractive apt-get $APT_WAIT install -y -qq --no-upgrade \
    --no-install-recommends $win_missing >/dev/null
fi
