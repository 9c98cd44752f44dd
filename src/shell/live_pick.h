#pragma once
// Which point of the structure a pixel of a live frame shows: the ray through the pixel,
// from the frame's own camera and framing, to where it first meets the top of the
// structure. The probe of the live view uses it to list the layers at a clicked point.

#include <optional>

#include "engine/structure_snapshot.h"
#include "shell/frame_worker.h"
#include "shell/view_navigation.h"

namespace vorlen {

struct LayoutPoint {
  double x = 0.0;  // layout micrometres
  double y = 0.0;
};

// The layout point under pixel (px, py) (device pixels from the frame's top-left corner)
// of a frame `width` x `height` of `snapshot` drawn with `options`, `view` and `text_scale`
// as the live view draws it; nothing where the pixel shows no structure (or the program
// was built without pictures).
std::optional<LayoutPoint> PickStructurePoint(const StructureSnapshot& snapshot,
                                              const LiveViewOptions& options,
                                              const ViewState& view, int width, int height,
                                              double text_scale, double px, double py);

// The same for pixel (px, py) of a stored picture `width` x `height` of `snapshot`, taken
// with the process file's camera and flags (in `options`).
std::optional<LayoutPoint> PickPicturePoint(const StructureSnapshot& snapshot,
                                            const LiveViewOptions& options, int width, int height,
                                            double px, double py);

}  // namespace vorlen
