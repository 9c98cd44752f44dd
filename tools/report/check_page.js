// Opens a report page from the file system in headless Chromium and checks what a reader
// would: no console error, the 3-D view draws the structure, a drag turns it, "Reset
// view" brings the first frame back, a layer's button hides that layer and on a phone's
// width the page is no wider than the screen.
//   node check_page.js INDEX.html [--screenshot OUT.png]
// With BROWSER=firefox it drives Firefox instead (FIREFOX names its binary, default
// /usr/bin/firefox-esr). Prints one JSON line with the findings. Exit 0 when every check passes, 1 when one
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
const firefox = process.env.BROWSER === 'firefox';
const browser_path = firefox ? process.env.FIREFOX || '/usr/bin/firefox-esr'
                             : process.env.CHROMIUM || '/usr/bin/chromium';
if (!fs.existsSync(browser_path)) Skip(`no Chromium at ${browser_path}`);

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
    browser = await puppeteer.launch(firefox
      ? { browser: 'firefox', executablePath: browser_path, headless: !process.env.DISPLAY, userDataDir: profile,
          timeout: 60000, args: ['--width=1280', '--height=900'],
          // Software WebGL without a GPU, as Chromium's SwiftShader gives it.
          extraPrefsFirefox: { 'webgl.force-enabled': true, 'webgl.disabled': false } }
      : { executablePath: browser_path, args: flags, headless: true, userDataDir: profile,
          timeout: 60000 });
  } catch (error) {
    fs.rmSync(profile, { recursive: true, force: true });
    Skip(`${firefox ? 'Firefox' : 'Chromium'} did not start: ${String(error.message).split('\n')[0]}`);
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
    // A file URL with the path's own characters escaped ('#', '?', spaces, non-ASCII).
    const url = require('url').pathToFileURL(path.resolve(page_file)).href;
    await page.goto(url, { waitUntil: 'load', timeout: 60000 });
    await page.waitForFunction(() => document.body.dataset.viewer, { timeout: 60000 });
    found.viewer = await page.evaluate(() => document.body.dataset.viewer);
    found.first_frame_ms = await page.evaluate(() => window.vorlenFirstFrame);
    found.page_bytes = fs.statSync(page_file).size;

    const canvas = await page.$('#vorlen-view canvas');
    if (!canvas) throw new Error('no 3-D canvas in the page');
    await canvas.scrollIntoView();
    const box = await canvas.boundingBox();
    // Frames are kept in the page under a name and compared there: only numbers travel.
    const Frame = async (name) => page.evaluate((key) => {
      window.vorlenViewer.Draw();
      const source = document.querySelector('#vorlen-view canvas');
      const copy = document.createElement('canvas');
      copy.width = source.width;
      copy.height = source.height;
      const context = copy.getContext('2d');
      context.drawImage(source, 0, 0);
      window.checkFrames = window.checkFrames || {};
      window.checkFrames[key] = context.getImageData(0, 0, copy.width, copy.height).data;
    }, name);
    // Share of the frame's pixels that are not background.
    const Drawn = async (name) => page.evaluate((key) => {
      const frame = window.checkFrames[key];
      let drawn = 0;
      for (let i = 0; i < frame.length; i += 4) {
        if (frame[i] < 245 || frame[i + 1] < 245 || frame[i + 2] < 245) ++drawn;
      }
      return drawn / (frame.length / 4);
    }, name);
    // Share of pixels that differ between two frames.
    const Difference = async (a, b) => page.evaluate((ka, kb) => {
      const x = window.checkFrames[ka], y = window.checkFrames[kb];
      if (x.length !== y.length) return 1;
      let differing = 0;
      for (let i = 0; i < x.length; i += 4) {
        if (Math.abs(x[i] - y[i]) + Math.abs(x[i + 1] - y[i + 1]) + Math.abs(x[i + 2] - y[i + 2]) > 24) ++differing;
      }
      return differing / (x.length / 4);
    }, a, b);

    // The view fits the screen (1280 x 900 here) with room for its buttons.
    found.canvas = [Math.round(box.width), Math.round(box.height)];
    if (box.height > 0.8 * 900) found.failed.push(`the 3-D view is ${Math.round(box.height)} px high on a 900 px screen`);

    await Frame('first');
    found.drawn_share = await Drawn('first');
    if (!(found.drawn_share > 0.05)) found.failed.push('the 3-D view shows only background');

    // A drag with the left button turns the structure.
    const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    for (let k = 1; k <= 10; ++k) await page.mouse.move(cx + 16 * k, cy + 5 * k);
    await page.mouse.up();
    await Frame('turned');
    found.drag_change = await Difference('first', 'turned');
    if (!(found.drag_change > 0.02)) found.failed.push('a drag did not change the frame');

    await page.click('#vorlen-view .reset');
    await Frame('reset');
    found.reset_change = await Difference('first', 'reset');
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
        await Frame('hidden');
        best = await Difference('reset', 'hidden');
        found.hidden_layer = layers[k];
        await button.click();  // shown again
      }
      found.hide_change = best;
      if (!(best > 0.01)) found.failed.push('hiding a layer did not change the frame');
      await Frame('back');
      if (!(await Difference('reset', 'back') < 0.001)) found.failed.push('showing the layer again did not restore the frame');
    }

    // A double click on another step's button says at once that the step is loading and
    // shows that step once: with every layer hidden nothing of it is left drawn.
    const steps = await page.$$('#vorlen-view .steps button');
    if (steps.length >= 2) {
      found.caption_on_click = await page.evaluate(() => {
        const other = document.querySelector('#vorlen-view .steps button:not(.on)');
        other.click();
        const said = document.querySelector('#vorlen-view .caption').textContent;
        other.click();
        return said;
      });
      if (!/^Step \d+: .* \(loading…\)$/.test(found.caption_on_click)) {
        found.failed.push(`a click on a step did not say it is loading: "${found.caption_on_click}"`);
      }
      await page.waitForFunction(() => {
        const on = document.querySelector('#vorlen-view .steps button.on');
        return on && on === document.querySelector('#vorlen-view .steps button') &&
          document.querySelector('#vorlen-view .caption').textContent.startsWith(`Step ${on.dataset.step}:`);
      }, { timeout: 60000 });
      await page.evaluate(() => {
        for (const button of document.querySelectorAll('#vorlen-view .layers button')) button.click();
      });
      await Frame('none');
      found.drawn_with_every_layer_hidden = await Drawn('none');
      if (!(found.drawn_with_every_layer_hidden < 0.01)) {
        found.failed.push('after a double click on a step, hiding every layer left the structure drawn');
      }
      await page.evaluate(() => {
        for (const button of document.querySelectorAll('#vorlen-view .layers button')) button.click();
      });
    }

    if (screenshot) {
      const view = await page.$('#view');
      await view.screenshot({ path: screenshot });
      found.screenshot = screenshot;
    }

    // On a phone's width the page keeps to the screen: long names break, wide tables
    // scroll on their own, the 3-D view shrinks to fit.
    await page.setViewport({ width: 360, height: 740 });
    // The view follows the window's resize event, which comes with a later frame.
    await page.waitForFunction(() => {
      const canvas = document.querySelector('#vorlen-view canvas');
      return !canvas || canvas.getBoundingClientRect().right <= window.innerWidth;
    }, { timeout: 20000 }).catch(() => {});
    const narrow = await page.evaluate(() => ({
      page_width: document.documentElement.scrollWidth,
      screen: window.innerWidth,
      past_edge: [...document.querySelectorAll('body *')]
        // Inside a drawing only the drawing's own box counts (its glyph definitions lie
        // anywhere); a wide table's cells scroll within it.
        .filter((e) => !e.ownerSVGElement && e.closest('.wide') === null &&
                       e.getBoundingClientRect().right > window.innerWidth + 1)
        .slice(0, 5).map((e) => `${e.tagName.toLowerCase()}${e.getAttribute('class') ? '.' + e.getAttribute('class') : ''}`),
    }));
    found.narrow = narrow;
    if (narrow.page_width > narrow.screen || narrow.past_edge.length > 0) {
      found.failed.push(`the page is wider than a 360 px screen: ${JSON.stringify(narrow)}`);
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
