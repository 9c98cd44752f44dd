#pragma once
// A small GDSII stream writer for test fixtures and benchmarks.
//
// It writes records exactly as asked, with no checks of its own, so a test can build both
// well-formed layouts and broken ones (records in the wrong place, wrong data types, cut
// files). It deliberately shares no code or constants with the reader under test.
//
// Typical use:
//
//   vorlen::testing::GdsWriter w;
//   w.BeginLibrary();                         // HEADER 600, BGNLIB, LIBNAME, UNITS 1 nm
//   w.BeginStructure("child");
//   w.Rectangle(1, 0, 0, 10, 20);             // layer 1, closed 5-point BOUNDARY
//   w.EndStructure();
//   w.BeginStructure("top");
//   w.Sref("child", {100, 0}, {.reflect = true, .angle_deg = 90});
//   w.Aref("child", 3, 2, {0, 0}, {300, 0}, {0, 200});
//   w.EndStructure();
//   w.EndLibrary();
//   w.WriteFile(path);                        // or w.Bytes() for the raw stream
//
// Low-level calls (Record, Int16, Int32, Real8, Name, Points) write one record each;
// the convenience calls write the usual record sequence of one element or structure.
// Coordinates are written as signed 32-bit values; the caller keeps them in range.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/platform.h"

namespace vorlen::testing {

// Record types of the stream format (first byte of the record's type word).
namespace gds {
inline constexpr std::uint8_t kHeader = 0x00, kBgnLib = 0x01, kLibName = 0x02,
                              kUnits = 0x03, kEndLib = 0x04, kBgnStr = 0x05,
                              kStrName = 0x06, kEndStr = 0x07, kBoundary = 0x08,
                              kPath = 0x09, kSref = 0x0A, kAref = 0x0B, kText = 0x0C,
                              kLayer = 0x0D, kDataType = 0x0E, kWidth = 0x0F, kXy = 0x10,
                              kEndEl = 0x11, kSname = 0x12, kColRow = 0x13,
                              kTextType = 0x16, kString = 0x19, kStrans = 0x1A,
                              kMag = 0x1B, kAngle = 0x1C, kPathType = 0x21, kNode = 0x15,
                              kBox = 0x2D, kBgnExtn = 0x30, kEndExtn = 0x31;
// Data types (second byte).
inline constexpr std::uint8_t kNoData = 0, kBitArray = 1, kInt16 = 2, kInt32 = 3,
                              kReal8 = 5, kAscii = 6;
}  // namespace gds

struct GdsXy {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Placement options of SREF and AREF. Records are written only where they differ from
// the defaults (no STRANS without reflection, no MAG for 1, no ANGLE for 0), unless
// `always_write` asks for all three.
struct GdsPlacement {
  bool reflect = false;
  double angle_deg = 0.0;
  double mag = 1.0;
  bool always_write = false;
};

// The 8-byte excess-64 base-16 real of the stream format. Exact for values whose
// mantissa fits 56 bits (all small integers, powers of two, 1e-9 to 15 digits, ...).
inline std::string EncodeGdsReal(double value) {
  std::string out(8, '\0');
  if (value == 0.0 || !std::isfinite(value)) return out;
  unsigned char sign = 0;
  if (value < 0) {
    sign = 0x80;
    value = -value;
  }
  int exponent = 0;  // value = fraction * 16^exponent with 1/16 <= fraction < 1
  while (value >= 1.0) {
    value /= 16.0;
    ++exponent;
  }
  while (value < 1.0 / 16.0) {
    value *= 16.0;
    --exponent;
  }
  auto mantissa = static_cast<std::uint64_t>(std::llround(std::ldexp(value, 56)));
  if (mantissa >= (std::uint64_t{1} << 56)) {  // rounding carried into a new digit
    mantissa >>= 4;
    ++exponent;
  }
  if (exponent + 64 < 0 || exponent + 64 > 127) throw std::range_error("GDSII real out of range");
  out[0] = static_cast<char>(sign | static_cast<unsigned char>(exponent + 64));
  for (int i = 1; i < 8; ++i) out[i] = static_cast<char>((mantissa >> (8 * (7 - i))) & 0xFF);
  return out;
}

class GdsWriter {
 public:
  // ---- Low level: one record each. ----

