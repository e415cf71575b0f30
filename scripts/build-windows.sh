#!/usr/bin/env bash
# Builds the Windows program folder build-win/bin/ (AdminUtility.exe, kvsecret.exe, the
# program's DLLs and every DLL they need) and a zip of it, cross-compiled with Debian's
# MinGW-w64. The dependencies are cross-built once from Debian's own source packages, at
# the pinned versions below, into a cache outside the work tree (KV_WIN_CACHE); a missing
# one is rebuilt. build-win/pgtools/bin/ gets Windows pg_dump, pg_restore and psql.
#
#   scripts/build-windows.sh           dependencies, program and tests
#   scripts/build-windows.sh --deps    dependencies only
#   scripts/build-windows.sh --test    all that, then the tests under Wine
#
# Every build step takes /tmp/kv-build.lock, each dependency on its own, so that other
# builds on the machine interleave; the dependency builds run niced.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
scripts/setup.sh

# Pinned Debian source versions (the point release's; its security sources may not be served).
PG_VER=15.18-0+deb12u1
OPENSSL_VER=3.0.20-1~deb12u2
EXPAT_VER=2.5.0-1+deb12u2
ZLIB_VER=1:1.2.13.dfsg-1        # only minizip is built from it; zlib itself is libz-mingw-w64-dev
CURL_VER=7.88.1-10+deb12u15
GTEST_VER=1.12.1-0.2            # the googletest package's sources in /usr/src/googletest
# Raised when a recipe below changes, so that cached builds of the old recipe are redone.
RECIPE=1

CACHE=${KV_WIN_CACHE:-/var/cache/kv9020-win}
# Without the rights for /var/cache, the user's own cache folder.
if [ -z "${KV_WIN_CACHE:-}" ] && ! { mkdir -p "$CACHE" && [ -w "$CACHE" ]; } 2>/dev/null; then
  CACHE=$HOME/.cache/kv9020-win
