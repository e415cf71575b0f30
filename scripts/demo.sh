#!/usr/bin/env bash
# Builds AdminUtility and runs it on a built-in demo station: a throwaway PostgreSQL 15
# cluster holding the station database, a registry file, the station's Server folder
# (Config.xml, secret store, configuration files, a stand-in watchdog and service) and
# cameras answering on loopback. It exports the station, changes its data, imports the
# export back, collects the camera and host reports, then removes the station again.
# The export file and the reports are kept in demo-output/.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target AdminUtility kvcmd kvsecret TarnLogUtl ServerManager >/dev/null

pgbin=/usr/lib/postgresql/15/bin
guid='{6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8}'
other_guid='{0A1B2C3D-0000-4000-8000-00000000BEEF}'
db=kvstation
db_user=kvstation
db_password='Demo-pw1'
out="$repo/demo-output"
mkdir -p "$out"

root=$(mktemp -d /tmp/kvdemo.XXXXXX)
chmod 755 "$root"
pids=()
cleanup() {
  set +e
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  [ -f "$root/service.pid" ] && kill "$(cat "$root/service.pid")" 2>/dev/null
  [ -d "$root/pg/data" ] && as_pg "$pgbin/pg_ctl" -D "$root/pg/data" -m fast -w stop >/dev/null 2>&1
  rm -rf "$root"
}
trap cleanup EXIT

# initdb refuses root: the cluster runs as the postgres user then.
as_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
psql_as() {  # psql_as USER PASSWORD DATABASE [psql args...]
  local user=$1 password=$2 database=$3; shift 3
  PGPASSWORD=$password "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U "$user" -d "$database" "$@"
}
section() { printf '\n=== %s ===\n' "$*"; }

section "Laying out the demo station in $root"
mkdir -p "$root/pg"
[ "$(id -u)" -eq 0 ] && chown postgres: "$root/pg"
echo "pg-demo-super" > "$root/pg/pw"
as_pg "$pgbin/initdb" -D "$root/pg/data" -U postgres --pwfile="$root/pg/pw" --auth-local=trust \
  --auth-host=scram-sha-256 -E UTF8 --locale=C --no-sync >/dev/null
port=$(free_port)
as_pg "$pgbin/pg_ctl" -D "$root/pg/data" -l "$root/pg/server.log" -w \
  -o "-p $port -k $root/pg -c listen_addresses=127.0.0.1" start >/dev/null
echo "PostgreSQL 15 cluster on 127.0.0.1:$port"
psql_as postgres pg-demo-super postgres -c "CREATE ROLE $db_user LOGIN SUPERUSER PASSWORD '$db_password'" \
  -c "CREATE DATABASE $db OWNER $db_user"
for sql in tests/data/station_schema.sql tests/data/station_rows.sql; do
  psql_as "$db_user" "$db_password" "$db" -v guid="$guid" -v other_guid="$other_guid" -f "$sql"
done
echo "Station database '$db' with the 45 station tables and sample rows"

