// Fuzz entry for the archive reader: any bytes, written out as an archive and unpacked into
// a fresh folder. Whatever the input, nothing may land beside that folder and no link may
// appear in it; a fault or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "src/archive/Archive.h"

namespace {

namespace fs = std::filesystem;

// <temp>/kvzipfuzz.N/box holds the archive and the unpack folder: an entry that climbed out
// of the unpack folder, by one step or two, would show in box or beside it.
struct Scratch {
  fs::path root, box, archive, out;
  Scratch() {
    std::random_device seed;
    root = fs::temp_directory_path() / ("kvzipfuzz." + std::to_string(seed()));
    box = root / "box";
    archive = box / "in.zip";
    out = box / "out";
    fs::create_directories(box);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Anything in `dir` but the names given is a finding.
template <typename... Names>
void OnlyThese(const fs::path& dir, const Names&... names) {
  for (const auto& e : fs::directory_iterator(dir)) {
    bool known = false;
    for (const fs::path* p : {&names...}) known = known || e.path() == *p;
    if (!known) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch s;
  {
    std::ofstream file(s.archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!file) abort();
  }
  (void)HLVN::KV9020::KVADMIN::UnzipFile(s.archive.string(), s.out.string());
  OnlyThese(s.root, s.box);
  OnlyThese(s.box, s.archive, s.out);
  std::error_code ec;
  if (fs::exists(s.out)) {
    for (const auto& e : fs::recursive_directory_iterator(s.out))
      if (e.is_symlink()) abort();
  }
  fs::remove_all(s.out, ec);
  if (ec) abort();
  return 0;
}
