/*
 * Exercises the Bramble support layer on the real filesystem: copying files with their mode and
 * link handling, creating and recursively removing directories, the growable file-name list,
 * bounded string copy and format, and time formatting. Each test builds its files under a TempDir
 * and checks results with lstat and the test utilities, not with the code under test. The copy
 * test changes the process-wide umask and the time test changes TZ, and each puts the old setting
 * back before it ends.
 */
#include "support/Bramble.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "tests/common/TestUtil.h"

using namespace HLVN::KV9020::KVADMIN;
using kvtest::TempDir;

TEST(BrambleCopyFile, CopiesBytesAndReplacesExisting) {
  TempDir dir;
  // The 100000 bytes hold i*7 truncated to char, so the pattern repeats every 256 bytes and
  // includes zero bytes (at i = 0, 256, ...). The comparison therefore catches a copy that is not
  // byte-exact or that stops at a NUL.
  std::string big(100000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  struct Case {
    std::string content;
  } cases[] = {{""}, {"short"}, {big}};
  for (const Case& tc : cases) {
    kvtest::WriteFileBytes(dir / "src", tc.content);
    // The destination starts with 200000 bytes, more than any source, so a copy that wrote over it
    // without truncating would leave trailing 'x' bytes; the empty source checks truncation to
    // zero.
    kvtest::WriteFileBytes(dir / "dst", std::string(200000, 'x'));
    ASSERT_RC_OK(BRAMBLE_CopyFile((dir / "src").c_str(), (dir / "dst").c_str()));
    EXPECT_EQ(kvtest::ReadFileBytes(dir / "dst"), tc.content) << "size " << tc.content.size();
  }
}

// Uses lstat, so a symbolic link reports its own mode rather than its target's; returns 0 when the
// path is absent, which S_ISREG then rejects.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// What stands at the destination decides the copy's mode; a link there (or at the temporary
// name) is replaced, never written through; a failed copy leaves the destination as it was.
TEST(BrambleCopyFile, ReplacesTheDestinationWholeOrNotAtAll) {
  enum Before { kNothing, kFile0640, kLinkToOther, kStaleTempLink };
  struct Case {
    const char* what;
    Before before;
    const char* source;
    const char* destination;
    int32_t mode;  // -1: BRAMBLE_CopyFile
    int32_t rc;
    mode_t after;  // the copy's permission bits; 0 when the destination must be as before
  } cases[] = {
      {"new destination gets 0666 less the umask", kNothing, "src", "dst", -1, KV_OK, 0644},
      {"a replaced file's mode stays", kFile0640, "src", "dst", -1, KV_OK, 0640},
      {"a link is replaced by the file", kLinkToOther, "src", "dst", -1, KV_OK, 0644},
      {"a stale temporary link is removed, not followed", kStaleTempLink, "src", "dst", -1, KV_OK, 0644},
      {"a secret copy is owner-only over a readable file", kFile0640, "src", "dst", 0600, KV_OK, 0600},
      {"a secret copy is owner-only when new", kNothing, "src", "dst", 0600, KV_OK, 0600},
      {"source missing", kFile0640, "missing", "dst", -1, KV_E_FAIL, 0},
      {"source unreadable halfway (a folder)", kFile0640, "folder", "dst", -1, KV_E_FAIL, 0},
      {"destination folder missing", kNothing, "src", "no/dst", -1, KV_E_FAIL, 0},
  };
  // A umask of 022 fixes the mode of a newly created plain copy: 0666 & ~022 = 0644, as the first,
  // third and fourth cases expect. The old mask is restored after the loop.
  const mode_t oldMask = umask(022);
  for (const Case& tc : cases) {
    // Each case gets a fresh folder with a subfolder named folder, a 70000-byte src and the 0640
    // file other, so nothing is left over from the previous case.
    TempDir dir;
    kvtest::MakeDirs(dir / "folder");
    kvtest::WriteFileBytes(dir / "src", std::string(70000, 's'));
    kvtest::WriteFileBytes(dir / "other", "other");
    chmod((dir / "other").c_str(), 0640);
    const std::string dst = dir / tc.destination;
    if (tc.before == kFile0640) {
      kvtest::WriteFileBytes(dst, "old");
      chmod(dst.c_str(), 0640);
    }
    if (tc.before == kLinkToOther) {
      ASSERT_EQ(symlink((dir / "other").c_str(), dst.c_str()), 0);
    }
    if (tc.before == kStaleTempLink) {
      // The stale link sits at the destination name plus .kvnew and points at other. Following it
      // would overwrite other, which the checks after the call would catch.
      ASSERT_EQ(symlink((dir / "other").c_str(), (dst + ".kvnew").c_str()), 0);
    }

    const int32_t rc = tc.mode < 0 ? BRAMBLE_CopyFile((dir / tc.source).c_str(), dst.c_str())
                                   : BRAMBLE_CopyFileWithMode((dir / tc.source).c_str(), dst.c_str(), tc.mode);
    EXPECT_RC(rc, tc.rc) << tc.what;
    // There are three outcomes. A success must be a regular file with the listed permission bits
    // and the full source content. A failure over the 0640 file must leave "old" at 0640. Any
    // other failure must leave nothing at the destination.
    if (tc.after != 0) {
      EXPECT_TRUE(S_ISREG(ModeOf(dst))) << tc.what;
      EXPECT_EQ(ModeOf(dst) & 07777, tc.after) << tc.what;
      EXPECT_EQ(kvtest::ReadFileBytes(dst), std::string(70000, 's')) << tc.what;
    } else if (tc.before == kFile0640) {
      EXPECT_EQ(ModeOf(dst) & 07777, 0640u) << tc.what;
      EXPECT_EQ(kvtest::ReadFileBytes(dst), "old") << tc.what;
    } else {
      EXPECT_FALSE(kvtest::FileExists(dst)) << tc.what;
    }
    // Whether the case succeeded or failed, other must keep its content and mode and no .kvnew
    // file may remain, so links were never written through.
    EXPECT_EQ(kvtest::ReadFileBytes(dir / "other"), "other") << tc.what;
    EXPECT_EQ(ModeOf(dir / "other") & 07777, 0640u) << tc.what;
    EXPECT_FALSE(kvtest::FileExists(dst + ".kvnew")) << tc.what;
  }
  umask(oldMask);
  TempDir dir;
  kvtest::WriteFileBytes(dir / "src", "s");
  // With the umask restored, a negative mode passed directly to BRAMBLE_CopyFileWithMode is
  // refused as an invalid argument, not treated like a plain copy.
  EXPECT_RC(BRAMBLE_CopyFileWithMode((dir / "src").c_str(), (dir / "dst").c_str(), -1), KV_E_INVALID_ARG);
}

TEST(BrambleDirs, CreateRemoveAndErrors) {
  TempDir dir;
  EXPECT_RC(BRAMBLE_RemoveFile(""), KV_E_INVALID_ARG);
  ASSERT_RC_OK(BRAMBLE_CreateDir((dir / "a").c_str()));
  // Creating an existing directory fails with BRAMBLE_E_DIR, and so does creating x/y when x is
  // missing: creation makes no intermediate folders.
  EXPECT_RC(BRAMBLE_CreateDir((dir / "a").c_str()), BRAMBLE_E_DIR);
  EXPECT_RC(BRAMBLE_CreateDir((dir / "x/y").c_str()), BRAMBLE_E_DIR);
  EXPECT_RC(BRAMBLE_RemoveDir((dir / "missing").c_str()), BRAMBLE_E_DIR_MISSING);

  // A tree with read-only files and a link to a folder outside, which must survive.
  kvtest::MakeDirs(dir / "a/b/c");
  kvtest::MakeDirs(dir / "outside");
  kvtest::WriteFileBytes(dir / "outside/keep", "k");
  kvtest::WriteFileBytes(dir / "a/b/c/ro", "r");
  // The read-only file shows that removal deletes files it cannot write. The link to outside shows
  // that removal unlinks a link rather than descending into it, so outside/keep must survive.
  chmod((dir / "a/b/c/ro").c_str(), 0444);
  kvtest::WriteFileBytes(dir / "a/f", "f");
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "a/link").c_str()), 0);
  ASSERT_RC_OK(BRAMBLE_RemoveDir((dir / "a").c_str()));
  EXPECT_FALSE(kvtest::FileExists(dir / "a"));
  EXPECT_TRUE(kvtest::FileExists(dir / "outside/keep"));

  // A link standing where the directory should be is removed, its target left alone.
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "linked").c_str()), 0);
  ASSERT_RC_OK(BRAMBLE_RemoveDir((dir / "linked").c_str()));
  EXPECT_FALSE(kvtest::FileExists(dir / "linked"));
  EXPECT_TRUE(kvtest::FileExists(dir / "outside/keep"));

  // Making a folder where a link stands (to a folder, dangling, given with a trailing
  // separator) replaces the link; nothing is made where it points.
  for (const std::string& target : {dir / "outside", dir / "nowhere"}) {
    for (const char* suffix : {"", "/"}) {
      ASSERT_EQ(symlink(target.c_str(), (dir / "made").c_str()), 0);
      ASSERT_RC_OK(BRAMBLE_CreateDir((dir / "made" + suffix).c_str())) << target << suffix;
      struct stat st {};
      ASSERT_EQ(lstat((dir / "made").c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << target << suffix;
      // The folder made in place of the link is owner-only, 0700.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      // nowhere must still be absent after the dangling-link cases, so creation did not follow the
      // link to make its target.
      EXPECT_FALSE(kvtest::FileExists(dir / "nowhere"));
      // The real folder is removed so that the next iteration can put a new link at made.
      ASSERT_EQ(rmdir((dir / "made").c_str()), 0);
    }
  }
  EXPECT_TRUE(kvtest::FileExists(dir / "outside/keep"));
}

TEST(BrambleFileList, ListsOneLevelAndGrows) {
  TempDir dir;
  BRAMBLE_FILE_LIST list;
  ASSERT_RC_OK(BRAMBLE_InitFileList(&list));
  // A new list has room for 10 names, and listing a missing folder succeeds with no entries rather
  // than failing.
  EXPECT_EQ(list.nCapacity, 10);
  ASSERT_RC_OK(BRAMBLE_GetFileList((dir / "missing").c_str(), &list));
  EXPECT_EQ(list.nCount, 0);

  std::set<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    std::string name = "f" + std::to_string(i);
    kvtest::WriteFileBytes(dir / name, "x");
    expected.insert(name);
  }
  kvtest::MakeDirs(dir / "sub/deeper");
  expected.insert("sub");
  // With or without a trailing separator, the listing must give the same 11 names: the ten files
  // plus sub, but not sub/deeper. Eleven entries overflow the first 10 slots, and the capacity is
  // expected to double to 20.
  for (const std::string& path : {dir.path(), dir.path() + "/"}) {
    // Freeing and reinitializing before each pass starts the list empty, so the second pass does
    // not add to the first.
    BRAMBLE_FreeFileList(&list);
    ASSERT_RC_OK(BRAMBLE_InitFileList(&list));
    ASSERT_RC_OK(BRAMBLE_GetFileList(path.c_str(), &list)) << path;
    EXPECT_EQ(list.nCount, 11) << path;
    EXPECT_EQ(list.nCapacity, 20) << path;
    std::set<std::string> got;
    for (int i = 0; i < list.nCount; ++i) got.insert(list.pSlots[i]);
    EXPECT_EQ(got, expected) << path;
  }

  // Taking entries off the end keeps the rest in order and shrinks the storage.
  std::vector<std::string> before;
  for (int i = 0; i < list.nCount; ++i) before.push_back(list.pSlots[i]);
  char name[BRAMBLE_FILE_NAME_SIZE];
  // Each pop must return the current last name, which is before[nCount] once the count has
  // dropped, so the names come back in reverse order. After going from 11 entries to 1, the
  // capacity must be at most 5, so storage shrinks as entries leave.
  while (list.nCount > 1) {
    ASSERT_RC_OK(BRAMBLE_PopFileList(&list, name));
    EXPECT_EQ(name, before[list.nCount]);
  }
  EXPECT_EQ(std::string(list.pSlots[0]), before[0]);
  EXPECT_LE(list.nCapacity, 5);
  BRAMBLE_FreeFileList(&list);
}

