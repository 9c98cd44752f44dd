// The window's Export… item on its own: the browsed step goes to the chosen file in the
// format of its extension, and every other outcome leaves a line and no file.

#include "shell/qt/export_action.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QWidget>

#include <filesystem>
#include <memory>

#include "base/message_log.h"
#include "export/snapshot_fixture.h"

namespace vorlen {
namespace {

using testing_support::FreshFolder;
using testing_support::SmallSnapshot;

// Runs ExportAction against a real menu bar, with the step source and the file dialog replaced by
// lambdas, so each test decides beforehand which step is browsed and which file is chosen. A test
// gets its action from Make(), usually triggers it, and then compares the return value with the
// files on disk and with the log text collected in the shared memory sink. The count of dialog
// calls shows whether the user would have been asked at all.
class ExportActionTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so sink_ has to stay declared above log_;
  // otherwise log_ would be built from a pointer that does not exist yet.
  ExportActionTest() : log_(sink_) {}
  // An empty step means that nothing is browsed, an empty file that the dialog was cancelled. Both
  // are captured by value, but the chooser also writes asked_ through this, so an action must not
  // be triggered after its fixture is gone.
  std::unique_ptr<ExportAction> Make(std::optional<StructureSnapshot> step,
                                     std::optional<std::filesystem::path> file) {
    auto action = std::make_unique<ExportAction>(
        &window_, &bar_, nullptr, [step] { return step; }, log_,
        [this, file](QWidget*) {
          ++asked_;
          return file;
        });
    return action;
  }
  std::string Lines() const { return sink_->Text(); }

  QWidget window_;
  QMenuBar bar_{&window_};
  std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
  MessageLog log_;
  int asked_ = 0;
};

TEST_F(ExportActionTest, IsAnItemOfTheMenuBarAndStartsDisabled) {
  const auto action = Make(SmallSnapshot(), std::nullopt);
  // back() on an empty list is undefined, so this check has to end the test.
  ASSERT_FALSE(bar_.actions().isEmpty());
  EXPECT_EQ(bar_.actions().back(), action->action());
  EXPECT_FALSE(action->action()->isEnabled());
  action->SetEnabled(true);
  EXPECT_TRUE(action->action()->isEnabled());
}

TEST_F(ExportActionTest, WritesTheBrowsedStepInTheFormatOfTheExtension) {
  const auto folder = FreshFolder("window_export");
  for (const char* name : {"step.glb", "step.vti"}) {
    const auto action = Make(SmallSnapshot(), folder / name);
    EXPECT_TRUE(action->Trigger()) << Lines();
    // file_size throws for a missing file, so this line fails for an absent file as well as for an
    // empty one.
    EXPECT_GT(std::filesystem::file_size(folder / name), 0u) << name;
  }
  const auto stl = Make(SmallSnapshot(), folder / "solids.stl");
  EXPECT_TRUE(stl->Trigger()) << Lines();
  // For STL the chosen name without its extension becomes a folder, and the solids are files
  // inside it.
  EXPECT_TRUE(std::filesystem::exists(folder / "solids" / "0 field oxide.stl"));
  EXPECT_NE(Lines().find("Exported step 4 photo mask/1 to "), std::string::npos) << Lines();
}

TEST_F(ExportActionTest, CancelWritesNothing) {
  const auto action = Make(SmallSnapshot(), std::nullopt);
  EXPECT_FALSE(action->Trigger());
  EXPECT_EQ(asked_, 1);
  EXPECT_EQ(Lines(), "");
}

TEST_F(ExportActionTest, WithoutAStepAsksForNoFile) {
  const auto action = Make(std::nullopt, FreshFolder("no_step") / "x.glb");
  EXPECT_FALSE(action->Trigger());
  EXPECT_EQ(asked_, 0);
  EXPECT_FALSE(std::filesystem::exists(FreshFolder("no_step") / "x.glb"));
  EXPECT_NE(Lines().find("No step to export"), std::string::npos) << Lines();
}

TEST_F(ExportActionTest, AFailureIsReportedInThePanel) {
  const auto folder = FreshFolder("window_fail");
  const struct {
    std::filesystem::path file;
    const char* line;
  } cases[] = {
      {folder / "missing" / "x.glb", "ERROR: could not write "},
      {folder / "picture.png", "ERROR: could not write "},
  };
  for (const auto& c : cases) {
    const auto action = Make(SmallSnapshot(), c.file);
    EXPECT_FALSE(action->Trigger());
    // The sink keeps the lines of the earlier case too; the file's path in the searched text ties
    // the match to this case.
    EXPECT_NE(Lines().find(std::string(c.line) + c.file.string() + ": "), std::string::npos) << Lines();
    EXPECT_FALSE(std::filesystem::exists(c.file));
  }
}

}  // namespace
}  // namespace vorlen

// Widgets need an application object before any of them exists.
int main(int argc, char** argv) {
  // No display is needed, also when the test list is read at build time.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The platform variable is read during this construction, so it must be set before. Qt also
  // takes its own options out of argv here and leaves the rest to GoogleTest.
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
