/*
 * Turns sweep results into SVG and PNG pictures with Cairo. WriteSweepPlots makes the folder and
 * passes a drawing function per measurement to WriteBoth, plus a second one for a heat map when
 * two arguments are varied. Render runs that function twice, on an SVG stream and on an image, and
 * WriteBoth stores the bytes and gathers the failures. Both drawings place values with MakeAxis,
 * collect their extent in a Range and map it to pixels through a Frame. Font, colour, dash and
 * clip live in the shared Cairo context until changed, so the order of drawing calls matters.
 */
#include "sweep/sweep_plots.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "export/export_file.h"
#include "section/section_drawing.h"

namespace vorlen {

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 560;
// The margins leave a plot area of 610 by 440 (900 - 90 - 200 and 560 - 50 - 70). The wide right
// margin holds the legend or the colour scale.
constexpr double kLeft = 90.0, kRight = 200.0, kTop = 50.0, kBottom = 70.0;
constexpr const char* kFont = "Liberation Sans";

// Where each value of an argument sits on an axis: its number, or its place in the order
// of the values when any of them is no number.
struct AxisValues {
  // Keyed by the value's text as the variants spell it, so "1" and "1.0" are two keys that share
  // one position on a numeric axis.
  std::map<std::string, double> position;
  bool numeric = true;
  std::vector<std::string> labels;  // the values in axis order, for a non-numeric axis
};

// Collects the distinct texts of argument `arg` in order of first appearance, then tries to read
// them all as numbers. One text that is no number turns the whole axis into places: "0.5", "1",
// "auto" sit at 0, 1 and 2, not at 0.5 and 1. Every variant's text gets a key, so the drawings can
// look positions up with at().
AxisValues MakeAxis(const VaryOption& option, const std::vector<Variant>& variants, std::size_t arg) {
  AxisValues axis;
  std::vector<std::string> seen;
  for (const Variant& v : variants) {
    if (std::find(seen.begin(), seen.end(), v.values[arg]) == seen.end()) seen.push_back(v.values[arg]);
  }
  (void)option;
  for (const std::string& value : seen) {
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // The number must use up the whole text, so "3nm" does not pass as 3; "inf" and "nan", which
    // strtod accepts, are turned down as well.
    if (end != value.c_str() + value.size() || value.empty() || !std::isfinite(number)) {
      axis.numeric = false;
    }
    axis.position[value] = number;
  }
  if (!axis.numeric) {
    axis.labels = seen;
    // Overwrites the positions stored above, including those of values that did read as numbers,
    // so that the two scales are not mixed on one axis.
    for (std::size_t i = 0; i < seen.size(); ++i) axis.position[seen[i]] = static_cast<double>(i);
  }
  return axis;
}

// Starts inside out (low above high), so the first Add sets both ends and empty() holds until
// then.
struct Range {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void Add(double v) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
  bool empty() const { return !(low <= high); }
  // Widened a little, and to a unit around a single value, so nothing sits on the frame.
  Range Padded() const {
    if (empty()) return Range{0.0, 1.0};
    // The test grows with the size of the values, because rounding alone can separate large equal
    // ones. A single value gets 5 percent on each side: 2.0 gives 1.9 to 2.1. Zero has no
    // percentage to take, so the floor of 1e-6 keeps the width above zero, which Frame needs for
    // its division.
    if (high - low < 1e-12 * std::max(1.0, std::abs(high))) {
      const double d = std::max(std::abs(high) * 0.05, 1e-6);
      return Range{low - d, high + d};
    }
    // Six percent of the span on each side: 0 to 2 becomes -0.12 to 2.12.
    const double d = (high - low) * 0.06;
    return Range{low - d, high + d};
  }
};

// Text whose ink starts at `top`, placed left (align 0), centred (0.5) or right (1) of x.
void Text(cairo_t* cr, double x, double top, const std::string& text, double align_x) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  // Subtracting x_bearing removes the gap before the first glyph's ink, so the alignment applies
  // to the visible width. Cairo places text by its baseline, hence the part of the ascent added to
  // `top`; taking it from the font and not from this text keeps labels with different letters on
  // one line.
  cairo_move_to(cr, x - extents.width * align_x - extents.x_bearing, top + font.ascent * 0.75);
  cairo_show_text(cr, text.c_str());
}

