#pragma once
// The records the GDSII reader recognises and where each may stand. A record is
// recognised only by its record type together with its data type; every other pair is
// read over. A recognised record is taken where its rule keeps it, passed over where its
// rule ignores it, and anywhere else fails the load with the rule's code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "gds/gds_result.h"

namespace vorlen {

// The reader's state when a record arrives, one bit each.
enum GdsPlace : std::uint16_t {
  kGdsOutsideStructure = 1u << 0,
  kGdsBetweenElements = 1u << 1,  // inside a structure, no element open
  kGdsInBoundary = 1u << 2,
  kGdsInPath = 1u << 3,
  kGdsInSref = 1u << 4,
  kGdsInAref = 1u << 5,
  kGdsInText = 1u << 6,
  kGdsInNode = 1u << 7,
  kGdsInBox = 1u << 8,
};

enum GdsRecordType : std::uint8_t {
  kGdsHeader = 0x00,
  kGdsUnits = 0x03,
  kGdsEndLib = 0x04,
  kGdsBgnStr = 0x05,
  kGdsStrName = 0x06,
  kGdsEndStr = 0x07,
  kGdsBoundary = 0x08,
  kGdsPath = 0x09,
  kGdsSref = 0x0A,
  kGdsAref = 0x0B,
  kGdsText = 0x0C,
  kGdsLayer = 0x0D,
  kGdsDataType = 0x0E,  // not recognised: read over like any unknown record
  kGdsWidth = 0x0F,
  kGdsXy = 0x10,
  kGdsEndEl = 0x11,
  kGdsSname = 0x12,
  kGdsColRow = 0x13,
  kGdsNode = 0x15,
  kGdsStrans = 0x1A,
  kGdsMag = 0x1B,
  kGdsAngle = 0x1C,
  kGdsPathType = 0x21,
  kGdsBox = 0x2D,
};

struct GdsRecordRule {
  GdsRecordType type;
  std::uint8_t data_type;  // 0 none, 1 bit array, 2 int16, 3 int32, 5 real8, 6 ASCII
  const char* name;
  std::uint16_t kept;      // GdsPlace bits where the record takes effect
  std::uint16_t ignored;   // GdsPlace bits where it is passed over
  GdsResult misplaced;     // the code everywhere else (kGdsOk where it may stand anywhere)
};

namespace gds_place {
inline constexpr std::uint16_t kAnywhere = 0x1FF;
inline constexpr std::uint16_t kInStructure = kAnywhere & ~kGdsOutsideStructure;
inline constexpr std::uint16_t kInElement = kInStructure & ~kGdsBetweenElements;
inline constexpr std::uint16_t kInReference = kGdsInSref | kGdsInAref;
// Texts, nodes and boxes are dropped at ENDEL, so what they hold is not looked at.
inline constexpr std::uint16_t kInDropped = kGdsInText | kGdsInNode | kGdsInBox;
}  // namespace gds_place

// Every rule, in the order of the record types.
inline constexpr GdsRecordRule kGdsRecordRules[] = {
    {kGdsHeader, 2, "HEADER", gds_place::kAnywhere, 0, kGdsOk},
    {kGdsUnits, 5, "UNITS", gds_place::kAnywhere, 0, kGdsOk},
    {kGdsEndLib, 0, "ENDLIB", gds_place::kAnywhere, 0, kGdsOk},
    {kGdsBgnStr, 2, "BGNSTR", kGdsOutsideStructure, 0, kGdsMisplacedBgnStr},
    {kGdsStrName, 6, "STRNAME", gds_place::kInStructure, 0, kGdsMisplacedStrName},
    {kGdsEndStr, 0, "ENDSTR", gds_place::kInStructure, 0, kGdsMisplacedEndStr},
    {kGdsBoundary, 0, "BOUNDARY", kGdsBetweenElements, 0, kGdsMisplacedBoundary},
    {kGdsPath, 0, "PATH", kGdsBetweenElements, 0, kGdsMisplacedPath},
    {kGdsSref, 0, "SREF", kGdsBetweenElements, 0, kGdsMisplacedSref},
    {kGdsAref, 0, "AREF", kGdsBetweenElements, 0, kGdsMisplacedAref},
    {kGdsText, 0, "TEXT", kGdsBetweenElements, 0, kGdsMisplacedText},
    {kGdsLayer, 2, "LAYER", kGdsInBoundary | kGdsInPath, gds_place::kInDropped,
     kGdsMisplacedLayer},
    {kGdsWidth, 3, "WIDTH", kGdsInPath, kGdsInText, kGdsMisplacedWidth},
    {kGdsXy, 3, "XY", kGdsInBoundary | kGdsInPath | gds_place::kInReference,
     gds_place::kInDropped, kGdsBadXy},
    {kGdsEndEl, 0, "ENDEL", gds_place::kInElement, 0, kGdsMisplacedEndEl},
    {kGdsSname, 6, "SNAME", gds_place::kInReference, 0, kGdsMisplacedSname},
    {kGdsColRow, 2, "COLROW", kGdsInAref, 0, kGdsMisplacedColRow},
    {kGdsNode, 0, "NODE", kGdsBetweenElements, 0, kGdsMisplacedNode},
    {kGdsStrans, 1, "STRANS", gds_place::kInReference, kGdsInText, kGdsMisplacedStrans},
    {kGdsMag, 5, "MAG", gds_place::kInReference, kGdsInText, kGdsMisplacedMag},
    {kGdsAngle, 5, "ANGLE", gds_place::kInReference, kGdsInText, kGdsMisplacedAngle},
    {kGdsPathType, 2, "PATHTYPE", kGdsInPath, 0, kGdsMisplacedPathType},
    {kGdsBox, 0, "BOX", kGdsBetweenElements, 0, kGdsMisplacedBox},
};

namespace gds_place {
// Rule index + 1 by record type; 0 for types without a rule.
inline constexpr std::array<std::uint8_t, 256> kRuleByType = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t i = 0; i < std::size(kGdsRecordRules); ++i)
    table[kGdsRecordRules[i].type] = static_cast<std::uint8_t>(i + 1);
  return table;
}();
}  // namespace gds_place

// The rule of a record, or nullptr for a pair that is read over.
constexpr const GdsRecordRule* FindGdsRecordRule(std::uint8_t type, std::uint8_t data_type) {
  const std::uint8_t index = gds_place::kRuleByType[type];
  if (index == 0) return nullptr;
  const GdsRecordRule& rule = kGdsRecordRules[index - 1];
  return rule.data_type == data_type ? &rule : nullptr;
}

}  // namespace vorlen
