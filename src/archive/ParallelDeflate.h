// Deflating one large input on several threads into a single raw deflate stream, the kind
// a ZIP entry holds. The input is cut into blocks; each is deflated on its own with the
// last 32 KiB before it as the dictionary (so the ratio stays close to one stream's), the
// non-final blocks ending on a byte boundary without the last-block mark, so that the
// blocks laid end to end are one ordinary stream. Input is read and output written in
// order on the calling thread; at most threads + 2 blocks are held at a time.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace HLVN::KV9020::KVADMIN {

enum : int32_t {
  PARALLEL_DEFLATE_E_SETUP = -2,    // Start: buffers, compressor state or threads cannot be had
  PARALLEL_DEFLATE_E_DEFLATE = -3,  // Run: the compressor failed
};

class CParallelDeflate {
 public:
  // Fills `buffer` with up to `capacity` bytes: *got less than `capacity` only at the end of
  // the input; *end true when nothing follows. Returns 0 or the caller's own nonzero code.
  using Reader = std::function<int32_t(unsigned char* buffer, size_t capacity, size_t* got, bool* end)>;
  // Takes the next piece of the stream. Returns 0 or the caller's own nonzero code.
  using Writer = std::function<int32_t(const unsigned char* data, size_t size)>;

  // `level`: zlib's 1-9; `threads`: deflating threads (at least 1); `blockSize`: input bytes
  // per block, at least the deflate window (32 KiB), to which smaller sizes are raised.
  CParallelDeflate(int level, unsigned threads, size_t blockSize);
  ~CParallelDeflate();
  CParallelDeflate(const CParallelDeflate&) = delete;
  CParallelDeflate& operator=(const CParallelDeflate&) = delete;

  // Takes the buffers and starts the threads (as many as can be started). Returns 0, or
  // PARALLEL_DEFLATE_E_SETUP with nothing held; nothing has been read either way.
  [[nodiscard]] int32_t Start();
  // Deflates everything `read` gives into one complete raw deflate stream handed to `write`.
  // Sets the input's size and CRC-32. Returns 0, PARALLEL_DEFLATE_E_DEFLATE, or the
  // reader's or writer's code (the stream is then incomplete). Once per Start.
  [[nodiscard]] int32_t Run(const Reader& read, const Writer& write, uint64_t* inputSize, uint32_t* crc);
  // Stops the threads and gives back the buffers; also done by the destructor.
  void Stop();

 private:
  struct Block;
  struct Streams;

  void Work(size_t worker);
  [[nodiscard]] int32_t Deflate(size_t worker, Block* block);
  // Writes the oldest block in flight, waiting for it when `wait`. Returns 0 with *wrote.
  [[nodiscard]] int32_t WriteOldest(bool wait, const Writer& write, bool* wrote);

  int m_nLevel;
  unsigned m_nWanted;
  size_t m_nBlockSize;
  size_t m_nOutputCapacity = 0;
  std::vector<Block> m_vecBlocks;
  std::unique_ptr<Streams> m_pStreams;
  std::vector<std::thread> m_vecThreads;
  std::vector<size_t> m_vecFree;   // blocks free to fill
  std::deque<size_t> m_dqInFlight;  // blocks handed out, oldest first: written in this order
  std::deque<size_t> m_dqQueued;    // blocks waiting for a thread
  std::mutex m_mtx;
  std::condition_variable m_cvWork;
  std::condition_variable m_cvDone;
  bool m_bStopping = false;
  uint32_t m_nCrc = 0;  // of the input written so far
};

}  // namespace HLVN::KV9020::KVADMIN
