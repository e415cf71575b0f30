#include "src/archive/ParallelDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "support/Bramble.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

// The deflate window: the most a block can refer back into the one before it.
constexpr size_t kWindow = 32 * 1024;
// A sync flush may end a block with an empty stored block (5 bytes) beyond deflateBound.
constexpr size_t kFlushMargin = 16;

}  // namespace

struct CParallelDeflate::Block {
  unsigned char* input = nullptr;  // kWindow bytes of dictionary, then up to a block of data
  unsigned char* output = nullptr;
  bool hasDictionary = false;
  bool final = false;
  bool done = false;
  size_t size = 0;  // data bytes
  size_t outputSize = 0;
  uint32_t crc = 0;
  int32_t rc = 0;
};

struct CParallelDeflate::Streams {
  std::vector<z_stream> streams;  // never resized once the streams are set up: zlib keeps their address
  std::vector<bool> ready;
};

CParallelDeflate::CParallelDeflate(int level, unsigned threads, size_t blockSize)
    : m_nLevel(level), m_nWanted(std::max(1u, threads)), m_nBlockSize(std::max(blockSize, kWindow)) {}

CParallelDeflate::~CParallelDeflate() { Stop(); }

int32_t CParallelDeflate::Start() {
  Stop();
  m_pStreams.reset(new (std::nothrow) Streams);
  if (!m_pStreams) return PARALLEL_DEFLATE_E_SETUP;
  m_pStreams->streams.resize(m_nWanted);
  m_pStreams->ready.assign(m_nWanted, false);
  for (unsigned i = 0; i < m_nWanted; ++i) {
    z_stream& s = m_pStreams->streams[i];
    memset(&s, 0, sizeof s);
    if (deflateInit2(&s, m_nLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      Stop();
      return PARALLEL_DEFLATE_E_SETUP;
    }
    m_pStreams->ready[i] = true;
  }
  m_nOutputCapacity = deflateBound(&m_pStreams->streams[0], static_cast<uLong>(m_nBlockSize)) + kFlushMargin;
  // Enough blocks to keep every thread busy while one is filled and the oldest waits to be written.
  m_vecBlocks.resize(m_nWanted + 2);
  for (size_t i = 0; i < m_vecBlocks.size(); ++i) {
    Block& b = m_vecBlocks[i];
    b.input = static_cast<unsigned char*>(BRAMBLE_AllocateMemory(kWindow + m_nBlockSize));
    b.output = static_cast<unsigned char*>(BRAMBLE_AllocateMemory(m_nOutputCapacity));
    if (!b.input || !b.output) {
      Stop();
      return PARALLEL_DEFLATE_E_SETUP;
    }
  }
  m_vecFree.reserve(m_vecBlocks.size());
  for (size_t i = 0; i < m_vecBlocks.size(); ++i) m_vecFree.push_back(i);
  m_bStopping = false;
  for (unsigned i = 0; i < m_nWanted; ++i) {
    try {
      m_vecThreads.emplace_back(&CParallelDeflate::Work, this, static_cast<size_t>(i));
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for still deflate
    }
  }
  if (m_vecThreads.empty()) {
    Stop();
    return PARALLEL_DEFLATE_E_SETUP;
  }
  return 0;
}

void CParallelDeflate::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_bStopping = true;
  }
  m_cvWork.notify_all();
  for (std::thread& t : m_vecThreads) t.join();
  m_vecThreads.clear();
  if (m_pStreams) {
    for (size_t i = 0; i < m_pStreams->streams.size(); ++i)
      if (m_pStreams->ready[i]) deflateEnd(&m_pStreams->streams[i]);
    m_pStreams.reset();
  }
  for (Block& b : m_vecBlocks) {
    BRAMBLE_FreeMemory(b.input);
    BRAMBLE_FreeMemory(b.output);
  }
  m_vecBlocks.clear();
  m_vecFree.clear();
  m_dqInFlight.clear();
  m_dqQueued.clear();
}

void CParallelDeflate::Work(size_t worker) {
  for (;;) {
    size_t index = 0;
    {
      std::unique_lock<std::mutex> lock(m_mtx);
      m_cvWork.wait(lock, [this] { return m_bStopping || !m_dqQueued.empty(); });
      if (m_bStopping) return;
      index = m_dqQueued.front();
      m_dqQueued.pop_front();
    }
    Block& b = m_vecBlocks[index];
    b.rc = Deflate(worker, &b);
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      b.done = true;
    }
    m_cvDone.notify_one();
  }
}