  // A record with a raw body; the length word is 4 + body size (cut to 16 bits, so an
  // oversized body makes a broken record on purpose).
  GdsWriter& Record(std::uint8_t type, std::uint8_t data_type, std::string_view body = {}) {
    const std::size_t length = 4 + body.size();
    PutU16(static_cast<std::uint16_t>(length));
    bytes_.push_back(static_cast<char>(type));
    bytes_.push_back(static_cast<char>(data_type));
    bytes_.append(body);
    return *this;
  }
  // A record header with an arbitrary length word and no body (for lengths below 4 or
  // lengths that run past the end of the file).
  GdsWriter& RawHeader(std::uint16_t length, std::uint8_t type, std::uint8_t data_type) {
    PutU16(length);
    bytes_.push_back(static_cast<char>(type));
    bytes_.push_back(static_cast<char>(data_type));
    return *this;
  }
  // Arbitrary bytes (padding, garbage, a cut record's partial body).
  GdsWriter& Raw(std::string_view data) {
    bytes_.append(data);
    return *this;
  }

  GdsWriter& Int16(std::uint8_t type, std::initializer_list<std::int32_t> values,
                   std::uint8_t data_type = gds::kInt16) {
    std::string body;
    for (std::int32_t v : values) AppendU16(body, static_cast<std::uint16_t>(v));
    return Record(type, data_type, body);
  }
  GdsWriter& Int32(std::uint8_t type, std::initializer_list<std::int32_t> values) {
    std::string body;
    for (std::int32_t v : values) AppendU32(body, static_cast<std::uint32_t>(v));
    return Record(type, gds::kInt32, body);
  }
  GdsWriter& Real8(std::uint8_t type, std::initializer_list<double> values) {
    std::string body;
    for (double v : values) body += EncodeGdsReal(v);
    return Record(type, gds::kReal8, body);
  }
  // An ASCII record; odd lengths get one NUL pad byte, as the format asks. With
  // pad = false the odd length is written as it stands.
  GdsWriter& Name(std::uint8_t type, std::string_view name, bool pad = true) {
    std::string body(name);
    if (pad && body.size() % 2 == 1) body.push_back('\0');
    return Record(type, gds::kAscii, body);
  }
  // An XY record with the given points.
  GdsWriter& Points(const std::vector<GdsXy>& points) {
    std::string body;
    body.reserve(points.size() * 8);
    for (const GdsXy& p : points) {
      AppendU32(body, static_cast<std::uint32_t>(p.x));
      AppendU32(body, static_cast<std::uint32_t>(p.y));
    }
    return Record(gds::kXy, gds::kInt32, body);
  }

  // ---- Library and structures. ----

