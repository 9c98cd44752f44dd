#include "gds/gds_reader.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "base/message_log.h"
#include "base/parallel.h"
#include "gds/boundary_batches.h"
#include "gds/cell_extent.h"
#include "gds/gds_path.h"
#include "gds/gds_record_rules.h"
#include "gds/gds_records.h"
#include "gds/gds_transform.h"

namespace vorlen {

namespace {

// In the order of the GdsPlace bits from kGdsBetweenElements on.
enum class Kind { kNone, kBoundary, kPath, kSref, kAref, kText, kNode, kBox };

// The element under construction; reset whenever an element opens.
struct Element {
  Kind kind = Kind::kNone;
  std::uint16_t layer = 0;
  bool layer_given = false;
  bool has_xy = false;
  std::vector<GdsPoint> points;  // of a path or a reference
  // A boundary once its XY is read: the points go straight into the database's arena
  // (none for a rectangle); the layer is set at ENDEL.
  GdsBoundary stored;
  std::uint16_t path_type = 0;
  std::int32_t width = 0;
  std::uint16_t strans = 0;
  double angle = 0.0;
  double mag = 1.0;
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  std::string target_name;
};

class ElementReader {
 public:
  ElementReader(GdsDatabase& database, MessageLog& log)
      : db_(database), log_(log), threads_(ThreadCount()) {}

  // Returns 0 to go on, -1 at ENDLIB, or a failure code.
  int Handle(const GdsRecord& r);
  // Whether the next record may open an element.
  bool BetweenElements() const { return cell_ != nullptr && element_.kind == Kind::kNone; }
  // A whole boundary (BOUNDARY, LAYER, an optional DATATYPE, XY with points, ENDEL) at
  // the front of `bytes`, taken in one step with exactly the result of taking its records
  // one by one: most of a large layout is such boundaries. Returns the bytes used, or 0
  // when the records are any other.
  std::size_t TakeBoundary(std::span<const unsigned char> bytes);
  // A run of such boundaries at the front of `bytes` (stream offset `offset`) handed to
  // the workers, when there are workers and the run is long enough to be worth it.
  // `in_place`: the bytes stay where they are until reading ends. Returns the bytes
  // used, or 0.
  std::size_t TakeBatch(std::span<const unsigned char> bytes, bool in_place, std::size_t offset);
  // The stream offset before which no batch still needs its bytes.
  std::size_t NeededFrom(std::size_t offset) const {
    for (const auto& batch : batches_)
      if (!batch->in_arena) return batch->stream_offset;
    return offset;
  }

  bool InStructure() const { return cell_ != nullptr; }
  const std::string& CellName() const { return cell_->name; }
  bool units_given = false;

 private:
  int Open(Kind kind) {
    Reset();
    element_.kind = kind;
    return kGdsOk;
  }
  // Where the next record stands, as a GdsPlace bit.
  std::uint16_t Place() const {
    if (!InStructure()) return kGdsOutsideStructure;
    return static_cast<std::uint16_t>(kGdsBetweenElements << static_cast<int>(element_.kind));
  }
  int ReadXy(const GdsRecord& r);
  // The points of a boundary's XY body (count >= 1, 8 bytes each).
  void StoreBoundaryXy(const unsigned char* body, std::size_t count);
  int EndElement();

  GdsDatabase& db_;
  MessageLog& log_;
  std::unique_ptr<GdsCell> cell_;
  GdsPointArena& Arena() {
    if (!db_.point_arena) db_.point_arena = std::make_unique<GdsPointArena>();
    return *db_.point_arena;
  }
  // A cell's list of boundaries starts with room for as many as the cell before had:
  // cells of a file tend to be alike, and growing a list of millions by doubling would
  // touch about twice its final memory, all of it fresh pages. Room a cell did not need
  // is handed back when it closes.
  std::size_t expected_boundaries_ = 0;
  void OpenCell() {
    cell_ = std::make_unique<GdsCell>();
    box_ = GdsBox{0, 0, 0, 0};
    cell_->boundaries.reserve(expected_boundaries_);
  }
  void CloseCell() {
    TakeBatchResults(true);
    auto& list = cell_->boundaries;
    expected_boundaries_ = list.size();
    // The first cell's list grew by doubling; later ones mostly fit their reservation.
    if (list.capacity() - list.size() > list.size() / 64 + 16) list.shrink_to_fit();
    cell_->boundaries_box = box_;
    cell_->boxed_boundaries = list.size();
    for (const GdsPoint& p : zero_size_) warnings_.push_back({db_.cells.size(), p});
    zero_size_.clear();
    db_.cells.push_back(std::move(cell_));
  }

