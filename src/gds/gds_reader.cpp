#include "gds/gds_reader.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/message_log.h"
#include "base/parallel.h"
#include "gds/boundary_runs.h"
#include "gds/cell_extent.h"
#include "gds/gds_path.h"
#include "gds/gds_record_rules.h"
#include "gds/gds_records.h"
#include "gds/gds_transform.h"
#include "gds/plain_boundary.h"

namespace vorlen {

namespace {

// In the order of the GdsPlace bits from kGdsBetweenElements on.
enum class Kind { kNone, kBoundary, kPath, kSref, kAref, kText, kNode, kBox };

// The element under construction; reset whenever an element opens.
struct Element {
  Kind kind = Kind::kNone;
  std::uint16_t layer = 0;
  std::uint16_t datatype = 0;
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
  ElementReader(GdsDatabase& database, MessageLog& log) : db_(database), log_(log) {}

  // Returns 0 to go on, -1 at ENDLIB, or a failure code.
  int Handle(const GdsRecord& r);
  // Whether the next record may open an element.
  bool BetweenElements() const { return cell_ != nullptr && element_.kind == Kind::kNone; }
  // The whole boundaries (BOUNDARY, LAYER, an optional DATATYPE, XY with points, ENDEL)
  // at the front of `bytes`, taken in one step with exactly the result of taking their
  // records one by one: most of a large layout is such boundaries. Returns the bytes
  // used, or 0 when the next records are any other.
  std::size_t TakeBoundaries(std::span<const unsigned char> bytes);
  // A run of such boundaries at the next record, between elements: the cell keeps room
  // for them, and DecodeRuns fills it in.
  void TakeRun(const BoundaryRun& run);
  // Room for as many runs as may be taken.
  void ReserveRuns(std::size_t count) {
    jobs_.reserve(count);
    job_cells_.reserve(count);
  }
  // Decodes the runs of the cells loaded so far into their places; false when the
  // source's bytes changed since they were found.
  bool DecodeRuns(const GdsByteSource& source);

  bool InStructure() const { return cell_ != nullptr; }
  const std::string& CellName() const { return cell_->name; }
  bool units_given = false;

  // Zero-size boundaries of the loaded cells (cell index, box corner), in file order:
  // found while reading, reported after the last record. Those of a run are in its job.
  static constexpr std::size_t kNoJob = std::numeric_limits<std::size_t>::max();
  struct ZeroSize {
    std::size_t cell;
    GdsPoint corner;
    std::size_t job = kNoJob;  // else all of this job's, in place of the corner
  };
  std::vector<ZeroSize> warnings_;
  const std::vector<BoundaryRunJob>& Jobs() const { return jobs_; }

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
  // A cell's list of boundaries read one by one starts with room for as many as the cell
  // before had: cells of a file tend to be alike, and growing a list of millions by
  // doubling would touch about twice its final memory, all of it fresh pages. Room a
  // cell did not need is handed back when it closes.
  std::size_t expected_boundaries_ = 0;
  void OpenCell() {
    cell_ = std::make_unique<GdsCell>();
    box_ = GdsBox{0, 0, 0, 0};
    cell_->boundaries.reserve(expected_boundaries_);
  }
  void CloseCell() {
    auto& list = cell_->boundaries;
    expected_boundaries_ = list.size();
    cell_->boundaries_box = box_;
    if (!cell_runs_.empty()) {
      PlaceRuns();
    } else if (list.capacity() - list.size() > list.size() / 64 + 16) {
      // The first cell's list grew by doubling; later ones mostly fit their reservation.
      list.shrink_to_fit();
    }
    cell_->boxed_boundaries = list.size();
    for (const ZeroSizeItem& z : zero_size_)
      warnings_.push_back({db_.cells.size(), z.corner, z.job});
    zero_size_.clear();
    db_.cells.push_back(std::move(cell_));
  }
  // Gives the closed cell's list its final length at once: the boundaries read one by
  // one, with the room of each run between them where it stood in the file.
  void PlaceRuns();

