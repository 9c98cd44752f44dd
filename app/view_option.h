#pragma once
// The value of `vorlen run --view`.

#include <optional>
#include <string>

#include "render/picture_settings.h"

namespace vorlen {

// Reads "AZIMUTH,ELEVATION,ZOOM" (the elevation on the file's scale, as render/view_state.h
// means it everywhere; no shift). On a fault returns nullopt with *error saying what is
// wrong and, for a value out of its range, the range.
std::optional<ViewState> ParseViewOption(const std::string& text, std::string* error);

}  // namespace vorlen
