#include "gds/boundary_runs.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/large_blocks.h"
#include "base/parallel.h"
#include "base/platform.h"
#include "gds/gds_point_arena.h"
#include "gds/gds_records.h"
#include "gds/gds_transform.h"
#include "gds/plain_boundary.h"

namespace vorlen {

namespace {

// A run is handed out in pieces of about this many bytes: enough that a piece costs
// little to hand out, few enough that they share out evenly.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;
// Shorter runs are left to the reader, which takes them one boundary at a time.
constexpr std::size_t kMinRunBytes = std::size_t{2} << 10;
// A thread's window onto the stream holds a piece and the longest boundary after it, or
// two of the longest boundaries; small, as every thread has one.
constexpr std::size_t kWindowBytes = 2 * kMaxPlainBoundary + (std::size_t{4} << 10);
static_assert(kWindowBytes >= kPieceBytes + kMaxPlainBoundary);

// Runs work(i, state) for every i in [0, count): the tasks are taken in order by as
// many threads as there are, each with a State of its own.
template <typename State, typename Work>
void ShareOut(std::size_t count, Work&& work) {
  std::atomic<std::size_t> next{0};
  const auto threads = std::min<std::int64_t>(ThreadCount(), static_cast<std::int64_t>(count));
  ParallelFor(0, threads, [&](std::int64_t) {
    State state;
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) work(i, state);
  });
}

// The bytes of the stream seen through a buffer, or in place when the source holds them.
class StreamWindow {
 public:
  explicit StreamWindow(const GdsByteSource& source)
      : source_(source), whole_(source.Whole()), length_(source.Length()) {}

  // The bytes from `offset` (at most the stream's length) on: at least `want` of them, or
  // all up to the end of the stream. A refill reads `ahead` bytes (at least `want`, at
  // most kWindowBytes) or up to the end. False when the source cannot read them, or
  // when more is wanted than the window holds.
  bool At(std::size_t offset, std::size_t want, std::size_t ahead,
          std::span<const unsigned char>& bytes) {
    if (!whole_.empty()) {
      bytes = whole_.subspan(offset);
      return true;
    }
    want = std::min(want, length_ - offset);
    if (want > kWindowBytes) return false;
    ahead = std::min(ahead, kWindowBytes);
    if (offset >= begin_ && offset + want <= end_) {
      bytes = {buffer_.get() + (offset - begin_), end_ - offset};
      return true;
    }
    if (!buffer_) buffer_.reset(new unsigned char[kWindowBytes]);
    const std::size_t until = offset + std::min(std::max(want, ahead), length_ - offset);
    // What the buffer holds from `offset` on moves to its front instead of being read again.
    std::size_t kept = 0;
    if (offset >= begin_ && offset < end_) {
      kept = end_ - offset;
      std::memmove(buffer_.get(), buffer_.get() + (offset - begin_), kept);
    }
    begin_ = end_ = 0;
    if (!source_.ReadAt(offset + kept, buffer_.get() + kept, until - offset - kept)) return false;
    begin_ = offset;
    end_ = until;
    bytes = {buffer_.get(), end_ - offset};
    return true;
  }

