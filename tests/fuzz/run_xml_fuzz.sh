#!/usr/bin/env bash
# Coverage-guided run of the XML binder's fuzz entry with clang's libFuzzer, ASan and UBSan,
# over the program's real descriptor lists. Usage: run_xml_fuzz.sh [seconds, default 60]
# New inputs go to a scratch corpus; a finding fails the run and is kept in
# ${KV_FUZZ_FINDINGS:-build/fuzz-findings} (add it to tests/fuzz/corpus/xml/ once fixed, so
# every test run replays it).
set -euo pipefail
secs="${1:-60}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/xmlfuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
CXX="${CLANGXX:-clang++}"

# The support and platform layers go into an archive so only what the binder uses is linked.
build() {
  local flags=(-std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined
    -fno-sanitize-recover=undefined -I"$root")
  mkdir -p "$work/obj"
  for f in "$root"/support/*.cpp "$root"/platform/*.cpp "$root"/platform/posix/*.cpp; do
    [ -e "$f" ] || continue
    "$CXX" "${flags[@]}" -c "$f" -o "$work/obj/$(basename "$(dirname "$f")")_$(basename "$f" .cpp).o"
  done
  # The binder never needs the program's embedded documents: an empty table stands in.
  printf '%s\n' '#include "platform/ResourceTable.h"' \
    'const PLAT_EMBEDDED_RESOURCE g_platEmbeddedResources[] = {{nullptr, 0, nullptr, 0}};' \
    'const size_t g_platEmbeddedResourceCount = 0;' > "$work/NoResources.cpp"
  "$CXX" "${flags[@]}" -c "$work/NoResources.cpp" -o "$work/obj/NoResources.o"
  ar rcs "$work/libdeps.a" "$work"/obj/*.o
  "$CXX" "${flags[@]}" -fsanitize=fuzzer "$root"/tests/fuzz/XmlBinderFuzz.cpp "$root"/xml/*.cpp \
    "$work/libdeps.a" -lexpat -lcrypto -ldl -lpthread -o "$work/xml_fuzz"
}
# Compiling shares the machine's build lock with the other builds.
if command -v flock >/dev/null; then
  export -f build
  export work root CXX
  flock /tmp/kvbuild.lock bash -c build
else
  build
fi

mkdir -p "$work/corpus"
cd "$work"
./xml_fuzz -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$root/tests/fuzz/corpus/xml" || {
  status=$?
  keep="${KV_FUZZ_FINDINGS:-$root/build/fuzz-findings}"
  mkdir -p "$keep"
  for a in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$a" ] || continue
    cp "$a" "$keep/"
    echo "finding: $keep/$(basename "$a")"
    od -A x -t x1z "$a" | head -40
  done
  exit "$status"
}
echo "xml fuzz: ${secs}s without a finding"
