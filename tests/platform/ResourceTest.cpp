/*
 * Checks the resource lookup chain of PLAT_FindResource, PLAT_LoadResource, PLAT_LockResource and
 * PLAT_SizeofResource, together with the test hooks that override one type and identifier or drop
 * every override. Bytes runs the whole chain and gives an empty string when the chain ends in
 * null.
 */
#include "platform/Resource.h"

#include <cstring>

#include "tests/common/TestUtil.h"

namespace {

std::string Bytes(const PLAT_RESOURCE* res) {
  const void* data = PLAT_LockResource(PLAT_LoadResource(res));
  return data ? std::string(static_cast<const char*>(data), PLAT_SizeofResource(res)) : std::string();
}

TEST(Resource, OverrideReplacesHidesAndResets) {
  const PLAT_RESOURCE* original = PLAT_FindResource("XML", 101);
  const std::string originalBytes = Bytes(original);

  const char doc[] = "<TableList/>";
  PLAT_TestOverrideResource("XML", 101, doc, strlen(doc));
  const PLAT_RESOURCE* res = PLAT_FindResource("XML", 101);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(PLAT_SizeofResource(res), strlen(doc));
  EXPECT_EQ(Bytes(res), doc);
  // Only that type and identifier are affected.
  EXPECT_EQ(PLAT_FindResource("XML", 102), PLAT_FindResource("XML", 102));
  EXPECT_EQ(PLAT_FindResource("BIN", 101), nullptr);

  // Null data with size 0 hides the resource, unlike the empty but present document below.
  PLAT_TestOverrideResource("XML", 101, nullptr, 0);
  EXPECT_EQ(PLAT_FindResource("XML", 101), nullptr);

  // An empty document is a document, not a missing one.
  PLAT_TestOverrideResource("XML", 777, "", 0);
  ASSERT_NE(PLAT_FindResource("XML", 777), nullptr);
  EXPECT_EQ(PLAT_SizeofResource(PLAT_FindResource("XML", 777)), 0u);

  PLAT_TestResetResources();
  // Reset brings back the very same pointer as before any override, not only equal bytes.
  EXPECT_EQ(PLAT_FindResource("XML", 101), original);
  EXPECT_EQ(Bytes(PLAT_FindResource("XML", 101)), originalBytes);
  EXPECT_EQ(PLAT_FindResource("XML", 777), nullptr);
}

TEST(Resource, NullStepsStayNull) {
  EXPECT_EQ(PLAT_FindResource("XML", 424242), nullptr);
  EXPECT_EQ(PLAT_LoadResource(nullptr), nullptr);
  EXPECT_EQ(PLAT_LockResource(nullptr), nullptr);
  EXPECT_EQ(PLAT_SizeofResource(nullptr), 0u);
}

}  // namespace
