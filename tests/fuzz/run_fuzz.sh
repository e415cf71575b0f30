#!/usr/bin/env bash
# Coverage-guided runs of the fuzz entries with clang's libFuzzer, ASan and UBSan.
# Usage: run_fuzz.sh TARGET[:SECONDS]...   (default: xml:60 zip:45)
#   xml  the XML binder, over the program's real descriptor lists
#   zip  the archive reader (UnzipFile), unpacking into a scratch folder
# New inputs go to a scratch corpus; a finding fails the run and is kept in
# ${KV_FUZZ_FINDINGS:-build/fuzz-findings} (add it to tests/fuzz/corpus/TARGET/ once fixed,
# so every test run replays it).
set -euo pipefail
[ $# -gt 0 ] || set -- xml:60 zip:45
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/kvfuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
CXX="${CLANGXX:-clang++}"
targets=""
for arg in "$@"; do targets="$targets ${arg%%:*}"; done

# The support and platform layers go into an archive so only what an entry uses is linked.
build() {
  local flags=(-std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined
    -fno-sanitize-recover=undefined -I"$root")
  mkdir -p "$work/obj"
  for f in "$root"/support/*.cpp "$root"/platform/*.cpp "$root"/platform/posix/*.cpp; do
    [ -e "$f" ] || continue
    "$CXX" "${flags[@]}" -c "$f" -o "$work/obj/$(basename "$(dirname "$f")")_$(basename "$f" .cpp).o"
  done
  # No entry needs the program's embedded documents: an empty table stands in.
  printf '%s\n' '#include "platform/ResourceTable.h"' \
    'const PLAT_EMBEDDED_RESOURCE g_platEmbeddedResources[] = {{nullptr, 0, nullptr, 0}};' \
    'const size_t g_platEmbeddedResourceCount = 0;' > "$work/NoResources.cpp"
  "$CXX" "${flags[@]}" -c "$work/NoResources.cpp" -o "$work/obj/NoResources.o"
  ar rcs "$work/libdeps.a" "$work"/obj/*.o
  for t in $targets; do
    case "$t" in
      xml) "$CXX" "${flags[@]}" -fsanitize=fuzzer "$root"/tests/fuzz/XmlBinderFuzz.cpp "$root"/xml/*.cpp \
             "$work/libdeps.a" -lexpat -lcrypto -ldl -lpthread -o "$work/xml_fuzz" ;;
      zip) "$CXX" "${flags[@]}" -fsanitize=fuzzer "$root"/tests/fuzz/ZipReaderFuzz.cpp "$root"/src/archive/Archive.cpp "$root"/src/archive/ParallelDeflate.cpp \
             "$root"/src/archive/ArchiveEntryName.cpp "$work/libdeps.a" -lminizip -lz -lcrypto -ldl -lpthread \
             -o "$work/zip_fuzz" ;;
      *) echo "unknown fuzz target: $t" >&2; return 2 ;;
    esac
  done
}
# Compiling shares the machine's build lock with the other builds.
if command -v flock >/dev/null; then
  export -f build
  export work root CXX targets
  flock "${KV_BUILD_LOCK:-/tmp/kv-build.lock}" bash -c build
else
  build
fi

for arg in "$@"; do
  t="${arg%%:*}"
  secs=60
  [ "$arg" = "$t" ] || secs="${arg#*:}"
  mkdir -p "$work/corpus-$t"
  (cd "$work" && ./"${t}_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$t-" "$work/corpus-$t" "$root/tests/fuzz/corpus/$t") || {
    status=$?
    keep="${KV_FUZZ_FINDINGS:-$root/build/fuzz-findings}"
    mkdir -p "$keep"
    for a in "$work/$t"-crash-* "$work/$t"-leak-* "$work/$t"-timeout-* "$work/$t"-oom-*; do
      [ -e "$a" ] || continue
      cp "$a" "$keep/"
      echo "finding: $keep/$(basename "$a")"
      od -A x -t x1z "$a" | head -40
    done
    exit "$status"
  }
  echo "$t fuzz: ${secs}s without a finding"
done
