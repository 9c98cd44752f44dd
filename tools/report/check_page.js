// Opens a report page from the file system in headless Chromium and checks what a reader
// would: no console error, the 3-D view draws the structure, a drag turns it, "Reset
// view" brings the first frame back and a layer's button hides that layer.
//   node check_page.js INDEX.html [--screenshot OUT.png]
// Prints one JSON line with the findings. Exit 0 when every check passes, 1 when one
// fails, 77 when Chromium cannot start here (the caller skips).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const args = process.argv.slice(2);
const page_file = args[0];
const shot_at = args.indexOf('--screenshot');
const screenshot = shot_at >= 0 ? args[shot_at + 1] : null;
if (!page_file) {
  console.error('usage: node check_page.js INDEX.html [--screenshot OUT.png]');
  process.exit(2);
}

function Skip(why) {
  console.log(JSON.stringify({ skipped: why }));
  process.exit(77);
}

let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (error) {
  Skip('puppeteer-core is not installed (bash tools/setup.sh installs it)');
}
const browser_path = process.env.CHROMIUM || '/usr/bin/chromium';
if (!fs.existsSync(browser_path)) Skip(`no Chromium at ${browser_path}`);

// Share of pixels that differ between two RGBA frames of one size.
function Difference(a, b) {
  if (a.length !== b.length) return 1;
  let differing = 0;
  for (let i = 0; i < a.length; i += 4) {
    if (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]) > 24) ++differing;
  }
  return differing / (a.length / 4);
}

async function Main() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vorlen-chromium-'));
  const flags = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`, '--enable-unsafe-swiftshader', '--use-angle=swiftshader',
    '--window-size=1280,900', '--hide-scrollbars',
  ];
  if (typeof process.getuid === 'function' && process.getuid() === 0) flags.push('--no-sandbox');
  let browser;
  try {
    browser = await puppeteer.launch({ executablePath: browser_path, args: flags, headless: true,
                                       userDataDir: profile, timeout: 60000 });
  } catch (error) {
    fs.rmSync(profile, { recursive: true, force: true });
    Skip(`Chromium did not start: ${String(error.message).split('\n')[0]}`);
  }
  const found = { console_errors: [], failed: [] };
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    page.on('console', (message) => {
      if (message.type() === 'error') found.console_errors.push(message.text());
    });
    page.on('pageerror', (error) => found.console_errors.push(String(error)));
    page.on('requestfailed', (request) => found.console_errors.push(`request failed: ${request.url()}`));
    const url = 'file://' + path.resolve(page_file);
    await page.goto(url, { waitUntil: 'load', timeout: 60000 });
    await page.waitForFunction(() => document.body.dataset.viewer, { timeout: 60000 });
    found.viewer = await page.evaluate(() => document.body.dataset.viewer);
    found.first_frame_ms = await page.evaluate(() => window.vorlenFirstFrame);
    found.page_bytes = fs.statSync(page_file).size;

    const canvas = await page.$('#vorlen-view canvas');
    if (!canvas) throw new Error('no 3-D canvas in the page');
    await canvas.scrollIntoView();
    const box = await canvas.boundingBox();
    // The frame as the canvas holds it, in RGBA, and how much of it is not background.
    const Frame = async () => page.evaluate(() => {
      window.vorlenViewer.Draw();
      const source = document.querySelector('#vorlen-view canvas');
      const copy = document.createElement('canvas');
      copy.width = source.width;
      copy.height = source.height;
      const context = copy.getContext('2d');
      context.drawImage(source, 0, 0);
      return Array.from(context.getImageData(0, 0, copy.width, copy.height).data);
    });
    const Drawn = (frame) => {
      let drawn = 0;
      for (let i = 0; i < frame.length; i += 4) {
        if (frame[i] < 245 || frame[i + 1] < 245 || frame[i + 2] < 245) ++drawn;
      }
      return drawn / (frame.length / 4);
    };

    const first = await Frame();
    found.drawn_share = Drawn(first);
    if (!(found.drawn_share > 0.05)) found.failed.push('the 3-D view shows only background');

    // A drag with the left button turns the structure.
    const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    for (let k = 1; k <= 10; ++k) await page.mouse.move(cx + 16 * k, cy + 5 * k);
    await page.mouse.up();
    const turned = await Frame();
    found.drag_change = Difference(first, turned);
    if (!(found.drag_change > 0.02)) found.failed.push('a drag did not change the frame');

    await page.click('#vorlen-view .reset');
    const reset = await Frame();
    found.reset_change = Difference(first, reset);
    if (!(found.reset_change < 0.001)) found.failed.push('"Reset view" did not bring the first frame back');

    // Hiding the layer drawn over most of the frame: the last opaque one in the stack.
    const layers = await page.$$eval('#vorlen-view .layers button', (buttons) => buttons.map((b) => b.dataset.layer));
    found.layers = layers;
    if (layers.length === 0) {
      found.failed.push('no layer buttons');
    } else {
      let best = 0;
      for (let k = layers.length - 1; k >= 0 && best < 0.02; --k) {
        const button = (await page.$$('#vorlen-view .layers button'))[k];
        await button.click();
        const hidden = await Frame();
        best = Difference(reset, hidden);
        found.hidden_layer = layers[k];
        await button.click();  // shown again
      }
      found.hide_change = best;
      if (!(best > 0.01)) found.failed.push('hiding a layer did not change the frame');
      const back = await Frame();
      if (!(Difference(reset, back) < 0.001)) found.failed.push('showing the layer again did not restore the frame');
    }

    if (screenshot) {
      const view = await page.$('#view');
      await view.screenshot({ path: screenshot });
      found.screenshot = screenshot;
    }
    if (found.console_errors.length > 0) found.failed.push('console errors');
  } catch (error) {
    found.failed.push(String(error && error.message ? error.message : error));
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(JSON.stringify(found));
  process.exit(found.failed.length === 0 ? 0 : 1);
}

Main();
