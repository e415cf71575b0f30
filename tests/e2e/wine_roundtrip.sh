#!/usr/bin/env bash
# End to end under Wine: the Windows program exports a station whose database is a Linux
# PostgreSQL 15 cluster on loopback, through the Windows pg_dump/pg_restore/psql, and
# imports the export back (round trip), once more into a database that refuses the rows
# (the safety copy is put back) and at a station of another identity; collects; and checks
# that a second run is refused while one runs. The station's registry is written with `reg import /reg:64`
# and its watchdog is the Windows stand-in. Windows programs only are started under Wine.
#
#   tests/e2e/wine_roundtrip.sh <Windows build folder>
set -euo pipefail
BUILD=$(cd "${1:?Windows build folder}" && pwd)
: "${WINEPREFIX:?}"
PGBIN=/usr/lib/postgresql/15/bin
T=$(mktemp -d /tmp/kvwine.XXXXXX)
# The station lives on Wine's C: drive, with blanks in its paths as installations have.
NAME="kv e2e $$"
C=$WINEPREFIX/drive_c/$NAME
WC="C:\\$NAME"
KEY='HKEY_LOCAL_MACHINE\SOFTWARE\HALVERN, Inc.\MIRA'
# Runs share the prefix's registry key: one at a time. Wine's background programs may outlive
# a run, so no Wine program gets the lock's descriptor.
exec 9>"$WINEPREFIX/kv-e2e.lock"
flock 9
wine() { command wine "$@" 9>&-; }
winepath() { command winepath "$@" 9>&-; }
PG_UP=
fail() { echo "wine_roundtrip: FAILED: $*" >&2; exit 1; }
cleanup() {
  [ -n "$PG_UP" ] && runuser -u postgres -- "$PGBIN/pg_ctl" -D "$T/data" -m immediate -w stop >/dev/null 2>&1
  wine reg delete "$KEY" /f /reg:64 >/dev/null 2>&1 || true
  rm -rf "$T" "$C"
}
trap cleanup EXIT
# A killed run may have left its key; values it held must not leak into this one.
wine reg delete "$KEY" /f /reg:64 >/dev/null 2>&1 || true

# The database server: Linux, started here, reached by the Windows tools over TCP.
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
PW=kv-e2e-secret
chmod 755 "$T"
echo "$PW" > "$T/pw"
chown postgres:postgres "$T" "$T/pw"
runuser -u postgres -- "$PGBIN/initdb" -D "$T/data" -U postgres --pwfile="$T/pw" --auth-local=trust \
  --auth-host=scram-sha-256 -E UTF8 --no-sync --locale=C >/dev/null
runuser -u postgres -- "$PGBIN/pg_ctl" -D "$T/data" -w -l "$T/server.log" 9>&- \
  -o "-p $PORT -k $T -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null