 public:
  // Zero-size boundaries of the loaded cells (cell index, box corner), in file order:
  // found while reading, reported after the last record.
  struct ZeroSize {
    std::size_t cell;
    GdsPoint corner;
  };
  std::vector<ZeroSize> warnings_;

 private:
  std::vector<GdsPoint> zero_size_;  // of the open cell

  // Clears the element but keeps the capacity of its buffers.
  void Reset() {
    Element& e = element_;
    e.kind = Kind::kNone;
    e.layer = 0;
    e.layer_given = false;
    e.has_xy = false;
    e.points.clear();
    e.stored = GdsBoundary{};
    e.path_type = 0;
    e.width = 0;
    e.strans = 0;
    e.angle = 0.0;
    e.mag = 1.0;
    e.columns = 0;
    e.rows = 0;
    e.target_name.clear();
  }

  // Appends a finished boundary to the cell, behind any batch still being decoded.
  void AppendBoundary(const GdsBoundary& b);
  // Moves the results of decoded batches into the cell, in file order: those done at the
  // front of the queue, or all of them when `all`.
  void TakeBatchResults(bool all);

  Element element_;
  std::vector<GdsPoint> polygon_;  // a converted path, before it is stored
  GdsBox box_;  // of the open cell's boundaries taken so far, with its origin
  int threads_;
  // Batches of the open cell in file order; the workers are declared after them so
  // that they stop before the batches go.
  std::deque<std::unique_ptr<BoundaryBatch>> batches_;
  std::vector<std::unique_ptr<BoundaryBatch>> spare_batches_;
  std::unique_ptr<BoundaryBatchWorkers> workers_;
  bool warned_round_ = false;
  bool warned_variable_ = false;
};

int ElementReader::Handle(const GdsRecord& r) {
  const GdsRecordRule* rule = FindGdsRecordRule(r.type, r.data_type);
  if (rule == nullptr) return kGdsOk;  // read over
  const std::uint16_t place = Place();
  if ((rule->ignored & place) != 0) return kGdsOk;
  if ((rule->kept & place) == 0) return rule->misplaced;
  std::uint16_t u16 = 0;
  double real = 0.0;
  switch (rule->type) {
    case kGdsHeader:
      if (r.Int16(0, u16)) db_.version = u16;
      return kGdsOk;
    case kGdsUnits: {
      double user = 0.0, metres = 0.0;
      if (!r.Real8(0, user) || !r.Real8(1, metres)) return kGdsOk;  // too short: not units
      if (user <= 0.0 || metres <= 0.0) return kGdsBadUnits;
      db_.user_unit = user;
      db_.db_unit_m = metres;
      db_.db_unit_um = metres * 1e6;
      units_given = true;
      return kGdsOk;
    }
    case kGdsEndLib:
      return -1;
    case kGdsBgnStr:
      OpenCell();
      return kGdsOk;
    case kGdsStrName:
      cell_->name = std::string(r.Name());
      return kGdsOk;
    case kGdsEndStr:
      if (element_.kind != Kind::kNone) {
        // An element left open must not spill into the next structure.
        log_.AddLine(fmt::format("WARNING: element without ENDEL in cell {} ignored",
                                 PrintableName(cell_->name)));
        Reset();
      }
      CloseCell();
      return kGdsOk;
    case kGdsBoundary: return Open(Kind::kBoundary);
    case kGdsPath: return Open(Kind::kPath);
    case kGdsSref: return Open(Kind::kSref);
    case kGdsAref: return Open(Kind::kAref);
    case kGdsText: return Open(Kind::kText);
    case kGdsNode: return Open(Kind::kNode);
    case kGdsBox: return Open(Kind::kBox);
    case kGdsLayer:
      if (r.Int16(0, u16)) {
        element_.layer = u16;
        element_.layer_given = true;
      }
      return kGdsOk;
    case kGdsWidth: {
      std::int32_t w = 0;
      if (r.Int32(0, w)) element_.width = w;
      return kGdsOk;
    }
    case kGdsPathType:
      if (r.Int16(0, u16)) element_.path_type = u16;
      return kGdsOk;
    case kGdsXy:
      return ReadXy(r);
    case kGdsSname:
      element_.target_name = std::string(r.Name());
      return kGdsOk;
    case kGdsColRow:
      if (r.Int16(0, u16)) element_.columns = u16;
      if (r.Int16(1, u16)) element_.rows = u16;
      return kGdsOk;
    case kGdsStrans:
      if (r.Int16(0, u16)) element_.strans = u16;
      return kGdsOk;
    case kGdsMag:
      if (r.Real8(0, real)) element_.mag = static_cast<float>(real);
      return kGdsOk;
    case kGdsAngle:
      if (r.Real8(0, real)) element_.angle = static_cast<float>(real * std::numbers::pi / 180.0);
      return kGdsOk;
    case kGdsEndEl:
      return EndElement();
    default:
      return kGdsOk;
  }
}

int ElementReader::ReadXy(const GdsRecord& r) {
  Element& e = element_;
  if (r.size % 8 != 0) return kGdsBadXy;  // a point cut in half is the wrong number of points
  const std::size_t count = r.size / 8;
  if (e.kind == Kind::kSref && count != 1) return kGdsBadXy;
  if (e.kind == Kind::kAref && (count != 3 || e.has_xy)) return kGdsBadXy;
  // Boundary and path: the list must then hold exactly this record's points.
  if (!e.points.empty() || !e.stored.points().empty()) return kGdsBadXy;
  if (e.kind == Kind::kBoundary) {
    if (count != 0) StoreBoundaryXy(r.body, count);
    return kGdsOk;
  }
  e.points.resize(count);
  const unsigned char* p = r.body;  // count * 8 bytes, checked above
  for (std::size_t i = 0; i < count; ++i, p += 8) {
    e.points[i] = {static_cast<std::int32_t>(GdsRecord::LoadU32(p)),
                   static_cast<std::int32_t>(GdsRecord::LoadU32(p + 4))};
  }
  e.has_xy = true;
  return kGdsOk;
}

void ElementReader::StoreBoundaryXy(const unsigned char* body, std::size_t count) {
  // Should the element not become a boundary after all, these few bytes of the arena
  // stay unused until the database goes.
  element_.stored = DecodeBoundaryXy(0, body, count, [&](std::uint32_t n) {
    return GdsBoundary::AllocateNarrow(Arena(), n);
  });
  element_.has_xy = true;
}

std::size_t ElementReader::TakeBoundary(std::span<const unsigned char> bytes) {
  // Every length and type is checked before anything changes; then the records go
  // through the same steps as one by one.
  std::size_t xy_at = 0;
  const std::size_t length = PlainBoundaryLength(bytes, &xy_at);
  if (length == 0) return 0;
  const unsigned char* p = bytes.data();
  Element& e = element_;
  e.kind = Kind::kBoundary;
  e.layer = GdsRecord::LoadU16(p + 8);
  e.layer_given = true;
  const std::size_t xy_length = (std::size_t{p[xy_at]} << 8) | p[xy_at + 1];
  StoreBoundaryXy(p + xy_at + 4, (xy_length - 4) / 8);
  EndElement();  // a boundary with points and a layer: nothing can fail
  return length;
}

std::size_t ElementReader::TakeBatch(std::span<const unsigned char> bytes, bool in_place,
                                     std::size_t offset) {
  // Large enough that handing over costs little against decoding, small enough that
  // the batches in flight hold little memory.
  constexpr std::size_t kBatchBytes = 64 << 10;
  constexpr std::size_t kMinBoundaries = 64;
  if (threads_ <= 1) return 0;
  std::size_t used = 0, count = 0;
  while (used < kBatchBytes) {
    const std::size_t length = PlainBoundaryLength(bytes.subspan(used));
    if (length == 0) break;
    used += length;
    ++count;
  }
  if (count < kMinBoundaries) return 0;
  if (!workers_) workers_ = std::make_unique<BoundaryBatchWorkers>(std::max(1, threads_ - 1));
  std::unique_ptr<BoundaryBatch> batch;
  if (spare_batches_.empty()) {
    batch = std::make_unique<BoundaryBatch>();
  } else {
    batch = std::move(spare_batches_.back());
    spare_batches_.pop_back();
  }
  batch->boundaries.reserve(count);
  if (in_place) {
    batch->bytes = bytes.first(used);
  } else {
    batch->copy.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
    batch->bytes = batch->copy;
  }
  batch->count = count;
  batch->stream_offset = offset;
  // Where the results will go, when the list has room for them already.
  auto& list = cell_->boundaries;
  std::size_t at = list.size();
  for (const auto& queued : batches_) at += queued->in_arena ? queued->boundaries.size() : queued->count;
  if (at + count <= list.capacity()) batch->destination = {list.data() + at, count};
  workers_->Submit(*batch);
  batches_.push_back(std::move(batch));
  TakeBatchResults(false);
  // Bounded, so that memory does not grow with the file when the workers fall behind.
  const auto in_flight = static_cast<std::size_t>(workers_->count() + 2);
  while (batches_.size() > in_flight) {
    workers_->Wait(*batches_.front());
    TakeBatchResults(false);
  }
  return used;
}

void ElementReader::AppendBoundary(const GdsBoundary& b) {
  const GdsBox box = b.box();
  if (batches_.empty()) {
    ExtendBox(box_, box);
    cell_->boundaries.push_back(b);
    if (IsZeroSize(box)) zero_size_.push_back({box.min_x, box.min_y});
    return;
  }
  // Behind a batch still in flight: kept in a batch of its own, already done, whose
  // points are in the arena.
  if (!batches_.back()->in_arena) {
    auto tail = std::make_unique<BoundaryBatch>();
    tail->in_arena = true;
    tail->done = true;
    batches_.push_back(std::move(tail));
  }
  BoundaryBatch& tail = *batches_.back();
  ExtendBox(tail.box, box);
  tail.boundaries.push_back(b);
  if (IsZeroSize(box)) tail.zero_size.push_back({box.min_x, box.min_y});
}

void ElementReader::TakeBatchResults(bool all) {
  while (!batches_.empty()) {
    BoundaryBatch& batch = *batches_.front();
    if (!batch.in_arena) {
      if (all) {
        workers_->Wait(batch);
      } else if (!workers_->Done(batch)) {
        return;
      }
    }
    auto& list = cell_->boundaries;
    const std::size_t first = list.size();
    list.insert(list.end(), batch.boundaries.begin(), batch.boundaries.end());
    if (!batch.in_arena && batch.HoldsPoints()) {
      for (std::size_t i = first; i < list.size(); ++i) list[i] = list[i].CopiedTo(Arena());
    }
    zero_size_.insert(zero_size_.end(), batch.zero_size.begin(), batch.zero_size.end());
    ExtendBox(box_, batch.box);
    if (!batch.in_arena) {
      // Kept with its room for the next run: the memory of the batches in flight is
      // then allocated once.
      batch.Clear();
      spare_batches_.push_back(std::move(batches_.front()));
    }
    batches_.pop_front();
  }
}

int ElementReader::EndElement() {
  Element& e = element_;
  const Kind kind = e.kind;
  int code = kGdsOk;
  if (kind == Kind::kBoundary || kind == Kind::kPath) {
    if (!e.layer_given) return kGdsElementWithoutLayer;
    if (e.points.empty() && e.stored.points().empty()) {
      log_.AddLine(fmt::format("WARNING: element without coordinates in cell {} ignored",
                               PrintableName(cell_->name)));
    } else {
      if (kind == Kind::kBoundary) {
        GdsBoundary made = e.stored;
        made.layer = e.layer;
        AppendBoundary(made);
      } else {
        int type = 0;
        if (e.path_type == 1 || e.path_type == 4) {
          bool& warned = e.path_type == 1 ? warned_round_ : warned_variable_;
          if (!warned) {
            log_.AddLine(e.path_type == 1
                             ? "WARNING: path type 1 (round ended) is not supported and will "
                               "be converted to type 2"
                             : "WARNING: path type 4 (variable length) is not supported and "
                               "will be converted to type 2");
            warned = true;
          }
          type = 2;
        } else if (e.path_type == 2) {
          type = 2;
        }
        polygon_.clear();
        if (!PathToPolygon(e.points, e.width, type, polygon_)) code = kGdsBadPath;
        AppendBoundary(GdsBoundary::Make(Arena(), e.layer, polygon_));
      }
    }
  } else if (kind == Kind::kSref) {
    GdsSref& s = cell_->srefs.emplace_back();
    s.strans = e.strans;
    s.angle = e.angle;
    s.mag = e.mag;
    if (!e.points.empty()) s.origin = e.points[0];
    s.target_name = std::move(e.target_name);
  } else if (kind == Kind::kAref) {
    if (!e.has_xy) {
      log_.AddLine(fmt::format("WARNING: element without coordinates in cell {} ignored",
                               PrintableName(cell_->name)));
    } else {
      GdsAref& a = cell_->arefs.emplace_back();
      a.strans = e.strans;
      a.angle = e.angle;
      a.mag = e.mag;
      a.columns = e.columns;
      a.rows = e.rows;
      for (int i = 0; i < 3; ++i) a.points[i] = e.points[i];
      a.target_name = std::move(e.target_name);
    }
  }
  Reset();
  return code;
}

// Resolves every reference to the first cell of its name; 0 or code 29.
int ResolveReferences(GdsDatabase& db) {
  std::unordered_map<std::string_view, GdsCell*> by_name;
  by_name.reserve(db.cells.size());
  for (const auto& cell : db.cells) by_name.emplace(cell->name, cell.get());
  auto find = [&](const std::string& name) -> GdsCell* {
    const auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
  };
  for (const auto& cell : db.cells) {
    for (GdsSref& s : cell->srefs) {
      if (s.target == nullptr && (s.target = find(s.target_name)) == nullptr)
        return kGdsUnknownReference;
    }
    for (GdsAref& a : cell->arefs) {
      if (a.target == nullptr && (a.target = find(a.target_name)) == nullptr)
        return kGdsUnknownReference;
    }
  }
  return kGdsOk;
}

}  // namespace

int ReadGdsFile(GdsDatabase& database, const std::filesystem::path& path, MessageLog& log) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return kGdsCannotOpen;
  std::unique_ptr<GdsByteSource> source = OpenGdsFileSource(path);
  if (!source) return kGdsCannotOpen;
  return ReadGdsStream(database, *source, log);
}

