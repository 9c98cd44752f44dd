#pragma once
// "Measurements" in the Win32 window: a window of its own, kept with the main window,
// listing the values of the measurement file on the browsed step (shell/measurement_list.h)
// in a list box, one row per measurement (name, value, limit), a value outside its limits
// in red with a red mark and the reason.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/message_log.h"
#include "shell/measurement_list.h"

namespace vorlen {

class MeasurementsWindow {
 public:
  // The process of the last run (null: none), the browsed step's snapshot (null: none) and
  // why it has none when its history let go of it.
  using Browsed = std::function<void(const ProcessFile*& process, const StructureSnapshot*& snapshot,
                                     std::string& absent)>;
  MeasurementsWindow(HWND owner, Browsed browsed, MessageLog& log);
  ~MeasurementsWindow();
  MeasurementsWindow(const MeasurementsWindow&) = delete;
  MeasurementsWindow& operator=(const MeasurementsWindow&) = delete;

  void SetFile(const std::filesystem::path& file) { list_.SetFile(file); }
  bool has_file() const { return list_.file().has_value(); }
  // Shows the window (made at the first call) with the browsed step; false when it could
  // not be made.
  bool Open();
  // The main window shows another step or a new run: the list follows while it is open.
  void Browse();
  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void Refresh();
  void LayOut();
  void DrawRow(const DRAWITEMSTRUCT& item);

  HWND owner_;
  Browsed browsed_;
  MessageLog& log_;
  MeasurementList list_;
  HWND window_ = nullptr;
  HWND caption_ = nullptr;
  HWND header_ = nullptr;
  HWND rows_ = nullptr;
  HFONT font_ = nullptr;
};

// The window's control ids, for the scripted test that reads it.
enum MeasurementsWindowControl : WORD {
  kMeasurementsCaption = 301,
  kMeasurementsRows = 302,  // a list box: "name\tvalue\tlimit[\treason]" per row
};

}  // namespace vorlen