std::string TickLabel(double value, double step) {
  // Stepping through ticks can give a tiny remainder or a negative zero where 0 is meant, which
  // would print as "-0.0".
  if (std::abs(value) < step * 1e-9) value = 0.0;
  // As many decimals as the step's power of ten calls for: 0.5 gives 1, 0.01 gives 2, 20 gives 0.
  // The 1e-9 keeps a logarithm that lands just above a whole number from adding a decimal.
  const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  return fmt::format("{:.{}f}", value, std::min(decimals, 9));
}

// The series colours: distinct, readable on white.
void SeriesColour(cairo_t* cr, std::size_t i) {
  static const double kColours[][3] = {{0.12, 0.47, 0.71}, {1.0, 0.50, 0.05}, {0.17, 0.63, 0.17},
                                       {0.84, 0.15, 0.16}, {0.58, 0.40, 0.74}, {0.55, 0.34, 0.29},
                                       {0.89, 0.47, 0.76}, {0.50, 0.50, 0.50}, {0.74, 0.74, 0.13},
                                       {0.09, 0.75, 0.81}};
  // Ten colours, then they repeat: series 10 looks like series 0.
  const auto& c = kColours[i % (sizeof(kColours) / sizeof(kColours[0]))];
  cairo_set_source_rgb(cr, c[0], c[1], c[2]);
}

// A value from 0 to 1 as a colour from dark blue through green to yellow.
void HeatColour(cairo_t* cr, double t) {
  // Values outside the scale take the colour of its nearer end. At 0 the formulas give (0, 0.05,
  // 0.55), at 1 they give (1, 0.9, 0.05); the clamps on each channel catch red, which would run
  // from -0.1 to 1.3.
  t = std::clamp(t, 0.0, 1.0);
  const double r = std::clamp(-0.1 + 1.4 * t * t, 0.0, 1.0);
  const double g = std::clamp(0.05 + 0.85 * t, 0.0, 1.0);
  const double b = std::clamp(0.55 + 0.6 * t - 1.1 * t * t, 0.0, 1.0);
  cairo_set_source_rgb(cr, r, g, b);
}

// Maps values to pixels. Both ranges must have a width above zero, since X and Y divide by it.
struct Frame {
  double left, top, width, height;
  Range x, y;
  double X(double v) const { return left + (v - x.low) / (x.high - x.low) * width; }
  // Cairo's y grows downwards, so the low end maps to the bottom edge: with the margins above,
  // y.low lands at 490 and y.high at 50.
  double Y(double v) const { return top + height - (v - y.low) / (y.high - y.low) * height; }
};