int ReadGdsStream(GdsDatabase& database, GdsByteSource& source, MessageLog& log) {
  ElementReader elements(database, log);
  GdsRecordReader records(source);
  GdsRecord record;
  bool cut = false;
  std::uint32_t since_release = 0;
  for (;;) {
    if (++since_release == 1u << 11) {
      since_release = 0;
      records.Release(elements.NeededFrom(records.Offset()));
    }
    if (elements.BetweenElements()) {
      const std::span<const unsigned char> ahead = records.Ahead();
      if (const std::size_t used = elements.TakeBatch(ahead, records.InPlace(), records.Offset())) {
        records.Skip(used);
        records.Release(elements.NeededFrom(records.Offset()));
        continue;
      }
      if (const std::size_t used = elements.TakeBoundary(ahead)) {
        records.Skip(used);
        continue;
      }
    }
    const GdsRecordReader::Status status = records.Next(record);
    if (status == GdsRecordReader::Status::kEnd) break;
    if (status == GdsRecordReader::Status::kCutRecord) {
      cut = true;
      break;
    }
    if (status == GdsRecordReader::Status::kBadLength) return kGdsBadRecordLength;
    if (status == GdsRecordReader::Status::kReadError) return kGdsCannotOpen;
    const int code = elements.Handle(record);
    if (code == -1) break;
    if (code != 0) return code;
  }
  if (cut) log.AddLine("WARNING: file ends inside a record; the rest of it is not read");
  if (elements.InStructure()) {
    log.AddLine(fmt::format("WARNING: file ends inside structure {}; it is not loaded",
                            PrintableName(elements.CellName())));
  }
  // Without units the coordinates have no size.
  if (!elements.units_given) return kGdsBadUnits;

  for (const auto& z : elements.warnings_) {
    log.AddLine(fmt::format("WARNING: Zero size boundary element in cell {:s} with at ({}, {})",
                            PrintableName(database.cells[z.cell]->name), z.corner.x, z.corner.y));
  }
  if (const int code = ResolveReferences(database); code != kGdsOk) return code;
  return ReportCellExtents(database, log);
}

}  // namespace vorlen
