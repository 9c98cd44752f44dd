// Placeholders until the surface steps land: each changes nothing.
#include "engine/surface_steps.h"

namespace vorlen {
void DepositionStep(LayerStack&, const ProcessStep&) {}
void EtchStep(LayerStack&, const ProcessStep&) {}
void PhotoStep(LayerStack&, const ProcessStep&) {}
void ReleaseStep(LayerStack&, const ProcessStep&) {}
}  // namespace vorlen
