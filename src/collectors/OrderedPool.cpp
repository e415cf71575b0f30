#include "src/collectors/OrderedPool.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace HLVN::KV9020::KVADMIN {

namespace {

// What a held result costs beyond its text: its node and string header, so that even
// empty results count against the bound.
constexpr size_t kHeldOverhead = 64;

size_t HeldCost(const std::string& result) { return result.size() + kHeldOverhead; }

struct PoolState {
  std::mutex mutex;
  std::condition_variable ready;  // the calling thread: a result is done, or a fetch failed
  std::condition_variable room;   // the workers: a result was taken, or the run stops
  size_t count = 0;
  size_t heldLimit = 0;
  size_t next = 0;  // the next item to start
  size_t held = 0;  // cost of the results done and not yet taken
  bool stop = false;
  std::exception_ptr error;
  std::map<size_t, std::string> done;
};

void Work(PoolState& s, size_t worker, const OrderedPoolFetch& fetch) {
  for (;;) {
    size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      s.room.wait(lock, [&s] { return s.stop || s.next >= s.count || s.held < s.heldLimit; });
      if (s.stop || s.next >= s.count) return;
      index = s.next++;
    }
    try {
      std::string result = fetch(worker, index);
      std::lock_guard<std::mutex> lock(s.mutex);
      s.done.emplace(index, std::move(result));
      s.held += HeldCost(s.done[index]);
    } catch (...) {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (!s.error) s.error = std::current_exception();
      s.stop = true;
      s.room.notify_all();
      s.ready.notify_all();
      return;
    }
    s.ready.notify_all();
  }
}

// Stops the workers and waits for them, however the calling thread leaves.
class PoolThreads {
 public:
  explicit PoolThreads(PoolState& state) : m_state(state) {}
  ~PoolThreads() {
    {
      std::lock_guard<std::mutex> lock(m_state.mutex);
      m_state.stop = true;
    }
    m_state.room.notify_all();
    for (std::thread& t : m_threads) t.join();
  }
  PoolThreads(const PoolThreads&) = delete;
  PoolThreads& operator=(const PoolThreads&) = delete;

  // Starts up to `n` workers; returns how many run.
  size_t Start(size_t n, const OrderedPoolFetch& fetch) {
    m_threads.reserve(n);
    for (size_t w = 0; w < n; ++w) {
      try {
        m_threads.emplace_back(Work, std::ref(m_state), w, std::cref(fetch));
      } catch (const std::system_error&) {
        break;  // the threads already started do the work
      }
    }
    return m_threads.size();
  }

 private:
  PoolState& m_state;
  std::vector<std::thread> m_threads;
};

bool RunOnCallingThread(size_t count, const OrderedPoolFetch& fetch, const OrderedPoolEmit& emit) {
  for (size_t i = 0; i < count; ++i) {
    std::string result = fetch(0, i);
    if (!emit(i, &result)) return false;
  }
  return true;
}

}  // namespace

bool RunOrderedPool(size_t count, size_t workers, size_t heldBytes, const OrderedPoolFetch& fetch,
                    const OrderedPoolEmit& emit) {
  if (count == 0) return true;
  PoolState s;
  s.count = count;
  s.heldLimit = heldBytes > 0 ? heldBytes : 1;  // 0 would never let an item start
  bool completed = true;
  {
    PoolThreads threads(s);
    if (threads.Start(std::min(std::max<size_t>(workers, 1), count), fetch) == 0)
      return RunOnCallingThread(count, fetch, emit);
    for (size_t next = 0; next < count; ++next) {
      std::string result;
      {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.ready.wait(lock, [&s, next] { return s.error || s.done.count(next) != 0; });
        if (s.error) break;
        auto it = s.done.find(next);
        result = std::move(it->second);
        s.held -= HeldCost(result);
        s.done.erase(it);
      }
      s.room.notify_all();
      if (!emit(next, &result)) {
        completed = false;
        break;
      }
    }
  }  // the workers are stopped and joined here
  if (s.error) std::rethrow_exception(s.error);
  return completed;
}

}  // namespace HLVN::KV9020::KVADMIN
