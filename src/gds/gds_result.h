#pragma once
// The result codes of reading a GDSII stream. The numbers are part of the interface: the
// caller prints them ("Loading GDS database failed with error {}"), so they never change.
// Codes 1, 23 and 24 are not used.

#include <string>

namespace vorlen {

enum GdsResult : int {
  kGdsOk = 0,
  kGdsCannotOpen = 2,        // the file cannot be opened or read
  kGdsBadPath = 3,           // a PATH cannot be converted to a polygon
  kGdsBadUnits = 4,          // a UNITS value is 0 or negative, or the file has no UNITS
  kGdsBadRecordLength = 5,   // a record length below 4
  // Records in the wrong place; where each may stand is in gds_record_rules.h.
  kGdsMisplacedBgnStr = 6,   // BGNSTR inside a structure
  kGdsMisplacedEndStr = 7,   // ENDSTR outside a structure
  kGdsMisplacedBoundary = 8,
  kGdsMisplacedPath = 9,
  kGdsMisplacedSref = 10,
  kGdsMisplacedAref = 11,
  kGdsMisplacedText = 12,
  kGdsMisplacedNode = 13,
  kGdsMisplacedBox = 14,     // 8-14: outside a structure or inside an open element
  kGdsMisplacedEndEl = 15,   // no element open, or outside a structure
  kGdsMisplacedSname = 16,   // outside an SREF or AREF
  kGdsMisplacedColRow = 17,  // outside an AREF
  kGdsMisplacedPathType = 18,  // outside a PATH
  kGdsMisplacedStrans = 19,  // 19-21: outside an SREF, AREF or TEXT
  kGdsMisplacedAngle = 20,
  kGdsMisplacedMag = 21,
  kGdsBadXy = 22,            // XY outside an element, or with the wrong number of points
  kGdsMisplacedLayer = 25,   // in an SREF or AREF, or outside an element
  kGdsMisplacedWidth = 26,   // outside a PATH or TEXT
  kGdsMisplacedStrName = 27,  // outside a structure
  kGdsElementWithoutLayer = 28,  // ENDEL of a BOUNDARY or PATH that had no LAYER
  kGdsUnknownReference = 29,  // an SREF or AREF names a structure the file does not hold
  kGdsCellPlacesItself = 30,  // a cell places itself, directly or through others
};

// What a result code means, in words for the line that follows "Loading GDS database
// failed with error {}" (for example "the file cannot be opened or read").
std::string GdsResultMeaning(int code);

}  // namespace vorlen
