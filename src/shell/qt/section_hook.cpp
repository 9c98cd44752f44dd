#include "shell/qt/section_hook.h"

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>

#include "shell/qt/section_panel.h"

namespace vorlen {
namespace {

// The same array as the previous step's when its heights are equal, so that steps which
// leave a layer alone share it instead of holding a copy each.
HeightArray Shared(const HeightArray& array, const HeightArray& before) {
  if (!before || array == before) return array;
  return *array == *before ? before : array;
}

}  // namespace

SectionHook::SectionHook(QMainWindow& window, RunController& controller)
    : QObject(&window), window_(window), controller_(controller) {
  action_ = window.menuBar()->addAction(QStringLiteral("&Cross-section"));
  connect(action_, &QAction::triggered, this, [this] { Open(); });
  controller_.AddObserver(this);
}

SectionHook::~SectionHook() = default;

void SectionHook::StepDone(const StructureSnapshot& snapshot, const ProcessStep&) {
  // The pictures come first among the observers: this step's picture is the last one.
  const std::size_t pictures = controller_.step_images().size();
  const std::size_t index = pictures > 0 ? pictures - 1 : steps_.size();
  steps_.resize(index);
  auto kept = std::make_shared<StructureSnapshot>(snapshot);
  if (index > 0 && steps_[index - 1]) {
    const StructureSnapshot& before = *steps_[index - 1];
    for (LayerSnapshot& layer : kept->layers) {
      for (const LayerSnapshot& old : before.layers) {
        if (old.slot != layer.slot) continue;
        layer.bottom = Shared(layer.bottom, old.bottom);
        layer.top = Shared(layer.top, old.top);
      }
    }
  }
  steps_.push_back(std::move(kept));
}

std::shared_ptr<const StructureSnapshot> SectionHook::StepSnapshot(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= steps_.size()) return nullptr;
  return steps_[static_cast<std::size_t>(index)];
}

void SectionHook::Browse() {
  if (panel_ == nullptr || !panel_->isVisible()) return;
  panel_->ShowSnapshot(StepSnapshot(controller_.current_image()));
}

void SectionHook::Open() {
  if (panel_ == nullptr) {
    // A window of its own that stays with the main window.
    panel_ = new SectionPanel(&window_);
    panel_->setWindowFlag(Qt::Window, true);
    panel_->resize(1000, 760);
  }
  panel_->show();
  panel_->raise();
  panel_->ShowSnapshot(StepSnapshot(controller_.current_image()));
}

}  // namespace vorlen
