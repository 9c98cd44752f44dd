// Takes a screenshot of an exported .glb as three.js draws it in headless Chromium:
//   node screenshot.js STEP.glb OUT.png [WIDTH HEIGHT [ZSCALE]]
// Serves this folder's page, three.js and the file on a loopback port for the run only.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');

const [glb, png, width = '1200', height = '700', zscale = '1'] = process.argv.slice(2);
if (!glb || !png) {
  console.error('usage: node screenshot.js STEP.glb OUT.png [WIDTH HEIGHT [ZSCALE]]');
  process.exit(2);
}
const three = path.join(__dirname, 'node_modules', 'three');
const types = { '.html': 'text/html', '.js': 'text/javascript', '.glb': 'model/gltf-binary' };

const server = http.createServer((request, response) => {
  const url = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
  let file = null;
  if (url === '/view.html') file = path.join(__dirname, 'view.html');
  else if (url === '/step.glb') file = path.resolve(glb);
  else if (url.startsWith('/three/')) file = path.join(three, path.normalize(url.slice(7)));
  if (!file || !file.startsWith(url.startsWith('/three/') ? three : path.sep) || !fs.existsSync(file)) {
    response.writeHead(404);
    response.end();
    return;
  }
  response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
  fs.createReadStream(file).pipe(response);
});

server.listen(0, '127.0.0.1', () => {
  const port = server.address().port;
  const browser = process.env.CHROMIUM || 'chromium';
  const args = [
    '--headless=new', '--no-sandbox', '--disable-gpu-sandbox', '--use-angle=swiftshader',
    '--enable-unsafe-swiftshader', '--hide-scrollbars', `--window-size=${width},${height}`,
    '--virtual-time-budget=20000', `--screenshot=${path.resolve(png)}`,
    `http://127.0.0.1:${port}/view.html?file=/step.glb&zscale=${zscale}`,
  ];
  const child = spawn(browser, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (data) => { errors += data; });
  child.on('exit', (code) => {
    server.close();
    if (code !== 0 || !fs.existsSync(png)) {
      console.error(errors);
      process.exit(1);
    }
    console.log(`wrote ${png}`);
  });
});
