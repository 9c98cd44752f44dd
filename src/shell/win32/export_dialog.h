#pragma once
// The dialog of "Export…" in the Win32 window: which files of the shown step to write
// (glTF binary, STL solids one per layer, VTK ImageData; as `vorlen run --export`) and
// into which folder, as check boxes, an edit box and a folder browser.

#include <windows.h>

#include <filesystem>
#include <optional>

#include "export/step_export.h"

namespace vorlen {

struct ExportChoice {
  ExportFormats formats;
  std::filesystem::path folder;
};

// The dialog, filled in from `initial`; nothing on Cancel. OK needs a format and a folder
// (the dialog says which is missing and stays).
std::optional<ExportChoice> ChooseExport(HWND owner, const ExportChoice& initial);

// The dialog's control ids, for the scripted test that fills it in.
enum ExportDialogControl : WORD {
  kExportGlb = 101,
  kExportStl = 102,
  kExportVti = 103,
  kExportFolder = 104,
  kExportBrowse = 105,
  kExportMessage = 106,
};

}  // namespace vorlen