PG_UP=1
export PGPASSWORD=$PW
psql_() { "$PGBIN/psql" -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PORT" -U postgres "$@"; }
GUID='{5A1B2C3D-0000-4000-8000-000000000001}'
OTHER='{0A1B2C3D-0000-4000-8000-00000000BEEF}'
psql_ -d postgres -c "CREATE DATABASE kvstation"
DATA=$(cd "$(dirname "$0")/../data" && pwd)
for f in station_schema.sql station_rows.sql; do
  psql_ -d kvstation -v "guid=$GUID" -v "other_guid=$OTHER" -f "$DATA/$f" >/dev/null
done

# The station: program folder, installation, registry, secret store, watchdog.
mkdir -p "$C/prog" "$C/install dir/Server" "$C/pgtools"
cp "$BUILD"/bin/* "$C/prog/"
cp "$BUILD"/pgtools/bin/* "$C/pgtools/"
cp "$BUILD/tests/bin/watchdog_standin.exe" "$C/install dir/Server/VMSCorvusWatchDog.exe"
echo running > "$C/install dir/Server/service.state"
S="$C/install dir/Server"
printf '%s\r\n' '<?xml version="1.0" encoding="UTF-8"?>' '<Configuration>' \
  "  <Property Key=\"StationGUID\">$GUID</Property>" '  <Property Key="DBMSInterface">PGSQL</Property>' \
  '</Configuration>' > "$S/Config.xml"
for f in shttpd.conf BakLogSetting.xml CfgLogSetting.xml DefaultLDS.xml DSSLogSetting.xml EventLogSetting.xml \
         RecLogSetting.xml AdminLogSetting.xml streamingserver.xml UWDLogSetting.xml WebLogSetting.xml; do
  printf '<!-- %s of %s -->\r\n' "$f" "$GUID" > "$S/$f"
done
reg=$T/station.reg
esc() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' "[$KEY]" '"BUNDLED"="0"' \
  "\"INSTALL_PATH\"=\"$(esc "$WC\\install dir")\"" '"SERVER_VER"="1.6.1.4"' '"DB_NAME"="kvstation"' \
  '"DB_TYPE"="PostgreSQL"' "\"DB_PATH\"=\"$(esc "$WC\\pgtools")\"" > "$reg"
wine reg import "$(winepath -w "$reg")" /reg:64 >/dev/null 2>&1 || fail "reg import"
WS="$WC\\install dir\\Server"
wine "$C/prog/kvsecret.exe" init "$WS" >/dev/null || fail "kvsecret init"
printf '%s\n' "$PW" | wine "$C/prog/kvsecret.exe" set-db "$WS" --host 127.0.0.1 --port "$PORT" --user postgres \
  --database kvstation --password-stdin >/dev/null || fail "kvsecret set-db"

run() {   # run <result file> <expected code> AdminUtility arguments...
  local result=$1 want=$2; shift 2
  local calls=$'-stop\n-start'
  [ "$1" = -collect ] && calls=""
  rm -f "$S/watchdog.calls"
  local rc=0
  (cd "$C" && wine "$PROG/AdminUtility.exe" "$@") >"$T/out" 2>"$T/err" || rc=$?
  local got; got=$(tr -d '\0' < "$PROG/$result" 2>/dev/null || echo missing)
  if [ "$got" != "$want" ]; then
    cat "$T/err" >&2
    tail -n 20 "$PROG/Logs/AdminUtility/AdminUtility.log" >&2 || true
    fail "AdminUtility $* wrote $result '$got', expected '$want' (exit $rc)"
  fi
  [ "$( { tr -d '\r' < "$S/watchdog.calls"; } 2>/dev/null)" = "$calls" ] || fail "$*: watchdog calls $(cat "$S/watchdog.calls")"
  [ "$(tr -d '\r\n' < "$S/service.state")" = running ] || fail "$*: service left $(cat "$S/service.state")"
  echo "wine_roundtrip: AdminUtility $* -> $got"
}
snapshot() { psql_ -d kvstation -c "SELECT camid, camname FROM cameramng ORDER BY camid" \
               -c "SELECT count(*) FROM loginhistory" -c "SELECT count(*) FROM userinfo"; }

# 1. Export.
PROG=$C/prog
run export_result.txt 0 -export "$WC\\a.kv"
[ -s "$C/a.kv" ] || fail "no export file"
before=$(snapshot)
files=$(cat "$S/shttpd.conf")

# 2. Round trip: later changes are undone by the import.
psql_ -d kvstation -c "DELETE FROM loginhistory; UPDATE cameramng SET camname = 'renamed'" >/dev/null
echo "changed later" > "$S/shttpd.conf"
run import_result.txt 0 -import "$WC\\a.kv"
[ "$(snapshot)" = "$before" ] || fail "rows after the round trip differ"
[ "$(cat "$S/shttpd.conf")" = "$files" ] || fail "shttpd.conf not restored"

# 3. A database that refuses the rows: the restore fails and the safety copy is put back.
psql_ -d kvstation -c "UPDATE cameramng SET camname = 'after export'; DELETE FROM loginhistory" >/dev/null
psql_ -d kvstation -c "ALTER TABLE cameramng ADD CONSTRAINT kv_renamed CHECK (camname = 'after export')" >/dev/null
echo "after export" > "$S/shttpd.conf"
refused=$(snapshot)
run import_result.txt 805B010B -import "$WC\\a.kv"
[ "$(snapshot)" = "$refused" ] || fail "rows after the failed import differ"
[ "$(cat "$S/shttpd.conf")" = "after export" ] || fail "shttpd.conf not put back"

# 4. The same export at a station of another identity: every row takes this station's GUID.
GUID_B='{5A1B2C3D-0000-4000-8000-0000000000B2}'
psql_ -d kvstation -c "ALTER TABLE cameramng DROP CONSTRAINT kv_renamed" >/dev/null
sed -i "s/$GUID/$GUID_B/" "$S/Config.xml"
run import_result.txt 0 -import "$WC\\a.kv"
checked=0
for t in $(psql_ -d kvstation -c "SELECT table_name FROM information_schema.columns WHERE column_name = 'stationguid'"); do
  [ "$(psql_ -d kvstation -c "SELECT count(*) FROM $t WHERE stationguid <> '$GUID_B'")" = 0 ] ||
    fail "$t keeps another station's GUID"
  checked=$((checked + 1))
done
[ "$checked" = 44 ] || fail "$checked tables with a station GUID, expected 44"

# 5. Collect, run as stations run it: from the Server folder, beside Config.xml and the
# secret store. Nothing answers on the cameras' loopback ports; the report says so.
cp "$C"/prog/*.exe "$C"/prog/*.dll "$S/"
mkdir -p "$S/Logs"
PROG=$S
wine "$S/kvsecret.exe" set-account "$WS" C_1 --user admin --password admin123 >/dev/null || fail "set-account"
run collect_result.txt 0 -collect
for f in CameraInfo.txt SystemInfo.txt; do
  [ -s "$S/Logs/$f" ] || fail "-collect wrote no Logs/$f"
done
grep -q 'Drive: C:\\' "$S/Logs/SystemInfo.txt" || fail "SystemInfo.txt does not list drive C:"
grep -q '127.0.0.1:8081' "$S/Logs/CameraInfo.txt" || fail "CameraInfo.txt does not list the first camera"

# 6. One run at a time: while an export waits for the watchdog, another run is refused; once
# it has ended, the next run goes ahead.
rm -f "$S/watchdog.calls"
touch "$S/watchdog.wait-stop"
(cd "$C" && wine "$PROG/AdminUtility.exe" -export "$WC\\b.kv") >"$T/first.out" 2>"$T/first.err" &
first=$!
for _ in $(seq 150); do [ -s "$S/watchdog.calls" ] && break; sleep 0.2; done
[ -s "$S/watchdog.calls" ] || fail "the export never reached the watchdog"
second=$( (cd "$C" && wine "$PROG/AdminUtility.exe" -collect) 2>&1 || true)
rm -f "$S/watchdog.wait-stop"
wait "$first" || fail "the waiting export failed"
case "$second" in *"already running"*) ;; *) fail "a second run was not refused: $second" ;; esac
[ "$(tr -d '\0' < "$PROG/export_result.txt")" = 0 ] || fail "the waiting export did not succeed"
run collect_result.txt 0 -collect
echo "wine_roundtrip: 6 passed, 0 failed"
