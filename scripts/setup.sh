#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (as root, or through
# sudo). The package lists are refreshed first, so libraries with security fixes (Expat)
# come in at their current Debian version.
set -euo pipefail
PKGS="cmake g++ make pkg-config zlib1g-dev libminizip-dev libexpat1-dev libssl-dev libcurl4-openssl-dev
libpq-dev unixodbc-dev odbc-postgresql libgtest-dev postgresql-15 postgresql-client-15 zip unzip openssl
python3 util-linux procps clang"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

retry() {
  local i
  for i in 1 2 3; do
    "$@" && return 0
    echo "setup: '$*' failed (attempt $i), retrying" >&2
    sleep $((i * 5))
  done
  return 1
}

if ! retry $SUDO apt-get update -qq; then
  # Without fresh lists a machine that already has everything can still build and test.
  missing=""
  for p in $PKGS; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
  [ -z "$missing" ] || { echo "setup: cannot refresh package lists; missing:$missing" >&2; exit 1; }
  echo "setup: package lists not refreshed; using the installed packages" >&2
  exit 0
fi
retry $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $PKGS >/dev/null