int32_t CParallelDeflate::Deflate(size_t worker, Block* b) {
  z_stream& s = m_pStreams->streams[worker];
  if (deflateReset(&s) != Z_OK) return PARALLEL_DEFLATE_E_DEFLATE;
  if (b->hasDictionary && deflateSetDictionary(&s, b->input, static_cast<uInt>(kWindow)) != Z_OK)
    return PARALLEL_DEFLATE_E_DEFLATE;
  unsigned char* data = b->input + kWindow;
  s.next_in = data;
  s.avail_in = static_cast<uInt>(b->size);
  s.next_out = b->output;
  s.avail_out = static_cast<uInt>(m_nOutputCapacity);
  // A sync flush ends the block on a byte boundary without the last-block mark, so the next
  // block's output can follow it directly; the final block finishes the stream.
  const int rc = deflate(&s, b->final ? Z_FINISH : Z_SYNC_FLUSH);
  const bool complete = b->final ? rc == Z_STREAM_END : rc == Z_OK && s.avail_in == 0 && s.avail_out > 0;
  if (!complete) return PARALLEL_DEFLATE_E_DEFLATE;
  b->outputSize = m_nOutputCapacity - s.avail_out;
  b->crc = static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(b->size)));
  return 0;
}

int32_t CParallelDeflate::WriteOldest(bool wait, const Writer& write, bool* wrote) {
  *wrote = false;
  if (m_dqInFlight.empty()) return 0;
  const size_t index = m_dqInFlight.front();
  Block& b = m_vecBlocks[index];
  {
    std::unique_lock<std::mutex> lock(m_mtx);
    if (!b.done && !wait) return 0;
    m_cvDone.wait(lock, [&b] { return b.done; });
  }
  if (b.rc != 0) return b.rc;
  if (const int32_t rc = write(b.output, b.outputSize)) return rc;
  m_nCrc = static_cast<uint32_t>(crc32_combine(m_nCrc, b.crc, static_cast<z_off_t>(b.size)));
  m_dqInFlight.pop_front();
  m_vecFree.push_back(index);
  *wrote = true;
  return 0;
}

int32_t CParallelDeflate::Run(const Reader& read, const Writer& write, uint64_t* inputSize, uint32_t* crc) {
  *inputSize = 0;
  *crc = 0;
  if (m_vecThreads.empty()) return PARALLEL_DEFLATE_E_SETUP;
  m_nCrc = static_cast<uint32_t>(crc32(0L, nullptr, 0));
  uint64_t total = 0;
  bool end = false;
  int32_t rc = 0;
  const Block* previous = nullptr;
  while (rc == 0 && !end) {
    // Write what is finished first, so that output keeps pace and blocks come free.
    for (bool wrote = true; rc == 0 && wrote;) rc = WriteOldest(false, write, &wrote);
    while (rc == 0 && m_vecFree.empty()) {
      bool wrote = false;
      rc = WriteOldest(true, write, &wrote);
    }
    if (rc != 0) break;
    const size_t index = m_vecFree.back();
    m_vecFree.pop_back();
    Block& b = m_vecBlocks[index];
    // The dictionary: the last window of the block before, which is full (only the last block
    // is short) and at least a window long. It may be this very block, written and come free:
    // threads only read a block's input, so the copy is safe while it is deflated.
    if (previous) memmove(b.input, previous->input + previous->size, kWindow);
    size_t got = 0;
    rc = read(b.input + kWindow, m_nBlockSize, &got, &end);
    if (rc != 0) {
      m_vecFree.push_back(index);
      break;
    }
    end = end || got < m_nBlockSize;
    b.size = got;
    b.final = end;
    b.hasDictionary = previous != nullptr;
    previous = &b;
    b.done = false;
    b.rc = 0;
    total += got;
    m_dqInFlight.push_back(index);
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      m_dqQueued.push_back(index);
    }
    m_cvWork.notify_one();
  }
  while (rc == 0 && !m_dqInFlight.empty()) {
    bool wrote = false;
    rc = WriteOldest(true, write, &wrote);
  }
  if (rc != 0) {
    // Blocks still queued are dropped; those being deflated finish before Stop returns.
    std::lock_guard<std::mutex> lock(m_mtx);
    m_dqQueued.clear();
    return rc;
  }
  *inputSize = total;
  *crc = m_nCrc;
  return 0;
}

}  // namespace HLVN::KV9020::KVADMIN