// Draws the frame, ticks and axis titles in the font face already selected. A null `y_axis` means
// a plain numeric axis, as for measured values. It leaves black as the colour and 13 as the font
// size, so callers set their own afterwards.
void DrawAxis(cairo_t* cr, const Frame& f, const AxisValues& x_axis, const std::string& x_title,
              const std::string& y_title, const AxisValues* y_axis) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, f.left, f.top, f.width, f.height);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 12.0);
  auto ticks = [&](const Range& range, const AxisValues* axis, bool horizontal) {
    if (axis != nullptr && !axis->numeric) {
      for (std::size_t i = 0; i < axis->labels.size(); ++i) {
        // A value's place in `labels` is also its position from MakeAxis, so the label falls on
        // its points or cells.
        const double v = static_cast<double>(i);
        if (horizontal) {
          Text(cr, f.X(v), f.top + f.height + 8.0, axis->labels[i], 0.5);
        } else {
          Text(cr, f.left - 8.0, f.Y(v) - 6.0, axis->labels[i], 1.0);
        }
      }
      return;
    }
    const double step = TickStep(range.high - range.low, horizontal ? 8.0 : 6.0);
    // Starts at the first multiple of the step inside the range: from -0.06 to 1.06 with step 0.5
    // the ticks are 0, 0.5 and 1. The small allowance at the end keeps a last tick that repeated
    // addition has pushed just past `high`.
    for (double v = std::ceil(range.low / step) * step; v <= range.high + step * 1e-9; v += step) {
      if (horizontal) {
        cairo_move_to(cr, f.X(v), f.top + f.height);
        cairo_line_to(cr, f.X(v), f.top + f.height + 5.0);
        cairo_stroke(cr);
        Text(cr, f.X(v), f.top + f.height + 8.0, TickLabel(v, step), 0.5);
      } else {
        cairo_move_to(cr, f.left - 5.0, f.Y(v));
        cairo_line_to(cr, f.left, f.Y(v));
        cairo_stroke(cr);
        Text(cr, f.left - 8.0, f.Y(v) - 6.0, TickLabel(v, step), 1.0);
      }
    }
  };
  ticks(f.x, &x_axis, true);
  ticks(f.y, y_axis, false);
  cairo_set_font_size(cr, 13.0);
  Text(cr, f.left + f.width / 2.0, f.top + f.height + 34.0, x_title, 0.5);
  // The origin moves to the middle of the left side and turns a quarter, so the title reads
  // upwards and centring in x centres it along the axis. The save and restore confine the turn to
  // this one text.
  cairo_save(cr);
  cairo_translate(cr, 22.0, f.top + f.height / 2.0);
  cairo_rotate(cr, -M_PI / 2.0);
  Text(cr, 0.0, -12.0, y_title, 0.5);
  cairo_restore(cr);
}

void DrawTitle(cairo_t* cr, const std::string& title) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 15.0);
  Text(cr, kLeft, 18.0, title, 0.0);
  // Back to the normal weight, or the axis labels and legend drawn next would be bold too.
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

std::string LimitsText(const SweepMeasure& m) {
  if (m.min_um && m.max_um) return fmt::format("limits {:g} to {:g} um", *m.min_um, *m.max_um);
  if (m.min_um) return fmt::format("minimum {:g} um", *m.min_um);
  if (m.max_um) return fmt::format("maximum {:g} um", *m.max_um);
  return "no limits";
}

// The label of a variant's series: the values of every argument after the first.
std::string SeriesLabel(const SweepPlotData& d, const Variant& v) {
  std::string label;
  // With a single varied argument the loop does not run and the label stays empty; the line plot
  // takes an empty label to mean a series without a legend row.
  for (std::size_t i = 1; i < d.vary.size(); ++i) {
    if (!label.empty()) label += ", ";
    label += fmt::format("{}={}", d.vary[i].target, v.values[i]);
  }
  return label;
}