  // Clears the element but keeps the capacity of its buffers.
  void Reset() {
    Element& e = element_;
    e.kind = Kind::kNone;
    e.layer = 0;
    e.datatype = 0;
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

  // Appends a finished boundary to the cell.
  void AppendBoundary(const GdsBoundary& b);

  Element element_;
  std::vector<GdsPoint> polygon_;  // a converted path, before it is stored
  std::vector<GdsBoundary> scratch_;  // boundaries of TakeBoundaries on their way
  GdsBox box_;  // of the open cell's boundaries read one by one, with its origin
  // Zero-size boundaries of the open cell, or in place of a run's, its job.
  struct ZeroSizeItem {
    GdsPoint corner;
    std::size_t job = kNoJob;
  };
  std::vector<ZeroSizeItem> zero_size_;
  // Every run taken, in file order, with the cell it belongs to.
  std::vector<BoundaryRunJob> jobs_;
  std::vector<GdsCell*> job_cells_;
  // The open cell's runs: the job, and how many boundaries read one by one come first.
  struct CellRun {
    std::size_t job;
    std::size_t after;
  };
  std::vector<CellRun> cell_runs_;
  std::size_t run_boundaries_ = 0;  // of the open cell's runs
  bool warned_round_ = false;
  bool warned_variable_ = false;
};

int ElementReader::Handle(const GdsRecord& r) {
  // DATATYPE has no rule (it is read over everywhere) but tells a polygon's mask apart
  // from others of its layer.
  if (r.type == kGdsDataType && r.data_type == 2) {
    std::uint16_t datatype = 0;
    if ((element_.kind == Kind::kBoundary || element_.kind == Kind::kPath) && r.Int16(0, datatype))
      element_.datatype = datatype;
  }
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
  GdsBox box;  // not needed here: the boundary's own box is read when it is stored
  element_.stored = DecodeBoundaryXy(
      0, body, count, [&](std::uint32_t n) { return GdsBoundary::AllocateNarrow(Arena(), n); },
      &box);
  element_.has_xy = true;
}

std::size_t ElementReader::TakeBoundaries(std::span<const unsigned char> bytes) {
  // Straight into the list while it has room, so that nothing is copied twice; else
  // through a scratch list, so that a single boundary does not grow the list by many.
  constexpr std::size_t kScratch = 256;
  GdsBoundaryList& list = cell_->boundaries;
  const std::size_t first = list.size();
  const std::size_t room = list.capacity() - first;
  const bool direct = room >= kScratch;
  if (direct) {
    list.ResizeUnset(first + room);
  } else {
    scratch_.resize(kScratch);
  }
  const PlainBoundaries taken = DecodePlainBoundaries(
      bytes, direct ? room : kScratch, direct ? list.data() + first : scratch_.data(), &box_,
      [&](std::uint32_t n) { return GdsBoundary::AllocateNarrow(Arena(), n); },
      [&](const GdsPoint& corner) { zero_size_.push_back({corner}); });
  if (direct) {
    list.ResizeUnset(first + taken.count);
  } else {
    list.Append(scratch_.data(), scratch_.data() + taken.count);
  }
  return taken.bytes;
}

void ElementReader::TakeRun(const BoundaryRun& run) {
  cell_runs_.push_back({jobs_.size(), cell_->boundaries.size()});
  zero_size_.push_back({GdsPoint{}, jobs_.size()});
  run_boundaries_ += run.count;
  jobs_.emplace_back().run = run;
  job_cells_.push_back(cell_.get());
}

void ElementReader::PlaceRuns() {
  GdsBoundaryList& one_by_one = cell_->boundaries;
  GdsBoundaryList list;
  list.ResizeUnset(one_by_one.size() + run_boundaries_);
  std::size_t from = 0, to = 0;
  for (const CellRun& r : cell_runs_) {
    std::copy(one_by_one.begin() + from, one_by_one.begin() + r.after, list.begin() + to);
    to += r.after - from;
    from = r.after;
    jobs_[r.job].destination = list.data() + to;
    to += jobs_[r.job].run.count;
  }
  std::copy(one_by_one.begin() + from, one_by_one.end(), list.begin() + to);
  one_by_one = std::move(list);
  cell_runs_.clear();
  run_boundaries_ = 0;
}

bool ElementReader::DecodeRuns(const GdsByteSource& source) {
  if (jobs_.empty()) return true;
  std::vector<std::span<GdsBoundary>> lists;
  for (std::size_t j = 0; j < jobs_.size(); ++j) {
    GdsBoundaryList& list = job_cells_[j]->boundaries;
    if (jobs_[j].destination != nullptr && (lists.empty() || lists.back().data() != list.data()))
      lists.push_back({list.data(), list.size()});
  }
  const bool decoded = DecodeBoundaryRuns(source, jobs_, lists, Arena());
  for (std::size_t j = 0; j < jobs_.size(); ++j) {
    if (jobs_[j].destination != nullptr) ExtendBox(job_cells_[j]->boundaries_box, jobs_[j].box);
  }
  return decoded;
}

void ElementReader::AppendBoundary(const GdsBoundary& b) {
  const GdsBox box = b.box();
  ExtendBox(box_, box);
  cell_->boundaries.push_back(b);
  if (IsZeroSize(box)) zero_size_.push_back({{box.min_x, box.min_y}});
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
        made.datatype = e.datatype;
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
        GdsBoundary made = GdsBoundary::Make(Arena(), e.layer, polygon_);
        made.datatype = e.datatype;
        AppendBoundary(made);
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
  return ReadGdsStream(database, source, log, GdsReadOptions{});
}

int ReadGdsStream(GdsDatabase& database, GdsByteSource& source, MessageLog& log,
                  const GdsReadOptions& options) {
  // Where the stream can be read at any offset and there are threads to share the work,
  // runs of plain boundaries are found first, on all threads; the walk below takes each
  // one it arrives at between elements, and they are decoded in parallel at the end. On
  // one thread that would read the stream twice, so there the walk decodes them itself.
  constexpr std::size_t kParallelBytes = std::size_t{1} << 20;
  const bool find_runs = source.RandomAccess() &&
                         (options.scan_chunk_bytes != 0 ||
                          (ThreadCount() > 1 && source.Length() >= kParallelBytes));
  const std::vector<BoundaryRun> runs =
      find_runs ? FindBoundaryRuns(source, options.scan_chunk_bytes) : std::vector<BoundaryRun>{};
  std::size_t next_run = 0;
  ElementReader elements(database, log);
  elements.ReserveRuns(runs.size());
  GdsRecordReader records(source);
  GdsRecord record;
  bool cut = false;
  int code = kGdsOk;
  for (;;) {
    if (elements.BetweenElements()) {
      const std::size_t offset = records.Offset();
      while (next_run < runs.size() && runs[next_run].begin < offset) ++next_run;
      if (next_run < runs.size() && runs[next_run].begin == offset) {
        elements.TakeRun(runs[next_run]);
        records.Skip(runs[next_run].end - offset);
        ++next_run;
        continue;
      }
      // Up to the next run at most, so as to arrive at its begin.
      std::span<const unsigned char> ahead = records.Ahead();
      if (next_run < runs.size())
        ahead = ahead.first(std::min(ahead.size(), runs[next_run].begin - offset));
      if (const std::size_t used = elements.TakeBoundaries(ahead)) {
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
    if (status == GdsRecordReader::Status::kBadLength) {
      code = kGdsBadRecordLength;
      break;
    }
    if (status == GdsRecordReader::Status::kReadError) {
      code = kGdsCannotOpen;
      break;
    }
    code = elements.Handle(record);
    if (code == -1) {
      code = kGdsOk;
      break;
    }
    if (code != kGdsOk) break;
  }
  // The cells loaded so far are complete even when the load fails.
  const bool decoded = elements.DecodeRuns(source);
  if (code != kGdsOk) return code;
  if (!decoded) return kGdsCannotOpen;
  if (cut) log.AddLine("WARNING: file ends inside a record; the rest of it is not read");
  if (elements.InStructure()) {
    log.AddLine(fmt::format("WARNING: file ends inside structure {}; it is not loaded",
                            PrintableName(elements.CellName())));
  }
  // Without units the coordinates have no size.
  if (!elements.units_given) return kGdsBadUnits;

  auto warn = [&](std::size_t cell, const GdsPoint& corner) {
    log.AddLine(fmt::format("WARNING: Zero size boundary element in cell {:s} with at ({}, {})",
                            PrintableName(database.cells[cell]->name), corner.x, corner.y));
  };
  for (const auto& z : elements.warnings_) {
    if (z.job == ElementReader::kNoJob) {
      warn(z.cell, z.corner);
    } else {
      for (const GdsPoint& corner : elements.Jobs()[z.job].zero_size) warn(z.cell, corner);
    }
  }
  if (const int resolved = ResolveReferences(database); resolved != kGdsOk) return resolved;
  return ReportCellExtents(database, log);
}

}  // namespace vorlen
