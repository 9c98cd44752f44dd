#pragma once
// The report page's 3-D viewer: src/report/viewer.js with three.js bundled into one
// classic script at build time, for an inline <script> element. Empty when the build had
// no bundler (node and tools/report's npm packages); the page then says so.

namespace vorlen {

const char* ViewerScript();
// The three.js version the script holds ("" without it).
const char* ViewerThreeVersion();

}  // namespace vorlen
