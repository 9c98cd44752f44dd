#include "shell/live_frame_drawer.h"

namespace vorlen {

FrameDrawerFactory MakeLiveFrameDrawerFactory() {
  return [] { return FrameDrawer{}; };
}

}  // namespace vorlen
