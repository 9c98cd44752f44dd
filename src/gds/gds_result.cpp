/*
 * Turns a numeric load result into the words the caller prints after the failure number. A single
 * switch maps each code to a fixed phrase, and the seven codes for a misplaced element start share
 * one template that differs only in the record name. Nothing is stored between calls, so the text
 * depends on the code alone.
 */
#include "gds/gds_result.h"

#include <fmt/format.h>

namespace vorlen {

namespace {

// An element record (BOUNDARY ... BOX) where no element may start.
std::string MisplacedElement(const char* record) {
  // One rule keeps element records only between elements, so a single code covers both causes and
  // the text has to name both. For BOUNDARY it begins "a BOUNDARY element starts outside a
  // structure".
  return fmt::format(
      "a {} element starts outside a structure or inside another element (an ENDEL is "
      "missing)",
      record);
}

}  // namespace

std::string GdsResultMeaning(int code) {
  // The switch is over a plain int, so an enumerator added to GdsResult without a case here still
  // compiles and gets the default text.
  switch (code) {
    case kGdsOk: return "the layout was read";
    case kGdsCannotOpen: return "the file cannot be opened or read";
    case kGdsBadPath:
      return "a PATH cannot be made into a polygon: it has fewer than 2 points, a segment "
             "of zero length or two segments in a row that are parallel";
    case kGdsBadUnits: return "a UNITS value is 0 or negative, or the file has no UNITS record";
    // The length word counts the header itself: 4 is a valid record with no body, 3 gives this
    // code.
    case kGdsBadRecordLength:
      return "a record is shorter than its own 4-byte header: the file is damaged or not "
             "a GDSII stream";
    case kGdsMisplacedBgnStr: return "a structure begins inside another one (an ENDSTR is missing)";
    case kGdsMisplacedEndStr: return "an ENDSTR stands outside a structure";
    case kGdsMisplacedBoundary: return MisplacedElement("BOUNDARY");
    case kGdsMisplacedPath: return MisplacedElement("PATH");
    case kGdsMisplacedSref: return MisplacedElement("SREF");
    case kGdsMisplacedAref: return MisplacedElement("AREF");
    case kGdsMisplacedText: return MisplacedElement("TEXT");
    case kGdsMisplacedNode: return MisplacedElement("NODE");
    case kGdsMisplacedBox: return MisplacedElement("BOX");
    case kGdsMisplacedEndEl: return "an ENDEL has no element to close";
    case kGdsMisplacedSname: return "an SNAME stands outside an SREF or AREF";
    case kGdsMisplacedColRow: return "a COLROW stands outside an AREF";
    case kGdsMisplacedPathType: return "a PATHTYPE stands outside a PATH";
    case kGdsMisplacedStrans: return "a STRANS stands outside an SREF, AREF or TEXT";
    case kGdsMisplacedAngle: return "an ANGLE stands outside an SREF, AREF or TEXT";
    case kGdsMisplacedMag: return "a MAG stands outside an SREF, AREF or TEXT";
    case kGdsBadXy:
      return "an XY record stands outside an element or has the wrong number of points (an "
             "element has more than one XY record, an SREF needs 1 point, an AREF 3)";
    // A LAYER in a TEXT, NODE or BOX is passed over by its rule and does not lead here.
    case kGdsMisplacedLayer: return "a LAYER stands in an SREF or AREF, or outside an element";
    case kGdsMisplacedWidth: return "a WIDTH stands outside a PATH or TEXT";
    case kGdsMisplacedStrName: return "a STRNAME stands outside a structure";
    case kGdsElementWithoutLayer: return "a BOUNDARY or PATH ends without a LAYER record";
    case kGdsUnknownReference:
      return "an SREF or AREF names a structure that the file does not contain";
    case kGdsCellPlacesItself: return "a cell places itself, directly or through other cells";
    // Reached by the unused numbers 1, 23 and 24 and by values outside the enum.
    default: return "the reader gives no such code";
  }
}

}  // namespace vorlen
