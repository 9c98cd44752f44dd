/*
 * Asks for the arguments to vary, runs the sweep into a folder and shows what that folder holds.
 * SweepDialog::Vary turns the filled rows into NAME.ARG=VALUES texts, which a WindowSweep carries
 * to RunWindowSweep together with the folder that NewSweepFolder picked. RunWindowSweep touches no
 * widget and reports through its log and exit code, so it can run away from the window's thread.
 * SweepResults takes nothing from the run in memory: it reads results.csv and the plots folder
 * back from disk, so these must be written before it is constructed.
 */
#include "shell/qt/sweep_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "base/platform.h"
#include "gds/gds_reader.h"
#include "sweep/sweep_folder.h"
#include "sweep/sweep_results.h"

namespace vorlen {

namespace {

QString ToQString(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

}  // namespace

// Ok checks nothing: it closes the dialog as accepted, and the caller then reads Vary(). The
// widgets belong to the dialog through their parent, so nothing is deleted by hand.
SweepDialog::SweepDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Sweep"));
  auto* form = new QFormLayout;
  const char* examples[2][2] = {{"metal_etch.depth", "500:900:5"}, {"dielectric.thickness", "1000,1200"}};
  for (int row = 0; row < 2; ++row) {
    arguments_[row] = new QLineEdit(this);
    // A placeholder is only a hint: text() stays empty, so an untouched row still counts as empty
    // in Vary.
    arguments_[row]->setPlaceholderText(QString::fromLatin1(examples[row][0]));
    values_[row] = new QLineEdit(this);
    values_[row]->setPlaceholderText(QString::fromLatin1(examples[row][1]));
    form->addRow(row == 0 ? QStringLiteral("Argument (NAME.ARG):") : QStringLiteral("Second argument:"),
                 arguments_[row]);
    form->addRow(QStringLiteral("Values (V1,V2,... or FROM:TO:COUNT):"), values_[row]);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Run sweep"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

std::vector<std::string> SweepDialog::Vary() const {
  std::vector<std::string> vary;
  for (int row = 0; row < 2; ++row) {
    const std::string argument = arguments_[row]->text().trimmed().toStdString();
    const std::string values = values_[row]->text().trimmed().toStdString();
    // A row with one half filled is passed on, for example as "metal_etch.depth=", instead of
    // being dropped without a word.
    if (argument.empty() && values.empty()) continue;
    vary.push_back(argument + "=" + values);
  }
  return vary;
}

// Only finds a free name; RunWindowSweep makes the folder later. For oxide.txt the names tried are
// "oxide sweep", "oxide sweep (2)", "oxide sweep (3)" and so on.
std::filesystem::path NewSweepFolder(const std::filesystem::path& process) {
  const std::filesystem::path base =
      process.parent_path() / (process.stem().string() + " sweep");
  std::filesystem::path out = base;
  for (int n = 2; std::filesystem::exists(out); ++n) out = base.string() + fmt::format(" ({})", n);
  return out;
}

int RunWindowSweep(const WindowSweep& sweep, MessageLog& log, StopToken stop) {
  SweepRequest request;
  request.layout = sweep.layout;
  request.process = sweep.process;
  request.vary = sweep.vary;
  request.measure = sweep.measure;
  request.colors = sweep.colors;
  log.AddLine("");
  log.AddLine("--- Handling \"Sweep\" command ---");
  // Preparing the request and reading the layout come before MakeSweepFolder, so a fault in either
  // returns before the folder is made.
  const auto prepared = PrepareSweep(request, log, nullptr);
  if (!prepared) return 1;
  GdsDatabase layout;
  if (ReadGdsFile(layout, sweep.layout, log) != 0) return 1;
  if (!MakeSweepFolder(sweep.out, log) ||
      !WriteSweepFile(sweep.out / "variants.csv", VariantsCsv(prepared->vary, prepared->variants), log)) {
    return 1;
  }
  SweepFolderOptions options;
  // A quarter of the machine, as the command line's default.
  const std::uint64_t physical = PhysicalMemoryBytes();
  // With 16 GiB of memory the budget is 4 GiB; when the size is unknown (0) it is 1 GiB.
  options.memory_budget = physical > 0 ? physical / 4 : 1ull << 30;
  options.stop = stop;
  const SweepFolderRun run =
      RunSweepIntoFolder(*prepared, prepared->order, layout, sweep.out, sweep.out / "results.csv",
                         sweep.process.filename().string(), options, log);
  if (!run.written || !WriteSweepPlotsInto(sweep.out, *prepared, run.results, log)) return 1;
  // The results and plots are already written here, so codes 3 and 4 still leave a folder to look
  // at. Failed variants come first: one failed and two over a limit give 3, without the line about
  // limits.
  if (run.stats.failed > 0) return 3;
  const std::int32_t broken = CountBrokenLimits(run.results);
  if (broken > 0) {
    log.AddLine(fmt::format("ERROR: {} of {} variants break a limit", broken, prepared->variants.size()));
    return 4;
  }
  log.AddLine(fmt::format("Sweep written into {}", sweep.out.string()));
  return 0;
}

SweepResults::SweepResults(const std::filesystem::path& folder, const std::string& process_name,
                           OpenVariant open, QWidget* parent)
    : QDialog(parent), folder_(folder), process_name_(process_name), open_(std::move(open)) {
  setWindowTitle(QStringLiteral("Sweep: ") + ToQString(folder.filename()));
  table_ = new QTableWidget(this);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // A results.csv that cannot be opened reads as empty text, which gives no rows and leaves the
  // table empty.
  std::ifstream in(folder / "results.csv", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<std::string>> rows;
  for (std::size_t start = 0; start < text.size();) {
    // When the last line has no newline, find returns npos and min cuts it to the end of the text.
    // "a,b\n1,2\n" has 8 characters: the lines start at 0 and 4, and start = 8 ends the loop
    // without an empty third row.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    rows.push_back(SplitCsvLine(std::string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  if (!rows.empty()) {
    table_->setColumnCount(static_cast<int>(rows[0].size()));
    QStringList header;
    for (const std::string& name : rows[0]) header << QString::fromStdString(name);
    table_->setHorizontalHeaderLabels(header);
    // The header line is not a table row, so line r of the file lands in row r - 1.
    table_->setRowCount(static_cast<int>(rows.size() - 1));
    for (std::size_t r = 1; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        auto* item = new QTableWidgetItem(QString::fromStdString(rows[r][c]));
        if (rows[r][c] == "low" || rows[r][c] == "high") item->setForeground(Qt::red);
        table_->setItem(static_cast<int>(r - 1), static_cast<int>(c), item);
      }
    }
    table_->resizeColumnsToContents();
  }
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OpenRow(row); });