TEST(BrambleStrings, SafeCopyAndFormatAlwaysTerminate) {
  char buf[5];
  BRAMBLE_SafeCopy(buf, "abcdefgh", sizeof buf);
  EXPECT_STREQ(buf, "abcd");
  // The 5-byte buffer holds 4 characters plus the terminator. SafeFormat returns 6, the full
  // length of 123456, while the buffer keeps the truncated 1234.
  EXPECT_EQ(BRAMBLE_SafeFormat(buf, sizeof buf, "%d", 123456), 6);
  EXPECT_STREQ(buf, "1234");
}

TEST(BrambleTime, FormatsEpochAndLocalTimeIsNearNow) {
  char text[30];
  ASSERT_RC_OK(BRAMBLE_FormatTime(0, text));
  EXPECT_STREQ(text, "1970-01-01 00:00:00");
  ASSERT_RC_OK(BRAMBLE_FormatTime(951782400 + 3661, text));  // leap day 2000, 01:01:01
  EXPECT_STREQ(text, "2000-02-29 01:01:01");
  setenv("TZ", "UTC-2", 1);  // two hours ahead of UTC
  tzset();
  int64_t local = 0;
  ASSERT_RC_OK(BRAMBLE_GetLocalTime(&local));
  // A result near 7200 seconds means BRAMBLE_GetLocalTime gives epoch seconds shifted by the zone
  // offset, not plain UTC seconds. The 5 seconds of slack covers the time between the two calls.
  EXPECT_NEAR(static_cast<double>(local - time(nullptr)), 7200.0, 5.0);
  // Unsetting TZ and calling tzset again restores the default zone for the tests that follow.
  unsetenv("TZ");
  tzset();
}