  // HEADER, BGNLIB (twelve zero dates), LIBNAME and UNITS.
  GdsWriter& BeginLibrary(double user_unit = 0.001, double db_unit_m = 1e-9,
                          std::int32_t version = 600) {
    Int16(gds::kHeader, {version});
    Int16(gds::kBgnLib, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Name(gds::kLibName, "LIB");
    return Units(user_unit, db_unit_m);
  }
  GdsWriter& Units(double user_unit, double db_unit_m) {
    return Real8(gds::kUnits, {user_unit, db_unit_m});
  }
  GdsWriter& EndLibrary() { return Record(gds::kEndLib, gds::kNoData); }

  // BGNSTR (twelve zero dates) and STRNAME.
  GdsWriter& BeginStructure(std::string_view name) {
    Int16(gds::kBgnStr, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    return Name(gds::kStrName, name);
  }
  GdsWriter& EndStructure() { return Record(gds::kEndStr, gds::kNoData); }
  GdsWriter& EndElement() { return Record(gds::kEndEl, gds::kNoData); }

  // ---- Elements (each writes its opening record through ENDEL). ----

  // BOUNDARY, LAYER, DATATYPE, XY with the points as given (pass the closing point
  // yourself), ENDEL.
  GdsWriter& Boundary(std::int32_t layer, const std::vector<GdsXy>& points,
                      std::int32_t datatype = 0) {
    Record(gds::kBoundary, gds::kNoData);
    Int16(gds::kLayer, {layer});
    Int16(gds::kDataType, {datatype});
    Points(points);
    return EndElement();
  }
  // An axis-parallel rectangle as a closed 5-point boundary, counter-clockwise.
  GdsWriter& Rectangle(std::int32_t layer, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                       std::int32_t y1) {
    return Boundary(layer, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}});
  }
  // PATH, LAYER, DATATYPE, PATHTYPE (only when path_type >= 0), WIDTH, XY, ENDEL.
  GdsWriter& Path(std::int32_t layer, std::int32_t width, const std::vector<GdsXy>& points,
                  std::int32_t path_type = -1, std::int32_t datatype = 0) {
    Record(gds::kPath, gds::kNoData);
    Int16(gds::kLayer, {layer});
    Int16(gds::kDataType, {datatype});
    if (path_type >= 0) Int16(gds::kPathType, {path_type});
    Int32(gds::kWidth, {width});
    Points(points);
    return EndElement();
  }
  // SREF, SNAME, [STRANS, MAG, ANGLE], XY with the origin, ENDEL.
  GdsWriter& Sref(std::string_view target, GdsXy origin, const GdsPlacement& placement = {}) {
    Record(gds::kSref, gds::kNoData);
    Name(gds::kSname, target);
    PlacementRecords(placement);
    Points({origin});
    return EndElement();
  }
  // AREF, SNAME, [STRANS, MAG, ANGLE], COLROW, XY with the three lattice points, ENDEL.
  GdsWriter& Aref(std::string_view target, std::int32_t columns, std::int32_t rows,
                  GdsXy origin, GdsXy column_end, GdsXy row_end,
                  const GdsPlacement& placement = {}) {
    Record(gds::kAref, gds::kNoData);
    Name(gds::kSname, target);
    PlacementRecords(placement);
    Int16(gds::kColRow, {columns, rows});
    Points({origin, column_end, row_end});
    return EndElement();
  }
  // TEXT, LAYER, TEXTTYPE, XY, STRING, ENDEL (read over by the reader).
  GdsWriter& Text(std::int32_t layer, GdsXy at, std::string_view text) {
    Record(gds::kText, gds::kNoData);
    Int16(gds::kLayer, {layer});
    Int16(gds::kTextType, {0});
    Points({at});
    Name(gds::kString, text);
    return EndElement();
  }

  // ---- Output. ----

  const std::string& Bytes() const { return bytes_; }
  std::size_t Size() const { return bytes_.size(); }
  // Moves the bytes written so far out of the writer (for streaming large files).
  std::string TakeBytes() { return std::exchange(bytes_, std::string()); }
  // Writes the bytes to a file, replacing it. Throws on failure.
  void WriteFile(const std::filesystem::path& path) const {
    std::FILE* f = OpenFile(path, "wb");
    if (f == nullptr) throw std::runtime_error("cannot create " + path.string());
    const bool ok = std::fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
    if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path.string());
  }
  // Appends the bytes written so far to an open stream and forgets them.
  void FlushTo(std::FILE* f) {
    if (std::fwrite(bytes_.data(), 1, bytes_.size(), f) != bytes_.size())
      throw std::runtime_error("cannot write GDSII stream");
    bytes_.clear();
  }

 private:
  void PlacementRecords(const GdsPlacement& p) {
    if (p.reflect || p.always_write) Int16(gds::kStrans, {p.reflect ? 0x8000 : 0}, gds::kBitArray);
    if (p.mag != 1.0 || p.always_write) Real8(gds::kMag, {p.mag});
    if (p.angle_deg != 0.0 || p.always_write) Real8(gds::kAngle, {p.angle_deg});
  }
  void PutU16(std::uint16_t v) { AppendU16(bytes_, v); }
  static void AppendU16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v & 0xFF));
  }
  static void AppendU32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  }

  std::string bytes_;
};

}  // namespace vorlen::testing
