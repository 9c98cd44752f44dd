/*
 * Builds the export dialog in memory, runs it modally and returns the choice made, or nothing
 * unless it ended with OK. ChooseExport keeps a DialogState on its stack and hands its address to
 * DialogProc, which stores it with the dialog at WM_INITDIALOG and finds it there on later
 * messages. Check boxes and folder text stay in the controls until OK passes both checks; then
 * they are copied into the state.
 */
#include "shell/win32/export_dialog.h"

#include <shlobj.h>

#include <string>

#include "shell/win32/dialog_template.h"
#include "shell/win32/wide_text.h"

namespace vorlen {

namespace {

struct DialogState {
  ExportChoice choice;
};

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// Cancelling leaves the edit box as it was. The item list returned by the shell belongs to the
// caller, hence the CoTaskMemFree on the path where a folder was chosen.
void BrowseFolder(HWND dialog) {
  BROWSEINFOW info{};
  info.hwndOwner = dialog;
  info.lpszTitle = L"Export into the folder";
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (chosen == nullptr) return;
  wchar_t path[MAX_PATH] = {};  // the folder browser's own limit; longer ones are typed
  if (SHGetPathFromIDListW(chosen, path)) SetDlgItemTextW(dialog, kExportFolder, path);
  CoTaskMemFree(chosen);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null for messages that come before WM_INITDIALOG, such as WM_SETFONT; they end in the default
  // branch, which does not touch it.
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<DialogState*>(lparam);
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      CheckDlgButton(dialog, kExportGlb, state->choice.formats.glb ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(dialog, kExportStl, state->choice.formats.stl ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(dialog, kExportVti, state->choice.formats.vti ? BST_CHECKED : BST_UNCHECKED);
      SetDlgItemTextW(dialog, kExportFolder, state->choice.folder.wstring().c_str());
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case kExportBrowse:
          BrowseFolder(dialog);
          return TRUE;
        case IDOK: {
          ExportFormats formats{Checked(dialog, kExportGlb), Checked(dialog, kExportStl),
                                Checked(dialog, kExportVti)};
          const std::wstring folder = WindowText(GetDlgItem(dialog, kExportFolder));
          // Returning without EndDialog keeps the dialog open with its message. With both format
          // and folder missing, the format is asked for first.
          if (!formats.glb && !formats.stl && !formats.vti) {
            SetDlgItemTextW(dialog, kExportMessage, L"Choose at least one format");
            return TRUE;
          }
          // Spaces and tabs alone count as no folder; other text is taken exactly as typed.
          if (folder.find_first_not_of(L" \t") == std::wstring::npos) {
            SetDlgItemTextW(dialog, kExportMessage, L"Name the folder to export into");
            return TRUE;
          }
          state->choice = {formats, std::filesystem::path(folder)};
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        // Esc and the caption's close button arrive here too, as the dialog manager sends them as
        // IDCANCEL.
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

}  // namespace

std::optional<ExportChoice> ChooseExport(HWND owner, const ExportChoice& initial) {
  using C = DialogTemplate::Control;
  DialogTemplate box(L"Export step", 260, 132);
  // Tab moves through the controls in the order they are added. Labels that the code does not
  // address share the id 0xFFFF.
  box.Add(C::kStatic, 0xFFFF, L"Write the step shown as:", SS_LEFT, 8, 8, 244, 10);
  box.Add(C::kButton, kExportGlb, L"glTF binary (.glb)", BS_AUTOCHECKBOX | WS_TABSTOP, 16, 22, 236, 12);
  box.Add(C::kButton, kExportStl, L"STL solids, one per layer (.stl)", BS_AUTOCHECKBOX | WS_TABSTOP,
          16, 36, 236, 12);
  box.Add(C::kButton, kExportVti, L"VTK ImageData (.vti)", BS_AUTOCHECKBOX | WS_TABSTOP, 16, 50, 236, 12);
  box.Add(C::kStatic, 0xFFFF, L"Into the folder:", SS_LEFT, 8, 68, 244, 10);
  box.Add(C::kEdit, kExportFolder, L"", ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 8, 80, 190, 13);
  box.Add(C::kButton, kExportBrowse, L"Browse\u2026", BS_PUSHBUTTON | WS_TABSTOP, 202, 79, 50, 15);
  box.Add(C::kStatic, kExportMessage, L"", SS_LEFT, 8, 98, 244, 10);
  box.Add(C::kButton, IDOK, L"Export", BS_DEFPUSHBUTTON | WS_TABSTOP, 146, 112, 50, 15);
  box.Add(C::kButton, IDCANCEL, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 202, 112, 50, 15);
  // A copy, so `initial` stays unchanged. It may live on the stack because the modal call returns
  // after the dialog has closed.
  DialogState state{initial};
  const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), box.Get(), owner,
                                                 &DialogProc, reinterpret_cast<LPARAM>(&state));
  if (result != IDOK) return std::nullopt;
  return state.choice;
}

}  // namespace vorlen