  plots_ = new QComboBox(this);
  std::vector<std::string> names;
  std::error_code ec;
  // With ec given, a missing plots folder yields an empty range instead of an exception, and
  // ShowPlot then gets index -1.
  for (const auto& entry : std::filesystem::directory_iterator(folder / "plots", ec)) {
    if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) plots_->addItem(QString::fromStdString(name));
  plot_ = new QLabel(this);
  plot_->setMinimumSize(300, 180);
  // The label follows the dialog; the plot is scaled to it, not the other way round.
  plot_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  plot_->setAlignment(Qt::AlignCenter);
  // Connected after the box is filled, so adding the names draws nothing; the ShowPlot call at the
  // end of the constructor shows the first plot.
  connect(plots_, &QComboBox::currentIndexChanged, this, [this](int index) { ShowPlot(index); });

  auto* open_button = new QPushButton(QStringLiteral("Open as run"), this);
  connect(open_button, &QPushButton::clicked, this, [this] {
    if (table_->currentRow() >= 0) OpenRow(table_->currentRow());
  });
  auto* close_button = new QPushButton(QStringLiteral("Close"), this);
  connect(close_button, &QPushButton::clicked, this, &QDialog::close);

  auto* right = new QVBoxLayout;
  right->addWidget(plots_);
  right->addWidget(plot_, 1);
  auto* top = new QHBoxLayout;
  top->addWidget(table_, 1);
  top->addLayout(right, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(open_button);
  buttons->addWidget(close_button);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(buttons);
  resize(1100, 560);
  ShowPlot(plots_->currentIndex());
}

void SweepResults::ShowPlot(int index) {
  if (index < 0) {
    plot_->setText(QStringLiteral("No plots: the sweep had no measurements"));
    return;
  }
  pixmap_ = QPixmap(ToQString(folder_ / "plots" / plots_->itemText(index).toStdString()));
  FitPlot();
}

// As large as the label lets it be, never above the plot's own size.
void SweepResults::FitPlot() {
  // Without a plot the label holds the text from ShowPlot, which a resize must not replace.
  if (pixmap_.isNull()) return;
  // A label of 500 by 400 and a plot of 800 by 600 give a room of 500 by 400, and the kept aspect
  // ratio makes the picture 500 by 375.
  const QSize room = plot_->size().boundedTo(pixmap_.size()).expandedTo(QSize(300, 180));
  // Scaled from the full-size pixmap_ each time, so repeated resizing does not add up blur.
  plot_->setPixmap(pixmap_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void SweepResults::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FitPlot();
}

void SweepResults::OpenRow(int row) {
  const QTableWidgetItem* item = table_->item(row, 0);
  if (item == nullptr || !open_) return;
  // The folder comes from the number in the first cell, not from the row's position: 7 opens
  // folder "007".
  const int number = item->text().toInt();
  open_(folder_ / fmt::format("{:03d}", number) / process_name_);
}

}  // namespace vorlen