// Draws measurement `m` of every variant against the first varied argument. It needs at least one
// entry in `vary`, and results[i].values[m] for each variant, since neither is checked here.
void DrawLinePlot(cairo_t* cr, const SweepPlotData& d, std::size_t m) {
  const SweepMeasure& measure = d.measures[m];
  const AxisValues x_axis = MakeAxis(d.vary[0], d.variants, 0);
  Range xr, yr;
  // Series in order of first appearance; points by x within each.
  std::vector<std::string> labels;
  // The map finds a series by label but sorts by text, so `labels` keeps the order that decides
  // colours and legend rows.
  std::map<std::string, std::vector<std::pair<double, double>>> series;
  std::vector<std::pair<double, bool>> broken_points;  // unused for lines; markers below
  for (std::size_t i = 0; i < d.variants.size(); ++i) {
    const Variant& v = d.variants[i];
    const double x = x_axis.position.at(v.values[0]);
    xr.Add(x);
    const MeasuredValue& value = d.results[i].values[m];
    // A random design has no lines to join, so all its points share one unnamed series and one
    // colour.
    const std::string label = d.random ? "" : SeriesLabel(d, v);
    // A series is registered before the check for a value, so one without values for this
    // measurement still takes its colour and row. That way a series looks the same in the plots of
    // all measurements.
    if (series.find(label) == series.end()) labels.push_back(label);
    auto& points = series[label];
    // A variant without a value adds no point, and the line then runs straight between its
    // neighbours.
    if (!value.value_um) continue;
    yr.Add(*value.value_um);
    points.emplace_back(x, *value.value_um);
  }
  // The limits count towards the y range, so their lines are visible even when all values lie far
  // from them.
  if (measure.min_um) yr.Add(*measure.min_um);
  if (measure.max_um) yr.Add(*measure.max_um);
  Frame f{kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom, xr.Padded(), yr.Padded()};
  DrawTitle(cr, fmt::format("{} ({}) against {}", measure.name, LimitsText(measure), d.vary[0].target));
  DrawAxis(cr, f, x_axis, d.vary[0].target, measure.name + " (um)", nullptr);

  // The clip keeps lines and markers inside the frame. The restore after the series lifts it; the
  // legend lies outside the frame and would otherwise not show.
  cairo_save(cr);
  cairo_rectangle(cr, f.left, f.top, f.width, f.height);
  cairo_clip(cr);
  // Limits: dashed red lines across the plot.
  const double dash[] = {6.0, 4.0};
  cairo_set_dash(cr, dash, 2, 0.0);
  cairo_set_line_width(cr, 1.5);
  cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
  for (const auto& limit : {measure.min_um, measure.max_um}) {
    if (!limit) continue;
    cairo_move_to(cr, f.left, f.Y(*limit));
    cairo_line_to(cr, f.left + f.width, f.Y(*limit));
    cairo_stroke(cr);
  }
  // Solid again, as the dash would carry over to the series lines.
  cairo_set_dash(cr, nullptr, 0, 0.0);
  for (std::size_t s = 0; s < labels.size(); ++s) {
    auto points = series[labels[s]];
    // Pairs sort by x and then y, so the line runs left to right whatever the order of the
    // variants.
    std::stable_sort(points.begin(), points.end());
    SeriesColour(cr, s);
    cairo_set_line_width(cr, 2.0);
    if (!d.random && points.size() > 1) {
      cairo_move_to(cr, f.X(points[0].first), f.Y(points[0].second));
      for (std::size_t k = 1; k < points.size(); ++k) cairo_line_to(cr, f.X(points[k].first), f.Y(points[k].second));
      cairo_stroke(cr);
    }
    // Markers are drawn for lone points too, which have no line to show them.
    for (const auto& [x, y] : points) {
      cairo_arc(cr, f.X(x), f.Y(y), 3.5, 0.0, 2.0 * M_PI);
      cairo_fill(cr);
    }
  }
  cairo_restore(cr);

  // Legend of the series (and the limit line).
  cairo_set_font_size(cr, 12.0);
  // Counts the labels up to the first empty one: zero for a random design or a single varied
  // argument, which leaves only the limit's row.
  std::size_t named = 0;
  while (named < labels.size() && !labels[named].empty()) ++named;
  const LegendRows rows = LayOutLegend(named, kTop + 6.0, kHeight - kBottom);
  const double x = kWidth - kRight + 16.0;
  for (std::size_t s = 0; s < rows.shown; ++s) {
    const double y = kTop + 6.0 + 18.0 * static_cast<double>(s);
    SeriesColour(cr, s);
    cairo_rectangle(cr, x, y + 3.0, 18.0, 3.0);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(cr, x + 24.0, y - 1.0, labels[s], 0.0);
  }
  if (rows.shown < named) {
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(cr, x, rows.more_y, fmt::format("... {} more", named - rows.shown), 0.0);
  }
  const double y = rows.limit_y;
  if (measure.min_um || measure.max_um) {
    cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
    cairo_set_dash(cr, dash, 2, 0.0);
    cairo_move_to(cr, x, y + 5.0);
    cairo_line_to(cr, x + 18.0, y + 5.0);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0.0);
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(cr, x + 24.0, y - 1.0, "limit", 0.0);
  }
}

}  // namespace

