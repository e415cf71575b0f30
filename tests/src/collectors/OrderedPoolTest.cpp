// The bounded pool of the collect operation: results handed on in item order on the
// calling thread, however the items finish; the held results bounded; a stop or a failure
// waits for the running items.
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/collectors/OrderedPool.h"

using namespace HLVN::KV9020::KVADMIN;
using namespace std::chrono_literals;

namespace {

// The result each item should give, so the emit side can check it got the result computed for that
// same index.
std::string Item(size_t index) { return "item " + std::to_string(index); }

}  // namespace

// Item 0 sleeps 5*24 = 120 ms and item 23 only 5 ms, so with 8 workers many later items are done
// before item 0, yet emit must still see 0..23 in order on the caller's thread.
TEST(OrderedPool, ResultsComeInItemOrderOnTheCallingThreadWhateverOrderTheyFinish) {
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<size_t> finished;
  std::vector<size_t> emitted;
  // Starts true and is cleared only if some fetch runs on the caller's thread.
  bool otherThread = true;
  // Later items finish first: each sleeps less than the one before.
  const bool ok = RunOrderedPool(
      24, 8, 1 << 20,
      [&](size_t, size_t index) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (24 - index)));
        if (std::this_thread::get_id() == caller) otherThread = false;
        std::lock_guard<std::mutex> lock(mutex);
        finished.push_back(index);
        return Item(index);
      },
      [&](size_t index, std::string* result) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(*result, Item(index));
        emitted.push_back(index);
        return true;
      });
  EXPECT_TRUE(ok);
  EXPECT_TRUE(otherThread) << "items run on the pool's threads";
  ASSERT_EQ(emitted.size(), 24u);
  for (size_t i = 0; i < emitted.size(); ++i) EXPECT_EQ(emitted[i], i);
  ASSERT_EQ(finished.size(), 24u);
  // finished holds the completion order, filled under the mutex; a first entry other than 0 shows
  // item 0 was overtaken.
  EXPECT_NE(finished.front(), 0u) << "the slow first item was overtaken";
}

TEST(OrderedPool, AsManyItemsRunAtOnceAsThereAreWorkersAndEachWorkerRunsOneAtATime) {
  // Fewer items than workers, as many, and more.
  for (const size_t count : {3u, 8u, 40u}) {
    std::atomic<int> running{0}, peak{0};
    // Items in progress per worker index; a count above zero on entry means one worker ran two
    // items at once.
    std::vector<std::atomic<int>> perWorker(8);
    std::atomic<bool> workerShared{false}, badWorker{false};
    std::atomic<size_t> emitted{0};
    ASSERT_TRUE(RunOrderedPool(
        count, 8, 1 << 20,
        [&](size_t worker, size_t index) {
          // With 3 items only workers 0..2 may be used, so the limit is min(8, count).
          if (worker >= std::min<size_t>(8, count)) {
            badWorker = true;
            return Item(index);
          }
          if (perWorker[worker]++ != 0) workerShared = true;
          const int now = ++running;
          // Lock-free maximum: a failed compare-exchange reloads p, and the loop ends once peak is
          // at least now.
          for (int p = peak; now > p && !peak.compare_exchange_weak(p, now);) {
          }
          // Keeps items overlapping long enough for the peak to rise above one.
          std::this_thread::sleep_for(30ms);
          --running;
          --perWorker[worker];
          return Item(index);
        },
        [&](size_t, std::string*) {
          ++emitted;
          return true;
        }))
        << count;
    EXPECT_EQ(emitted, count);
    EXPECT_FALSE(badWorker) << count;
    EXPECT_FALSE(workerShared) << count;
    EXPECT_LE(peak, static_cast<int>(std::min<size_t>(8, count))) << count;
    EXPECT_GE(peak, 2) << count << ": items ran one after another";
  }
}

