// One station database cluster for a whole end-to-end test program.
#pragma once
#include <gtest/gtest.h>

#include "tests/common/StationDb.h"

namespace kvtest {

class StationDbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(s_db.Start(&error)) << error;
  }
  void TearDown() override { s_db.Stop(); }
  static StationDb& Db() { return s_db; }

 private:
  static inline StationDb s_db;
};

}  // namespace kvtest