LegendRows LayOutLegend(std::size_t series, double top, double bottom) {
  LegendRows rows;
  double y = top;
  // Rows are 18 apart and a row may start exactly at `bottom`. From 56 to 490, as the line plot
  // calls it, 25 series fit; with 30, "... 5 more" goes at 506 and the limit at 524. With no
  // series, both positions are `top`.
  while (rows.shown < series && y <= bottom) {
    ++rows.shown;
    y += 18.0;
  }
  rows.more_y = y;
  // The limit's row goes below "... N more", not over it.
  rows.limit_y = rows.shown < series ? y + 18.0 : y;
  return rows;
}

namespace {

// Draws measurement `m` over the first two varied arguments: filled cells for a grid, coloured
// dots for a random design, whose points form no rows and columns. The frame comes after the
// cells, so they do not paint over it.
void DrawHeatMap(cairo_t* cr, const SweepPlotData& d, std::size_t m) {
  const SweepMeasure& measure = d.measures[m];
  const AxisValues x_axis = MakeAxis(d.vary[0], d.variants, 0);
  const AxisValues y_axis = MakeAxis(d.vary[1], d.variants, 1);
  Range xr, yr, vr;
  for (std::size_t i = 0; i < d.variants.size(); ++i) {
    xr.Add(x_axis.position.at(d.variants[i].values[0]));
    yr.Add(y_axis.position.at(d.variants[i].values[1]));
    if (d.results[i].values[m].value_um) vr.Add(*d.results[i].values[m].value_um);
  }
  // Cells centred on the values: half the distance to the neighbours on each side.
  auto edges = [](const AxisValues& axis) {
    std::vector<double> centres;
    for (const auto& [value, at] : axis.position) centres.push_back(at);
    std::sort(centres.begin(), centres.end());
    // Two spellings of one number give the same centre twice, which would make a cell of no width.
    centres.erase(std::unique(centres.begin(), centres.end()), centres.end());
    std::map<double, std::pair<double, double>> cell;
    for (std::size_t i = 0; i < centres.size(); ++i) {
      // An outer cell has no neighbour on one side and copies the half width of the other; a lone
      // value gets 0.5 on each side. Centres 1, 2 and 4 give cells 0.5 to 1.5, 1.5 to 3 and 3 to
      // 5, which meet without gaps.
      const double before = i > 0 ? (centres[i] - centres[i - 1]) / 2.0
                                  : (centres.size() > 1 ? (centres[1] - centres[0]) / 2.0 : 0.5);
      const double after = i + 1 < centres.size() ? (centres[i + 1] - centres[i]) / 2.0 : before;
      cell[centres[i]] = {centres[i] - before, centres[i] + after};
    }
    return cell;
  };
  const auto x_cells = edges(x_axis);
  const auto y_cells = edges(y_axis);
  // The frame ends exactly at the outer cell edges, without padding. Reading begin() needs at
  // least one variant, which WriteSweepPlots checks before any drawing.
  Range xf{x_cells.begin()->second.first, x_cells.rbegin()->second.second};
  Range yf{y_cells.begin()->second.first, y_cells.rbegin()->second.second};
  if (d.random) {
    xf = xr.Padded();
    yf = yr.Padded();
  }
  Frame f{kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom, xf, yf};
  DrawTitle(cr, fmt::format("{} ({}) over {} and {}", measure.name, LimitsText(measure),
                            d.vary[0].target, d.vary[1].target));
  // The scale spans the measured values and not the limits, so the colours use their full range.
  // Without any value it is 0 to 1, and equal values are widened so that t_of does not divide by
  // zero.
  Range scale = vr;
  if (scale.empty()) scale = Range{0.0, 1.0};
  if (scale.high - scale.low < 1e-12) scale = scale.Padded();
  auto t_of = [&](double v) { return (v - scale.low) / (scale.high - scale.low); };
  for (std::size_t i = 0; i < d.variants.size(); ++i) {
    const double x = x_axis.position.at(d.variants[i].values[0]);
    const double y = y_axis.position.at(d.variants[i].values[1]);
    const MeasuredValue& value = d.results[i].values[m];
    const bool broken = value.result == "low" || value.result == "high";
    if (d.random) {
      if (value.value_um) {
        HeatColour(cr, t_of(*value.value_um));
      } else {
        cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
      }
      cairo_arc(cr, f.X(x), f.Y(y), 6.0, 0.0, 2.0 * M_PI);
      // Keeps the circle as the current path, so the stroke below outlines the same dot.
      cairo_fill_preserve(cr);
      cairo_set_line_width(cr, broken ? 2.5 : 0.5);
      if (broken) cairo_set_source_rgb(cr, 0.9, 0.0, 0.0);
      else cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
      cairo_stroke(cr);
      continue;
    }
    // Looking a cell up by a double is exact here, because its key is the very position that
    // MakeAxis stored.
    const auto [x0, x1] = x_cells.at(x);
    const auto [y0, y1] = y_cells.at(y);
    const double left = f.X(x0), right = f.X(x1), top = f.Y(y1), bottom = f.Y(y0);
    if (value.value_um) {
      HeatColour(cr, t_of(*value.value_um));
    } else {
      cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);  // no value at this point
    }
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    cairo_fill(cr);
    if (broken) {
      cairo_set_source_rgb(cr, 0.9, 0.0, 0.0);
      cairo_set_line_width(cr, 3.0);
      // Drawn 2 inside the cell, so that the line of width 3 stays within it and a neighbour
      // painted later does not cover it.
      cairo_rectangle(cr, left + 2.0, top + 2.0, right - left - 4.0, bottom - top - 4.0);
      cairo_stroke(cr);
    }
  }
  DrawAxis(cr, f, x_axis, d.vary[0].target, d.vary[1].target, &y_axis);

