#pragma once
// "Cross-section" in the Win32 window: a window of its own, kept with the main window,
// that shows the section of the browsed step along a typed line (x0, y0 to x1, y1 in
// layout micrometres; at first the window's horizontal middle line), drawn as the
// section files are (section/section_drawing.h) at the window's size.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/structure_snapshot.h"
#include "section/cut_line.h"
#include "section/layer_regions.h"
#include "section/section.h"
#include "section/section_drawing.h"

namespace vorlen {

class SectionWindow {
 public:
  using BrowsedStep = std::function<std::shared_ptr<const StructureSnapshot>()>;
  // Why the browsed step has no structure (empty when it has one or there is none).
  using AbsentText = std::function<std::string()>;
  SectionWindow(HWND owner, BrowsedStep browsed, AbsentText absent = {});
  ~SectionWindow();
  SectionWindow(const SectionWindow&) = delete;
  SectionWindow& operator=(const SectionWindow&) = delete;

  // Shows the window (made at the first call) with the browsed step; false when it could
  // not be made.
  bool Open();
  // The main window shows another step: the window follows while it is open.
  void Browse();
  // Tab and Enter in the line's boxes, from the message loop.
  bool TranslateDialogKeys(MSG& message);
  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  void Show(std::shared_ptr<const StructureSnapshot> snapshot);
  void LineTyped();
  void Recut();
  void Redraw();
  void Paint();
  void ShowLineInBoxes();
  RECT DrawingRect() const;

  HWND owner_;
  BrowsedStep browsed_;
  AbsentText absent_;
  HWND window_ = nullptr;
  HWND boxes_[4] = {};
  HWND message_ = nullptr;
  HFONT font_ = nullptr;
  std::shared_ptr<const StructureSnapshot> snapshot_;
  CutLine line_;
  bool has_line_ = false;
  std::optional<Section> section_;
  std::vector<std::vector<LayerRegion>> regions_;
  SectionPixels pixels_;  // the drawing at the drawing area's size
};

// The window's control ids, for the scripted test that types a line.
enum SectionWindowControl : WORD {
  kSectionX0 = 201,  // x0, y0, x1, y1: 201 to 204
  kSectionCut = 205,
  kSectionMessage = 206,
};

}  // namespace vorlen