 private:
  const GdsByteSource& source_;
  std::span<const unsigned char> whole_;
  std::size_t length_;
  std::unique_ptr<unsigned char[]> buffer_;  // not zeroed: only bytes read are looked at
  std::size_t begin_ = 0, end_ = 0;          // stream offsets of the buffered bytes
};

// Where in [from, to) a plain boundary followed by another one starts (two, so that a
// point list that happens to look like one is passed over), or `to` when none does.
std::size_t FindStart(StreamWindow& window, std::size_t from, std::size_t to) {
  std::size_t pos = from;
  while (pos < to) {
    std::span<const unsigned char> bytes;
    if (!window.At(pos, 4, kWindowBytes, bytes) || bytes.size() < 4) return to;
    // BOUNDARY's header: length 4, record type 8, no data.
    const std::size_t limit = std::min(bytes.size() - 3, to - pos);
    std::size_t i = 0;
    while (i < limit &&
           !(bytes[i] == 0 && bytes[i + 1] == 4 && bytes[i + 2] == 8 && bytes[i + 3] == 0))
      ++i;
    if (i == limit) {
      pos += limit;
      continue;
    }
    const std::size_t at = pos + i;
    std::span<const unsigned char> here;
    if (!window.At(at, 2 * kMaxPlainBoundary, kWindowBytes, here)) return to;
    if (const std::size_t first = PlainBoundaryLength(here);
        first != 0 && PlainBoundaryLength(here.subspan(first)) != 0)
      return at;
    pos = at + 1;
  }
  return to;
}

// The runs of the chunk [from, to): from the first place a plain boundary starts, the
// records are walked to the first record boundary at or after `to`.
void ScanChunk(StreamWindow& window, std::size_t from, std::size_t to,
               std::vector<BoundaryRun>& runs) {
  std::size_t pos = from == 0 ? 0 : FindStart(window, from, to);
  BoundaryRun run{pos, pos, 0};
  auto close = [&] {
    if (run.end - run.begin >= kMinRunBytes) runs.push_back(run);
    run = {pos, pos, 0};
  };
  while (pos < to) {
    std::span<const unsigned char> bytes;
    if (!window.At(pos, kMaxPlainBoundary, kWindowBytes, bytes)) break;
    if (const std::size_t element = PlainBoundaryLength(bytes); element != 0) {
      pos += element;
      run.end = pos;
      ++run.count;
      if (run.end - run.begin >= kPieceBytes) close();
      continue;
    }
    close();
    // Any other record; one cut off or shorter than its header ends the walk here.
    if (bytes.size() < 4) break;
    const std::size_t record = GdsRecord::LoadU16(bytes.data());
    if (record < 4 || record > bytes.size()) break;
    pos += record;
    run = {pos, pos, 0};
  }
  close();
}

// Hands out room for points from the arena to the threads, a region at a time. Each
// huge page of the arena is made present by the one thread that takes it, so no two
// threads clear the same fresh page.
class SharedPointRoom {
 public:
  explicit SharedPointRoom(GdsPointArena& arena) : arena_(arena) {}

  // At least `bytes`, aligned for GdsPoint32.
  std::span<unsigned char> Take(std::size_t bytes) {
    constexpr std::size_t kRegion = std::size_t{16} << 10;  // little is left over per thread
    std::lock_guard lock(mutex_);
    if (bytes > left_) {
      const std::size_t size = (std::max(bytes, kRegion) + kHugePage - 1) / kHugePage * kHugePage;
      next_ = static_cast<unsigned char*>(arena_.allocate(size, kHugePage));
      left_ = size;
      AdvisePopulateWrite(next_, size);  // only a hint: else the first write faults
    }
    const std::size_t n = std::min(left_, std::max(bytes, kRegion));
    const std::span<unsigned char> region{next_, n};
    next_ += n;
    left_ -= n;
    return region;
  }

 private:
  std::mutex mutex_;
  GdsPointArena& arena_;
  unsigned char* next_ = nullptr;
  std::size_t left_ = 0;
};

struct DecodeState {
  SharedPointRoom* room = nullptr;
  unsigned char* next = nullptr;
  std::size_t left = 0;

  GdsPoint32* Allocate(std::uint32_t count) {
    const std::size_t bytes = GdsBoundary::NarrowBytes(count);
    if (bytes > left) {
      const std::span<unsigned char> region = room->Take(bytes);
      next = region.data();
      left = region.size();
    }
    GdsPoint32* points = GdsBoundary::NarrowPointsIn(next);
    next += bytes;
    left -= bytes;
    return points;
  }
};

// Decodes the job's bytes; false when they are not its plain boundaries.
bool DecodeJob(std::span<const unsigned char> bytes, BoundaryRunJob& job, DecodeState& state) {
  GdsBox box;
  const PlainBoundaries taken = DecodePlainBoundaries(
      bytes, job.run.count, job.destination, &box,
      [&](std::uint32_t count) { return state.Allocate(count); },
      [&](const GdsPoint& corner) { job.zero_size.push_back(corner); });
  job.box = box;
  return taken.count == job.run.count && taken.bytes == bytes.size();
}

}  // namespace