  // The colour scale with the limits marked on it.
  const double bar_x = kWidth - kRight + 30.0, bar_w = 22.0;
  const int steps = 64;
  for (int s = 0; s < steps; ++s) {
    // Each of the 64 slices takes the colour of its middle, the first at the bottom. The extra 0.5
    // of height overlaps the slice below, so no light seams show between them.
    HeatColour(cr, (s + 0.5) / steps);
    const double y0 = f.top + f.height * (1.0 - static_cast<double>(s + 1) / steps);
    cairo_rectangle(cr, bar_x, y0, bar_w, f.height / steps + 0.5);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, bar_x, f.top, bar_w, f.height);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 12.0);
  const double step = TickStep(scale.high - scale.low, 6.0);
  auto bar_y = [&](double v) { return f.top + f.height * (1.0 - t_of(v)); };
  for (double v = std::ceil(scale.low / step) * step; v <= scale.high + step * 1e-9; v += step) {
    Text(cr, bar_x + bar_w + 6.0, bar_y(v) - 6.0, TickLabel(v, step), 0.0);
  }
  cairo_set_source_rgb(cr, 0.9, 0.0, 0.0);
  cairo_set_line_width(cr, 2.0);
  for (const auto& [limit, name] : {std::pair{measure.min_um, "min"}, std::pair{measure.max_um, "max"}}) {
    // A limit beyond the measured values has no place on the bar and gets no mark.
    if (!limit || *limit < scale.low || *limit > scale.high) continue;
    cairo_move_to(cr, bar_x - 6.0, bar_y(*limit));
    cairo_line_to(cr, bar_x + bar_w + 2.0, bar_y(*limit));
    cairo_stroke(cr);
    Text(cr, bar_x - 8.0, bar_y(*limit) - 6.0, name, 1.0);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  Text(cr, bar_x, f.top - 18.0, measure.name + " (um)", 0.0);
}

