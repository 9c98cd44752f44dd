/*
 * Decodes batches of plain boundaries on a pool of threads that share one queue under one mutex.
 * Submit queues a pointer to the batch, and a worker, or a thread inside Wait, takes it, decodes
 * it with the mutex released and then sets done under the mutex. The batch must therefore stay in
 * place, untouched by its owner, until Done returns true or Wait returns.
 */
#include "gds/boundary_batches.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

#include "gds/gds_transform.h"

namespace vorlen {

// A request that does not fit drops the rest of the current block and starts a new one. For 6
// points, 8 slots are taken and a fresh block has 504 left; 600 points get a block of exactly 602.
// Earlier points keep their addresses, as a growing point_blocks_ moves the pointers, not the
// arrays.
GdsPoint32* BoundaryBatch::AllocatePoints(std::uint32_t count) {
  constexpr std::size_t kBlockPoints = 512;
  const std::size_t need = std::size_t{count} + 2;  // the box goes first
  if (need > left_) {
    const std::size_t size = std::max(need, kBlockPoints);
    point_blocks_.emplace_back(new GdsPoint32[size]);
    next_ = point_blocks_.back().get();
    left_ = size;
  }
  GdsPoint32* room = next_ + 2;
  next_ += need;
  left_ -= need;
  return room;
}

void BoundaryBatch::Clear() {
  bytes = {};
  count = 0;
  destination = {};
  copy.clear();
  boundaries.clear();
  zero_size.clear();
  box = GdsBox{};
  point_blocks_.clear();
  next_ = nullptr;
  left_ = 0;
}

void DecodeBoundaryBatch(BoundaryBatch& batch) {
  if (!batch.destination.empty()) {
    // Whole pages inside the destination only; where the system cannot, nothing is lost.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounds the start up and the end down: with 4096-byte pages, addresses 5000 to 20000 give
    // 8192 to 16384. A destination without a whole page gives end <= begin and is skipped.
    const auto begin = (reinterpret_cast<std::uintptr_t>(batch.destination.data()) + page - 1) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(batch.destination.data() + batch.destination.size()) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }
  const std::span<const unsigned char> bytes = batch.bytes;
  batch.boundaries.reserve(batch.count);
  auto allocate = [&](std::uint32_t count) { return batch.AllocatePoints(count); };
  std::size_t at = 0;
  for (std::size_t i = 0; i < batch.count; ++i) {
    std::size_t xy_at = 0;
    const std::size_t length = PlainBoundaryLength(bytes.subspan(at), &xy_at);
    const unsigned char* element = bytes.data() + at;
    // Big-endian length that includes the 4-byte header, at 8 bytes a point: 44 means 5 points.
    const std::size_t xy_length = (std::size_t{element[xy_at]} << 8) | element[xy_at + 1];
    const GdsBoundary& b = batch.boundaries.emplace_back(DecodeBoundaryXy(
        GdsRecord::LoadU16(element + 8), element + xy_at + 4, (xy_length - 4) / 8, allocate));
    const GdsBox box = b.box();
    ExtendBox(batch.box, box);
    if (IsZeroSize(box)) batch.zero_size.push_back({box.min_x, box.min_y});
    at += length;
  }
}

BoundaryBatchWorkers::BoundaryBatchWorkers(int workers) {
  try {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked still read the file; none would leave the work undone.
    if (threads_.empty()) throw;
  }
}

BoundaryBatchWorkers::~BoundaryBatchWorkers() {
  {
    // Set under the mutex, so a worker between testing its condition and falling asleep cannot
    // miss the wakeup.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void BoundaryBatchWorkers::Submit(BoundaryBatch& batch) {
  {
    std::lock_guard lock(mutex_);
    batch.done = false;
    queue_.push_back(&batch);
  }
  work_.notify_one();
}

bool BoundaryBatchWorkers::Done(const BoundaryBatch& batch) {
  std::lock_guard lock(mutex_);
  // Since done is set under this mutex after decoding, a true result also makes the batch's output
  // visible to the caller.
  return batch.done;
}

void BoundaryBatchWorkers::Wait(const BoundaryBatch& batch) {
  std::unique_lock lock(mutex_);
  // The waiting thread decodes queued batches itself, oldest first: on a busy machine
  // the workers may not get a core for a while.
  while (!batch.done) {
    // Not done and no longer queued means another thread is decoding it, so sleeping is all that
    // is left.
    if (queue_.empty()) {
      finished_.wait(lock);
      continue;
    }
    BoundaryBatch* next = queue_.front();
    queue_.pop_front();
    lock.unlock();
    DecodeBoundaryBatch(*next);
    lock.lock();
    next->done = true;
  }
}

void BoundaryBatchWorkers::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to do
    BoundaryBatch* batch = queue_.front();
    queue_.pop_front();
    lock.unlock();
    DecodeBoundaryBatch(*batch);
    lock.lock();
    batch->done = true;
    // Waiters may be after different batches, so all wake and recheck their own.
    finished_.notify_all();
  }
}

}  // namespace vorlen
