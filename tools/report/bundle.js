// Bundles the report page's viewer (an ES module importing three.js) into one classic
// script and writes it as a C++ source holding the text, so that the page can inline it:
// pages opened from the file system may not load module scripts.
//   node bundle.js VIEWER.js OUT.cpp
'use strict';
const fs = require('fs');
const path = require('path');
const esbuild = require('esbuild');

const [entry, out] = process.argv.slice(2);
if (!entry || !out) {
  console.error('usage: node bundle.js VIEWER.js OUT.cpp');
  process.exit(2);
}
const result = esbuild.buildSync({
  entryPoints: [entry],
  bundle: true,
  format: 'iife',
  minify: true,
  legalComments: 'none',
  target: ['chrome100', 'firefox100'],
  nodePaths: [path.join(__dirname, 'node_modules')],
  write: false,
});
// Inside an inline <script> the text must never close the element.
const script = result.outputFiles[0].text.replace(/<\/(script)/gi, '<\\/$1');
const delimiter = 'vorlen_js';
if (script.includes(')' + delimiter + '"')) throw new Error('the bundle holds the literal delimiter');
const three = require(path.join(__dirname, 'node_modules', 'three', 'package.json')).version;
// Raw string pieces of modest size: compilers limit the length of one literal.
const pieces = [];
for (let i = 0; i < script.length; i += 16000) pieces.push(script.slice(i, i + 16000));
const body = pieces.map((p) => `R"${delimiter}(${p})${delimiter}"`).join('\n');
const text = `// Made by tools/report/bundle.js from src/report/viewer.js and three.js ${three}.
#include "report/viewer_script.h"

namespace vorlen {

const char* ViewerScript() {
  static const char kScript[] =
${body};
  return kScript;
}

const char* ViewerThreeVersion() { return "${three}"; }

}  // namespace vorlen
`;
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out + '.tmp', text);
fs.renameSync(out + '.tmp', out);