// Cairo calls this with each piece of the SVG; `closure` is the string that collects them and must
// outlive the surface's output.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Gives both surfaces the same start, a white ground and the normal font, so the drawing functions
// need not set either.
void Paint(cairo_t* cr, const std::function<void(cairo_t*)>& draw) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  draw(cr);
}

// The drawing as SVG and PNG bytes; empty on a failure of Cairo.
std::pair<std::string, std::string> Render(const std::function<void(cairo_t*)>& draw) {
  // `draw` runs once per format, so it must give the same picture on a second call. The two
  // results are independent: one may be empty while the other is good.
  std::string svg, png;
  cairo_surface_t* vector = cairo_svg_surface_create_for_stream(AppendBytes, &svg, kWidth, kHeight);
  cairo_t* cr = cairo_create(vector);
  Paint(cr, draw);
  // The status is read before the context is destroyed. Cairo keeps the first error and ignores
  // later drawing calls, so one check after all of them is enough.
  const bool svg_ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  // Finishing writes out what Cairo still holds, so `svg` is complete only after this, and a
  // failure while writing shows in the surface's status checked next.
  cairo_surface_finish(vector);
  const bool vector_ok = svg_ok && cairo_surface_status(vector) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(vector);
  if (!vector_ok) svg.clear();

  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cr = cairo_create(image);
  Paint(cr, draw);
  const bool image_ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  std::vector<std::uint8_t> encoded;
  if (image_ok && EncodeSurfacePng(image, encoded)) png.assign(encoded.begin(), encoded.end());
  cairo_surface_destroy(image);
  return {svg, png};
}

void WriteBoth(const std::filesystem::path& folder, const std::string& name,
               const std::function<void(cairo_t*)>& draw, std::vector<std::string>& failures) {
  const auto [svg, png] = Render(draw);
  for (const auto& [bytes, extension] : {std::pair{&svg, ".svg"}, std::pair{&png, ".png"}}) {
    const std::filesystem::path path = folder / (SafeFileName(name) + extension);
    // Empty bytes are how Render reports a failure. The loop goes on, so a failed SVG does not
    // hold back the PNG.
    if (bytes->empty()) {
      failures.push_back(fmt::format("{}: the drawing failed", path.string()));
      continue;
    }
    const auto failure = WriteFileAtomically(path, *bytes);
    if (failure) failures.push_back(fmt::format("{}: {}", failure->path.string(), failure->reason));
  }
}

}  // namespace

std::string PlotName(const SweepMeasure& measure) { return measure.name; }
// The suffix keeps the heat map's files from replacing the line plot's in the same folder.
std::string HeatMapName(const SweepMeasure& measure) { return measure.name + " heat"; }

std::vector<std::string> WriteSweepPlots(const std::filesystem::path& folder,
                                         const SweepPlotData& data) {
  std::vector<std::string> failures;
  // Nothing to draw is not a failure, and the folder is not made either.
  if (data.measures.empty() || data.variants.empty()) return failures;
  if (const auto failure = MakeExportFolder(folder)) {
    failures.push_back(fmt::format("{}: {}", failure->path.string(), failure->reason));
    return failures;
  }
  for (std::size_t m = 0; m < data.measures.size(); ++m) {
    // The lambda refers to `data` and `m` without copying them, which works because WriteBoth
    // finishes drawing before it returns.
    WriteBoth(folder, PlotName(data.measures[m]), [&](cairo_t* cr) { DrawLinePlot(cr, data, m); },
              failures);
    if (data.vary.size() == 2) {
      WriteBoth(folder, HeatMapName(data.measures[m]), [&](cairo_t* cr) { DrawHeatMap(cr, data, m); },
                failures);
    }
  }
  return failures;
}

}  // namespace vorlen
