#pragma once
// A dialog box template built in memory (no resource file in the build): the box, then
// its controls of the system classes, in dialog units, with the dialog font.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlen {

class DialogTemplate {
 public:
  // Predefined control classes by their atom.
  enum class Control : WORD { kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082 };

  DialogTemplate(const std::wstring& title, short width, short height);
  // Adds a control; style gets WS_CHILD | WS_VISIBLE.
  void Add(Control control, WORD id, const std::wstring& text, DWORD style, short x, short y,
           short width, short height);
  // The finished template, for DialogBoxIndirectParamW.
  const DLGTEMPLATE* Get();

 private:
  void Align();
  void Text(const std::wstring& text);

  std::vector<WORD> words_;
  WORD count_ = 0;
};

}  // namespace vorlen