std::vector<BoundaryRun> FindBoundaryRuns(const GdsByteSource& source, std::size_t chunk_bytes) {
  const std::size_t length = source.Length();
  if (chunk_bytes == 0) {
    // Enough chunks to share out evenly, each long against the search for its start.
    chunk_bytes = std::clamp(length / 256, std::size_t{64} << 10, std::size_t{1} << 20);
  }
  const std::size_t chunks = (length + chunk_bytes - 1) / chunk_bytes;
  std::vector<std::vector<BoundaryRun>> found(chunks);
  struct State {
    std::unique_ptr<StreamWindow> window;
  };
  ShareOut<State>(chunks, [&](std::size_t c, State& state) {
    if (!state.window) state.window = std::make_unique<StreamWindow>(source);
    const std::size_t from = c * chunk_bytes;
    ScanChunk(*state.window, from, std::min(length, from + chunk_bytes), found[c]);
  });
  std::vector<BoundaryRun> runs;
  std::size_t total = 0;
  for (const auto& f : found) total += f.size();
  runs.reserve(total);
  for (const auto& f : found) runs.insert(runs.end(), f.begin(), f.end());
  return runs;
}

bool DecodeBoundaryRuns(const GdsByteSource& source, std::span<BoundaryRunJob> jobs,
                        std::span<const std::span<GdsBoundary>> lists, GdsPointArena& arena) {
  // The lists' fresh pages, in huge-page parts.
  std::vector<std::span<unsigned char>> parts;
  for (const std::span<GdsBoundary> list : lists) {
    const auto begin = reinterpret_cast<std::uintptr_t>(list.data());
    const auto end = reinterpret_cast<std::uintptr_t>(list.data() + list.size());
    constexpr std::uintptr_t kSmallPage = 4096;
    std::uintptr_t at = (begin + kSmallPage - 1) & ~(kSmallPage - 1);
    const std::uintptr_t stop = end & ~(kSmallPage - 1);
    while (at < stop) {
      const std::uintptr_t next =
          std::min(stop, (at + kHugePage) & ~(std::uintptr_t{kHugePage} - 1));
      parts.push_back({reinterpret_cast<unsigned char*>(at), next - at});
      at = next;
    }
  }
  struct NoState {};
  ShareOut<NoState>(parts.size(), [&](std::size_t i, NoState&) {
    AdvisePopulateWrite(parts[i].data(), parts[i].size());  // a hint only
  });

  SharedPointRoom room(arena);
  std::atomic<bool> all_decoded{true};
  struct State {
    std::unique_ptr<StreamWindow> window;
    DecodeState decode;
  };
  ShareOut<State>(jobs.size(), [&](std::size_t j, State& state) {
    BoundaryRunJob& job = jobs[j];
    if (job.destination == nullptr) return;
    if (!state.window) state.window = std::make_unique<StreamWindow>(source);
    state.decode.room = &room;
    const std::size_t size = job.run.end - job.run.begin;
    std::span<const unsigned char> bytes;
    job.decoded = state.window->At(job.run.begin, size, size, bytes) &&
                  DecodeJob(bytes.first(std::min(size, bytes.size())), job, state.decode);
    if (!job.decoded) {
      std::fill(job.destination, job.destination + job.run.count, GdsBoundary{});
      job.zero_size.clear();
      job.box = GdsBox{};
      all_decoded = false;
    }
  });
  return all_decoded;
}

}  // namespace vorlen
