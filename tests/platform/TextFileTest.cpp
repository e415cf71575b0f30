/*
 * Checks the text file layer, which stores each LF as CR LF and reads CR LF back as LF. It covers
 * whole-file writes and reads, handles opened with "w", "a" or "r", reads in chunks of every size,
 * and the two pure conversions the layer is built on.
 */
#include "platform/TextFile.h"

#include "tests/common/TestUtil.h"

namespace {

TEST(TextFile, WriteStoresCrLfAndReadGivesLfBack) {
  kvtest::TempDir dir;
  const std::string path = dir / "t.txt";
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"a\nb\n", "a\r\nb\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"no end", "no end"},
      {std::string("bin\0ary\n", 8), std::string("bin\0ary\r\n", 9)},
  };
  // An embedded zero byte passes through, and a text with no final LF gets no line end added.
  for (const Case& tc : cases) {
    ASSERT_EQ(PLAT_WriteTextFile(path.c_str(), tc.text), 0);
    EXPECT_EQ(kvtest::ReadFileBytes(path), tc.bytes) << tc.text;
    std::string back;
    ASSERT_EQ(PLAT_ReadTextFile(path.c_str(), &back), 0);
    EXPECT_EQ(back, tc.text);
  }
  EXPECT_EQ(PLAT_ReadTextFile((dir / "missing").c_str(), nullptr), -1);
  EXPECT_EQ(PLAT_WriteTextFile((dir / "no/such/f").c_str(), "x"), -1);
}

TEST(TextFile, AppendAndPrintf) {
  kvtest::TempDir dir;
  const std::string path = dir / "t.txt";
  PLAT_TEXT_FILE* f = nullptr;
  ASSERT_EQ(PLAT_TextOpen(path.c_str(), "w", &f), 0);
  ASSERT_EQ(PLAT_TextPrintf(f, "%s=%d\n", "n", 42), 0);
  ASSERT_EQ(PLAT_TextClose(f), 0);
  ASSERT_EQ(PLAT_TextOpen(path.c_str(), "a", &f), 0);
  ASSERT_EQ(PLAT_TextWrite(f, "x\n", 2), 0);
  ASSERT_EQ(PLAT_TextClose(f), 0);
  EXPECT_EQ(kvtest::ReadFileBytes(path), "n=42\r\nx\r\n");
  // "rw" is not one of the accepted modes, so the open fails.
  EXPECT_EQ(PLAT_TextOpen(path.c_str(), "rw", &f), -1);
}

// Reading in chunks of every size: a CR LF that a chunk boundary splits is still one LF,
// and a CR that is not followed by LF stays.
TEST(TextFile, ChunkedReadsJoinSplitCrLf) {
  kvtest::TempDir dir;
  const std::string path = dir / "t.txt";
  // Only a CR directly before LF is removed: "\r\r\n" becomes "\r\n", "c\rd" keeps its CR, and the
  // CR at the very end stays.
  const std::string bytes = "a\r\nbb\r\n\r\r\nc\rd\r\r\n\r";
  const std::string expected = "a\nbb\n\r\nc\rd\r\n\r";
  kvtest::WriteFileBytes(path, bytes);
  // Sizes run from 1 to one past the file length, so every CR LF pair is split at least once and
  // one read is larger than the file.
  for (size_t chunk = 1; chunk <= bytes.size() + 1; ++chunk) {
    PLAT_TEXT_FILE* f = nullptr;
    ASSERT_EQ(PLAT_TextOpen(path.c_str(), "r", &f), 0);
    std::string got;
    std::vector<char> buf(chunk);
    size_t n = 0;
    // The guard ends the loop if the reader never reports a zero-byte read.
    for (int guard = 0; guard < 1000; ++guard) {
      ASSERT_EQ(PLAT_TextRead(f, buf.data(), buf.size(), &n), 0);
      if (n == 0) break;
      ASSERT_LE(n, chunk);
      got.append(buf.data(), n);
    }
    EXPECT_EQ(PLAT_TextClose(f), 0);
    EXPECT_EQ(got, expected) << "chunk " << chunk;
  }
}

TEST(TextFile, PureConversions) {
  // ToTextMode adds a CR before every LF, even one already after a CR, and FromTextMode removes
  // one CR from each CR LF, so "b\r\n" goes to "b\r\r\n" and back again.
  EXPECT_EQ(PLAT_ToTextMode("a\nb\r\n"), "a\r\nb\r\r\n");
  EXPECT_EQ(PLAT_FromTextMode("a\r\nb\r\r\nc\r"), "a\nb\r\nc\r");
}

}  // namespace
