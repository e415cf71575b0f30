#include "platform/Interrupt.h"

#include <signal.h>

#include "platform/Process.h"
#include "tests/common/TestUtil.h"

namespace {

// Signals are noted, not obeyed: the process is still here after each one, and the first
// is the one reported. Started programs get the default actions back.
TEST(Interrupt, SignalsAreNotedNotObeyed) {
  EXPECT_EQ(PLAT_InterruptRequested(), 0);
  PLAT_InterruptWatchStart();
  EXPECT_EQ(PLAT_InterruptRequested(), 0);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(PLAT_InterruptRequested(), SIGTERM);
  // A second request while the run rolls back.
  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_EQ(raise(SIGHUP), 0);
  ASSERT_EQ(raise(SIGPIPE), 0);
  EXPECT_EQ(PLAT_InterruptRequested(), SIGTERM);

  // An ignored signal stays ignored through exec unless it is reset for the child.
  int32_t status = -1;
  for (int sig : {SIGPIPE, SIGTERM, SIGINT}) {
    ASSERT_EQ(PLAT_SpawnProgram({"/bin/sh", "-c", "kill -" + std::to_string(sig) + " $$"}, PLAT_REDIRECTS{}, &status),
              PLAT_SPAWN_OK);
    EXPECT_EQ(status, 128 + sig) << sig;
  }
}

}  // namespace