TEST(OrderedPool, ResultsHeldForAnEarlierItemStayWithinTheBound) {
  // Item 0 is slow; the others finish at once and wait for it. With 100-byte results
  // (plus 64 bytes each for their keeping) and a bound of 1000 bytes, at most 7 can be held
  // before no new item starts, and the 3 other workers may each finish one more.
  std::atomic<size_t> fetched{0};
  size_t fetchedWhenFirstEmitted = 0;
  std::vector<size_t> emitted;
  ASSERT_TRUE(RunOrderedPool(
      100, 4, 1000,
      [&](size_t, size_t index) {
        if (index == 0) {
          const auto deadline = std::chrono::steady_clock::now() + 5s;
          while (fetched < 7 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
          std::this_thread::sleep_for(100ms);  // room for any overshoot to show
        }
        ++fetched;
        return std::string(100, 'x');
      },
      [&](size_t index, std::string* result) {
        // Item 0 counts itself in fetched before this emit, which is why the bounds are 1 + 7 at
        // least and 1 + 7 + 3 at most.
        if (index == 0) fetchedWhenFirstEmitted = fetched;
        EXPECT_EQ(result->size(), 100u);
        emitted.push_back(index);
        return true;
      }));
  EXPECT_GE(fetchedWhenFirstEmitted, 8u) << "later items ran while the first was slow";
  EXPECT_LE(fetchedWhenFirstEmitted, 1u + 7u + 3u);
  ASSERT_EQ(emitted.size(), 100u);
  for (size_t i = 0; i < emitted.size(); ++i) EXPECT_EQ(emitted[i], i);
}

TEST(OrderedPool, EmitFailingStopsTheRunAfterTheRunningItems) {
  std::atomic<int> running{0};
  std::atomic<size_t> fetched{0};
  std::vector<size_t> emitted;
  EXPECT_FALSE(RunOrderedPool(
      200, 4, 1 << 20,
      [&](size_t, size_t index) {
        ++running;
        std::this_thread::sleep_for(10ms);
        ++fetched;
        --running;
        return Item(index);
      },
      [&](size_t index, std::string*) {
        emitted.push_back(index);
        // Emit refuses at index 5, so 0..5 are emitted and the run returns false.
        return index < 5;
      }));
  EXPECT_EQ(running, 0) << "every worker was waited for";
  EXPECT_EQ(emitted, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
  // 200 items of 10 ms on 4 workers would all be fetched if starts went on after the refusal.
  EXPECT_LT(fetched, 200u) << "no item started after the stop";
}

TEST(OrderedPool, FetchThrowingReachesTheCallerAfterTheRunningItems) {
  std::atomic<int> running{0};
  std::vector<size_t> emitted;
  EXPECT_THROW(RunOrderedPool(
                   50, 4, 1 << 20,
                   [&](size_t, size_t index) {
                     ++running;
                     std::this_thread::sleep_for(5ms);
                     --running;
                     // Item 3's result never arrives, so at most items 0..2 can be emitted, in
                     // order.
                     if (index == 3) throw std::runtime_error("no memory");
                     return Item(index);
                   },
                   [&](size_t index, std::string*) {
                     emitted.push_back(index);
                     return true;
                   }),
               std::runtime_error);
  EXPECT_EQ(running, 0);
  ASSERT_LE(emitted.size(), 3u);
  for (size_t i = 0; i < emitted.size(); ++i) EXPECT_EQ(emitted[i], i);
}

TEST(OrderedPool, NoItemsNoCallsAndZeroWorkersMeansOne) {
  int calls = 0;
  EXPECT_TRUE(RunOrderedPool(
      0, 8, 1 << 20, [&](size_t, size_t) { ++calls; return std::string(); },
      [&](size_t, std::string*) { ++calls; return true; }));
  EXPECT_EQ(calls, 0);

  std::vector<size_t> emitted;
  // Zero workers still run every item, all on worker 0, and a bound of 0 does not stop the run.
  EXPECT_TRUE(RunOrderedPool(
      5, 0, 0, [&](size_t worker, size_t index) { EXPECT_EQ(worker, 0u); return Item(index); },
      [&](size_t index, std::string* result) {
        EXPECT_EQ(*result, Item(index));
        emitted.push_back(index);
        return true;
      }));
  EXPECT_EQ(emitted, (std::vector<size_t>{0, 1, 2, 3, 4}));
}
