// A bounded pool of threads whose results are handed on in the order of their items: the
// collect operation asks its cameras at once, and writes their entries in camera order.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace HLVN::KV9020::KVADMIN {

// Produces item `index`'s result on pool thread `worker` (0 to workers - 1); a worker runs
// one item at a time, so state kept per worker needs no lock.
using OrderedPoolFetch = std::function<std::string(size_t worker, size_t index)>;
// Takes item `index`'s result on the calling thread; false stops the run.
using OrderedPoolEmit = std::function<bool(size_t index, std::string* result)>;

// Runs fetch for the items 0 to count - 1 on min(workers, count) threads started for the
// call (items are started in index order), and hands each result to emit on the calling
// thread, in index order, as soon as it and every earlier one are done. A result finished
// ahead of an earlier item's is held until its turn, but no new item is started while the
// results held come to `heldBytes` or more (the earliest unfinished item is always running,
// so the run never stalls for good); so at most heldBytes plus the results in progress are
// kept. When no thread can be started, the items run one after another on the calling thread.
//
// When emit returns false, or fetch throws, no further item is started and the running
// ones are waited for; then the call returns false, or rethrows fetch's exception on the
// calling thread. Returns true when every result was emitted.
bool RunOrderedPool(size_t count, size_t workers, size_t heldBytes, const OrderedPoolFetch& fetch,
                    const OrderedPoolEmit& emit);

}  // namespace HLVN::KV9020::KVADMIN