# The program is installed in the station's Server folder, beside Config.xml, which the
# camera collection reads from the program's directory.
install="$root/KV9020 Station"
server="$install/Server"
prog="$server"
mkdir -p "$server"
cp -a build/bin/. "$prog/"
rm -f "$prog"/*_result.txt
rm -rf "$prog/Logs"
mkdir -p "$prog/Logs"

cat > "$root/registry.reg" <<EOF
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\HALVERN, Inc.\\MIRA]
"BUNDLED"="0"
"INSTALL_PATH"="$install"
"SERVER_VER"="1.6.1.4"
"DB_NAME"="$db"
"DB_TYPE"="PostgreSQL"
"DB_PATH"="$pgbin"
EOF
printf '<?xml version="1.0" encoding="UTF-8"?>\r\n<Configuration>\r\n  <Property Key="StationGUID">%s</Property>\r\n  <Property Key="DBMSInterface">PGSQL</Property>\r\n</Configuration>\r\n' \
  "$guid" > "$server/Config.xml"
for f in shttpd.conf BakLogSetting.xml CfgLogSetting.xml DefaultLDS.xml DSSLogSetting.xml EventLogSetting.xml \
         RecLogSetting.xml AdminLogSetting.xml streamingserver.xml UWDLogSetting.xml WebLogSetting.xml; do
  printf '<!-- %s of the demo station -->\r\n' "$f" > "$server/$f"
done
"$prog/kvsecret" init "$server" >/dev/null
printf '%s\n' "$db_password" | "$prog/kvsecret" set-db "$server" --host 127.0.0.1 --port "$port" \
  --user "$db_user" --database "$db" --password-stdin >/dev/null

# The stand-in service is a sleeping process; the watchdog stops and starts it.
cat > "$server/VMSCorvusWatchDog" <<EOF
#!/bin/sh
pidfile="$root/service.pid"
case "\$1" in
  -stop) [ -f "\$pidfile" ] && kill "\$(cat "\$pidfile")" 2>/dev/null; rm -f "\$pidfile";;
  -start) nohup sleep 3600 >/dev/null 2>&1 & echo \$! > "\$pidfile";;
  *) exit 2;;
esac
echo "\$(date '+%H:%M:%S') watchdog \$1" >> "$root/watchdog.log"
EOF
chmod 755 "$server/VMSCorvusWatchDog"
"$server/VMSCorvusWatchDog" -start

# Cameras on loopback: one stand-in answers for every camera of the station.
python3 tests/common/CameraStub.py --port-file "$root/camera.port" --auth digest --user admin \
  --password admin123 --name DemoCam --lifetime 600 >/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$root/camera.port" ] && break; sleep 0.1; done
camera_port=$(cat "$root/camera.port")
psql_as "$db_user" "$db_password" "$db" -c "UPDATE cameramng SET camport = $camera_port"
for camid in $(psql_as "$db_user" "$db_password" "$db" -A -t -c \
    "SELECT camid FROM cameramng WHERE stationguid = '$guid' ORDER BY camid"); do
  "$prog/kvsecret" set-account "$server" "C_$camid" --user admin --password admin123 >/dev/null
done
echo "Cameras answer on 127.0.0.1:$camera_port"

export KV9020_REGISTRY="$root/registry.reg" KV9020_LOCK_DIR="$root"
count_users() { psql_as "$db_user" "$db_password" "$db" -A -t -c "SELECT count(*) FROM userinfo"; }

section "Export"
export_file="$out/KV9020-demo-export.kv"
rm -f "$export_file"
echo "\$ AdminUtility -export \"$export_file\""
"$prog/AdminUtility" -export "$export_file"
echo "export_result.txt: $(tr -d '\0' < "$prog/export_result.txt")"

section "Changing the station after the export"
psql_as "$db_user" "$db_password" "$db" -c "INSERT INTO userinfo (stationguid, username) VALUES ('$guid', 'added later')"
echo "userinfo rows now: $(count_users)"

section "Import of the export file"
echo "\$ AdminUtility -import \"$export_file\""
"$prog/AdminUtility" -import "$export_file"
echo "import_result.txt: $(tr -d '\0' < "$prog/import_result.txt")"
echo "userinfo rows after the import: $(count_users)"

section "Collect"
echo "\$ AdminUtility -collect"
"$prog/AdminUtility" -collect
echo "collect_result.txt: $(tr -d '\0' < "$prog/collect_result.txt")"
for report in CameraInfo.txt SystemInfo.txt; do
  [ -f "$prog/Logs/$report" ] && cp "$prog/Logs/$report" "$out/$report"
done

section "Watchdog calls"
cat "$root/watchdog.log"

section "Results"
echo "Export file: $export_file ($(stat -c %s "$export_file") bytes)"
ls "$out"/*.txt 2>/dev/null | sed 's/^/Report: /'
echo "The demo station in $root is removed now."
