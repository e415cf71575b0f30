// Replays a fuzz target's corpus (seeds and any saved findings) in every test run. Built into
// each fuzz-corpus program with KV_FUZZ_CORPUS (the corpus folder's name) and KV_FUZZ_SUITE
// (the test suite's name) set by the build.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/common/TestUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(KV_FUZZ_SUITE, EveryInputRunsClean) {
  const std::filesystem::path dir = std::filesystem::path(KV_TEST_SOURCE_DIR) / "tests/fuzz/corpus" / KV_FUZZ_CORPUS;
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string bytes = kvtest::ReadFileBytes(entry.path().string());
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    ++inputs;
  }
  EXPECT_GT(inputs, 0) << "no corpus in " << dir;
}
