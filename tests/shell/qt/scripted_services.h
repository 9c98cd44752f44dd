#pragma once
// Window services that open nothing modal: the file dialogs answer from a script, the
// message boxes and quits are counted, so window tests run unattended.

#include <deque>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "shell/qt/main_window.h"

namespace vorlen::testing {

struct Script {
  std::deque<std::optional<std::filesystem::path>> files;  // answers of the file dialogs
  std::vector<std::pair<QString, QString>> boxes;          // caption, text
  std::vector<QString> dialog_titles;
  int quits = 0;
};

class ScriptedServices : public WindowServices {
 public:
  explicit ScriptedServices(Script& script) : script_(script) {}
  std::optional<std::filesystem::path> OpenFile(QWidget*, const QString& title, const QString&,
                                                const QString&, const QString&) override {
    script_.dialog_titles.push_back(title);
    if (script_.files.empty()) return std::nullopt;
    auto answer = script_.files.front();
    script_.files.pop_front();
    return answer;
  }
  // Save dialogs answer from the same script.
  std::optional<std::filesystem::path> SaveFile(QWidget* parent, const QString& title,
                                                const QString& filter, const QString& suffix,
                                                const QString& folder) override {
    return OpenFile(parent, title, filter, suffix, folder);
  }
  void ShowMessageBox(QWidget*, const QString& caption, const QString& text) override {
    script_.boxes.emplace_back(caption, text);
  }
  void Quit() override { ++script_.quits; }

 private:
  Script& script_;
};

}  // namespace vorlen::testing
