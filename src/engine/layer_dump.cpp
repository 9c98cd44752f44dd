// VertexData.txt: every node's cover cell and every live layer's heights there.

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/parallel.h"
#include "engine/layer_ops.h"

namespace vorlen {

namespace {

void FormatDumpRow(const LayerStack& stack, std::int64_t m, std::string& out) {
  const std::int64_t gn = stack.grid.grid_n;
  for (std::int64_t n = 0; n < gn; ++n) {
    const std::size_t i =
        stack.grid.Index(static_cast<std::int32_t>(n), static_cast<std::int32_t>(m));
    const CoverCell& cell = stack.cover[i];
    // {fmt} writes the bytes printf's "%d" and "%.10f" would, without the C library's
    // locale (MinGW's snprintf takes a lock per call, and the rows are formatted in
    // parallel).
    fmt::format_to(std::back_inserter(out), "\nCOVER LAYER ID: {}\tHEIGHT: {:.10f}\n",
                   cell.layer, static_cast<double>(cell.height));
    for (std::size_t slot = 0; slot < stack.layers.size(); ++slot) {
      const Layer* layer = stack.layers[slot].get();
      if (!layer) continue;
      const float bottom = layer->bottom[i];
      const float top = layer->top[i];
      const float thickness = top - bottom;
      fmt::format_to(std::back_inserter(out), "M: {}\tN: {}\tL: {}\tBOT: {:.12f}\tTOP: {:.12f}\tTHI: {:.12f}\n",
                     static_cast<int>(m), static_cast<int>(n), static_cast<int>(slot),
                     static_cast<double>(bottom), static_cast<double>(top),
                     static_cast<double>(thickness));
    }
    out += '\n';
  }
  out += "\n\n";
}

}  // namespace

bool DumpStep(const LayerStack& stack, const std::filesystem::path& file, std::string* reason) {
  const std::int64_t gm = stack.grid.grid_m;
  // Rows are formatted in parallel in batches and written in order, so the text does not
  // depend on the thread count. Written under a temporary name: a full disk leaves the
  // older dump, not a cut one.
  const std::optional<WriteFailure> failure = WriteFileAtomically(file, [&](std::FILE* out) {
    const std::int64_t batch = std::max<std::int64_t>(1, 4 * ThreadCount());
    std::vector<std::string> rows(static_cast<std::size_t>(batch));
    for (std::int64_t first = 0; first < gm; first += batch) {
      const std::int64_t last = std::min(gm, first + batch);
      ParallelFor(first, last, [&](std::int64_t m) {
        std::string& text = rows[static_cast<std::size_t>(m - first)];
        text.clear();
        FormatDumpRow(stack, m, text);
      });
      for (std::int64_t m = first; m < last; ++m) {
        const std::string& text = rows[static_cast<std::size_t>(m - first)];
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
      }
    }
    return true;
  });
  if (!failure) return true;
  if (reason) *reason = failure->reason;
  return false;
}

}  // namespace vorlen
