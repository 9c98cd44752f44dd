/*
 * Keeps the table of measured rows while a run, or a series of re-runs, goes on. Rows sit in rows_
 * in the order they were first measured, and row_of_ finds one by measurement and step, so
 * measuring a step again overwrites its row. Between runs, Replace carries over the rows that
 * still apply and ForgetFrom drops those of steps about to run again; both rebuild the index
 * because positions shift.
 */
#include "measure/measurement_recorder.h"

#include <algorithm>
#include <utility>

namespace vorlen {

// Nothing is pending at first, as StepDone measures regardless of that flag. The size comes from
// the member, since the parameter has been moved from by then.
MeasurementRecorder::MeasurementRecorder(std::vector<Measurement> measurements,
                                         std::int32_t step_count, MessageLog& log)
    : measurements_(std::move(measurements)),
      pending_(measurements_.size(), false),
      step_count_(step_count),
      log_(&log) {}

void MeasurementRecorder::Measure(const Measurement& measurement, std::size_t index,
                                  const StructureSnapshot& snapshot) {
  MeasurementRow row = MeasureRow(measurement, snapshot);
  LogMeasurementRow(row, *log_);
  // The position is that of the row about to be appended; if the key exists, emplace changes
  // nothing and `it` gives the old row's place.
  const auto [it, added] = row_of_.emplace(Key(index, row.step), rows_.size());
  if (added) {
    rows_.push_back({index, std::move(row)});
  } else {
    rows_[it->second].row = std::move(row);
  }
}

void MeasurementRecorder::IndexRows() {
  row_of_.clear();
  for (std::size_t i = 0; i < rows_.size(); ++i) row_of_[Key(rows_[i].index, rows_[i].row.step)] = i;
}

// With rows for steps 1 to 6, ForgetFrom(4) leaves those of 1 to 3.
void MeasurementRecorder::ForgetFrom(std::int32_t step) {
  std::erase_if(rows_, [&](const Kept& k) { return k.row.step >= step; });
  IndexRows();
}

void MeasurementRecorder::StepDone(const StructureSnapshot& snapshot) {
  for (std::size_t i = 0; i < measurements_.size(); ++i) {
    if (measurements_[i].steps.Wants(snapshot.step_number, step_count_)) {
      Measure(measurements_[i], i, snapshot);
    }
  }
}

void MeasurementRecorder::Replace(std::vector<Measurement> measurements,
                                  std::int32_t step_count) {
  // Where each unchanged measurement (same text) now stands.
  std::unordered_map<std::string, std::size_t> by_text;
  for (std::size_t i = 0; i < measurements.size(); ++i) by_text.emplace(measurements[i].text, i);
  std::vector<Kept> rows;
  for (Kept& kept : rows_) {
    const auto it = by_text.find(measurements_[kept.index].text);
    if (it == by_text.end()) continue;
    // Judged with the new step count: when a process grows from 5 steps to 6, a last-step row
    // taken at step 5 is dropped.
    if (!measurements[it->second].steps.Wants(kept.row.step, step_count)) continue;
    kept.index = it->second;
    rows.push_back(std::move(kept));
  }
  std::vector<bool> pending(measurements.size(), true);
  for (const Measurement& old : measurements_) {
    const auto it = by_text.find(old.text);
    if (it != by_text.end()) pending[it->second] = false;
  }
  measurements_ = std::move(measurements);
  pending_ = std::move(pending);
  step_count_ = step_count;
  rows_ = std::move(rows);
  IndexRows();
}

bool MeasurementRecorder::ChangedWants(std::int32_t step) const {
  for (std::size_t i = 0; i < measurements_.size(); ++i) {
    if (pending_[i] && measurements_[i].steps.Wants(step, step_count_)) return true;
  }
  return false;
}

// The pending flags aren't cleared here, so several kept steps can be handed over one after
// another.
void MeasurementRecorder::MeasureChanged(const StructureSnapshot& snapshot) {
  for (std::size_t i = 0; i < measurements_.size(); ++i) {
    if (pending_[i] && measurements_[i].steps.Wants(snapshot.step_number, step_count_)) {
      Measure(measurements_[i], i, snapshot);
    }
  }
}

std::vector<MeasurementRow> MeasurementRecorder::Rows() const {
  // Sorting pointers avoids moving whole rows and leaves rows_ in the order row_of_ relies on.
  std::vector<const Kept*> order;
  order.reserve(rows_.size());
  for (const Kept& kept : rows_) order.push_back(&kept);
  std::sort(order.begin(), order.end(), [](const Kept* a, const Kept* b) {
    return a->row.step != b->row.step ? a->row.step < b->row.step : a->index < b->index;
  });
  std::vector<MeasurementRow> rows;
  rows.reserve(order.size());
  for (const Kept* kept : order) rows.push_back(kept->row);
  return rows;
}

bool MeasurementRecorder::Broken() const {
  return std::any_of(rows_.begin(), rows_.end(), [](const Kept& k) { return k.row.Broken(); });
}

}  // namespace vorlen