fi
JOBS=${JOBS:-$(nproc)}
HOST=x86_64-w64-mingw32
SYSROOT=/usr/$HOST
TOOLCHAIN=$ROOT/cmake/mingw-w64.cmake
BUILD=${KV_WIN_BUILD:-$ROOT/build-win}
LOCK=/tmp/kv-build.lock
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# Wine runs the test programs (CTest lists their cases at build time through it). One prefix
# in the cache serves every build; Mono and Gecko are never fetched.
export WINEPREFIX=${KV_WINEPREFIX:-$CACHE/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

log() { printf 'build-windows: %s\n' "$*" >&2; }
locked() { flock "$LOCK" "$@"; }
nicely() { flock "$LOCK" nice -n 10 "$@"; }

# The install prefix of a dependency at its pinned version (epoch dropped: no colon in paths).
prefix_of() { echo "$CACHE/$1-${2#*:}-r$RECIPE"; }
P_OPENSSL=$(prefix_of openssl "$OPENSSL_VER")
P_PG=$(prefix_of postgresql "$PG_VER")
P_EXPAT=$(prefix_of expat "$EXPAT_VER")
P_MINIZIP=$(prefix_of minizip "$ZLIB_VER")
P_CURL=$(prefix_of curl "$CURL_VER")
P_GTEST=$(prefix_of googletest "$GTEST_VER")

# ---------------------------------------------------------------------------------------
# Sources: Debian source packages, fetched once into $CACHE/downloads. The deb-src entries
# are the machine's own apt sources with the type changed, added only while fetching.
fetch_sources() {
  local need=()
  local p v
  for pv in "postgresql-15=$PG_VER" "openssl=$OPENSSL_VER" "expat=$EXPAT_VER" "zlib=$ZLIB_VER" "curl=$CURL_VER"; do
    p=${pv%%=*} v=${pv#*=}
    ls "$CACHE/downloads/${p}_${v#*:}.dsc" >/dev/null 2>&1 || need+=("$pv")
  done
  [ ${#need[@]} -gt 0 ] || return 0
  log "fetching Debian sources: ${need[*]}"
  mkdir -p "$CACHE/downloads"
  local list=/etc/apt/sources.list.d/kv9020-deb-src.sources
  local src
  for src in /etc/apt/sources.list.d/*.sources; do
    [ "$src" = "$list" ] || sed -n '/^Types:/s/.*/Types: deb-src/p;/^Types:/!p' "$src"
    echo
  done | $SUDO tee "$list" >/dev/null
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list | $SUDO tee /etc/apt/sources.list.d/kv9020-deb-src.list >/dev/null
  fi
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  # apt drops privileges to _apt for downloads into a folder it can write.
  $SUDO chown _apt "$CACHE/downloads" 2>/dev/null || true
  local rc=0
  (cd "$CACHE/downloads" && $SUDO apt-get source --download-only -qq "${need[@]}") || rc=$?
  $SUDO rm -f "$list" /etc/apt/sources.list.d/kv9020-deb-src.list
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq || true
  return $rc
}

# Unpacks a source package (Debian's patches applied) into a fresh folder; prints its path.
unpack() {
  local pkg=$1 ver=${2#*:} dir=$CACHE/work/$1
  rm -rf "$dir"
  mkdir -p "$CACHE/work"
  dpkg-source --no-check -x "$CACHE/downloads/${pkg}_${ver}.dsc" "$dir" >/dev/null
  echo "$dir"
}

# Runs do_<name> into a fresh prefix unless the prefix is complete already.
dep() {
  local name=$1 prefix=$2
  [ -f "$prefix/.done" ] && return 0
  log "building $name into $prefix"
  local start=$SECONDS
  rm -rf "$prefix"
  mkdir -p "$prefix" "$CACHE/logs"
  if ! "do_$name" "$prefix" >"$CACHE/logs/$name.log" 2>&1; then
    tail -n 30 "$CACHE/logs/$name.log" >&2
    log "$name failed; its log is $CACHE/logs/$name.log"
    exit 1
  fi
  rm -rf "$CACHE/work"
  touch "$prefix/.done"
  log "$name built in $((SECONDS - start)) s"
}

# Static libcrypto (and libssl, which the build brings along). Users link -lws2_32 -lcrypt32.
do_openssl() {
  local src; src=$(unpack openssl "$OPENSSL_VER")
  (cd "$src" &&
    ./Configure mingw64 --cross-compile-prefix=$HOST- no-shared no-tests \
      --prefix="$1" --libdir=lib >/dev/null &&
    nicely make -j"$JOBS" build_libs >/dev/null &&
    make install_dev >/dev/null)
}

# The PostgreSQL client: libpq.dll with its import library, and pg_dump, pg_restore and
# psql for the end-to-end tests and for stations that want them.
do_pg() {
  local src; src=$(unpack postgresql-15 "$PG_VER")
  (cd "$src" &&
    nicely ./configure --host=$HOST --prefix="$1" --without-readline --without-icu \
      --with-zlib --without-openssl >/dev/null &&
    # The generated headers first: a parallel build of pg_dump alone races them.
    nicely make -C src/backend generated-headers >/dev/null &&
    nicely make -j"$JOBS" -C src/interfaces/libpq >/dev/null &&
    nicely make -j"$JOBS" -C src/bin/pg_dump >/dev/null &&
    nicely make -j"$JOBS" -C src/bin/psql >/dev/null)
  mkdir -p "$1/bin" "$1/include" "$1/lib"
  cp "$src"/src/bin/pg_dump/pg_dump.exe "$src"/src/bin/pg_dump/pg_restore.exe \
     "$src"/src/bin/psql/psql.exe "$src"/src/interfaces/libpq/libpq.dll "$1/bin/"
  $HOST-strip "$1"/bin/*.exe "$1"/bin/*.dll
  cp "$src"/src/interfaces/libpq/libpq-fe.h "$src"/src/interfaces/libpq/libpq-events.h \
     "$src"/src/include/postgres_ext.h "$src"/src/include/pg_config_ext.h \
     "$src"/src/include/pg_config.h "$1/include/"
  cp "$src"/src/interfaces/libpq/libpq.a "$1/lib/libpq.dll.a"
}

cmake_dep() {   # cmake_dep <source> <prefix> <args...>
  local src=$1 prefix=$2; shift 2
  local b=$CACHE/work/cmake-build
  nicely cmake -S "$src" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
  nicely cmake --build "$b" -j"$JOBS" >/dev/null
  cmake --install "$b" >/dev/null
}

# Static Expat; users compile with XML_STATIC.
do_expat() {
  local src; src=$(unpack expat "$EXPAT_VER")
  # Debian's security patches test "#if XML_DTD == 1"; the CMake template defines it empty.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$src/expat/expat_config.h.cmake"
  cmake_dep "$src/expat" "$1" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TESTS=OFF \
    -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_DOCS=OFF
}

# zlib's contrib/minizip has no build file of its own: five units in one static library.
do_minizip() {
  local src; src=$(unpack zlib "$ZLIB_VER")
  local d=$src/contrib/minizip
  mkdir -p "$1/include/minizip" "$1/lib" "$CACHE/work/minizip-obj"
  local f
  for f in ioapi zip unzip iowin32 mztools; do
    nicely $HOST-gcc -O2 -c "$d/$f.c" -o "$CACHE/work/minizip-obj/$f.o"
  done
  $HOST-ar rcs "$1/lib/libminizip.a" "$CACHE"/work/minizip-obj/*.o
  cp "$d"/ioapi.h "$d"/zip.h "$d"/unzip.h "$d"/iowin32.h "$d"/mztools.h "$d"/crypt.h "$1/include/minizip/"
}

# Static libcurl over Schannel, the system's TLS. Without CURL_CA_BUNDLE=none the Linux
# certificate path would be built in.
do_curl() {
  local src; src=$(unpack curl "$CURL_VER")
  cmake_dep "$src" "$1" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DENABLE_MANUAL=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=ON -DENABLE_UNICODE=ON \
    -DCURL_DISABLE_LDAP=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_ZLIB=ON \
    -DZLIB_LIBRARY="$SYSROOT/lib/libz.a" -DZLIB_INCLUDE_DIR="$SYSROOT/include"
}

do_googletest() {
  local have; have=$(dpkg-query -W -f '${Version}' googletest 2>/dev/null || true)
  if [ "$have" != "$GTEST_VER" ]; then
    log "googletest $GTEST_VER wanted, $have installed"
    return 1
  fi
  cmake_dep /usr/src/googletest "$1" -DBUILD_SHARED_LIBS=OFF
}

build_deps() {
  local missing=0 p
  for p in "$P_OPENSSL" "$P_PG" "$P_EXPAT" "$P_MINIZIP" "$P_CURL" "$P_GTEST"; do
    [ -f "$p/.done" ] || missing=1
  done
  [ $missing = 0 ] && return 0
  fetch_sources
  dep openssl "$P_OPENSSL"
  dep pg "$P_PG"
  dep expat "$P_EXPAT"
  dep minizip "$P_MINIZIP"
  dep curl "$P_CURL"
  dep googletest "$P_GTEST"
}

# ---------------------------------------------------------------------------------------
build_deps
[ "${1:-}" = "--deps" ] && exit 0

# ---------------------------------------------------------------------------------------
# The program, its DLLs and its tests, into $BUILD; the program folder is $BUILD/bin.
if [ ! -d "$WINEPREFIX/drive_c" ]; then
  log "creating the Wine prefix $WINEPREFIX"
  wine wineboot -i >/dev/null 2>&1
  # Its server lingers a few seconds; the one for the build starts after it.
  wineserver -w
fi
# One Wine server for the whole build and test run (a fresh one per program costs seconds),
# with Wine's background programs, started here outside the build lock; cmake/wine-run.sh
# starts them anew when they have left.
cmake/wine-run.sh cmd.exe /c exit 0 </dev/null >/dev/null 2>&1

DEPS="$P_OPENSSL:$P_PG:$P_EXPAT:$P_MINIZIP:$P_CURL:$P_GTEST"
locked cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DKV_WIN_DEPS="$DEPS" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
locked cmake --build "$BUILD" -j"$JOBS"

# Every DLL the program folder's files import that Windows itself does not provide.
cp "$P_PG/bin/libpq.dll" "$BUILD/bin/"
missing=$(for f in "$BUILD"/bin/*.exe "$BUILD"/bin/*.dll; do
  $HOST-objdump -p "$f" | sed -n 's/^\tDLL Name: //p'
done | sort -u | while read -r dll; do
  [ -e "$BUILD/bin/$dll" ] || ls "$BUILD/bin" | grep -qix "$dll" ||
    case "${dll,,}" in
      kernel32.dll|user32.dll|advapi32.dll|ws2_32.dll|crypt32.dll|bcrypt.dll|secur32.dll|shell32.dll|\
      msvcrt.dll|setupapi.dll|odbc32.dll|normaliz.dll|wldap32.dll|winmm.dll|gdi32.dll|ole32.dll|\
      iphlpapi.dll|shlwapi.dll|userenv.dll|rpcrt4.dll|api-ms-win-*) ;;
      *) echo "$dll" ;;
    esac
done)
if [ -n "$missing" ]; then
  log "the program folder lacks: $missing"
  exit 1
fi

# The PostgreSQL tools, for the end-to-end tests and for stations without their own.
mkdir -p "$BUILD/pgtools/bin"
cp "$P_PG"/bin/*.exe "$P_PG/bin/libpq.dll" "$SYSROOT/lib/zlib1.dll" "$BUILD/pgtools/bin/"

rm -f "$BUILD/AdminUtility-win64.zip"
(cd "$BUILD/bin" && zip -qr "$BUILD/AdminUtility-win64.zip" .)
log "program folder $BUILD/bin, archive $BUILD/AdminUtility-win64.zip"

if [ "${1:-}" = "--test" ]; then
  # The tests expect a machine without the station's registry key. A killed end-to-end run
  # (or one whose Wine server was killed before it saved the registry) can leave it behind
  # in the cached prefix, so it is removed first, under the end-to-end runs' lock.
  (flock 9 && wine reg delete 'HKEY_LOCAL_MACHINE\SOFTWARE\HALVERN, Inc.\MIRA' /f /reg:64 9>&- \
     >/dev/null 2>&1 || true) 9>"$WINEPREFIX/kv-e2e.lock"
  (cd "$BUILD" && ctest --output-on-failure -j"$JOBS")
  tests/e2e/wine_roundtrip.sh "$BUILD"
fi
log "done in $SECONDS s"
