// The page in a real browser: Debian's Chromium, headless, driven through
// puppeteer-core, against the page served from 127.0.0.1. Every sample is
// opened through the file picker and compared with what the native build
// makes of it: pictures pixel by pixel (RGBA from the canvas against the
// bitmap of `tessel convert`), packs entry by entry (`tessel list --json`,
// `tessel cat`). Damaged and foreign files must give a message naming the
// file, and no page may leave an error in the console.
//
// Screenshots of every state are written to build/web-test/screenshots
// (TESSEL_WEB_ARTEFACTS overrides build/web-test).
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import {
  bmpToRgba,
  catchDownloads,
  launchChromium,
  makeBmp,
  places,
  scratchFolder,
  startServer,
  tessel,
} from "./support.mjs";

const screenshots = path.join(places.artefacts, "screenshots");
const finalStates = ["picture", "pack", "error"];

let browser;
let profile;
let server;
let pageUrl;
let download;
let scratch;

before(async () => {
  assert.ok(fs.existsSync(path.join(places.page, "index.html")), `no page in ${places.page}`);
  assert.ok(fs.existsSync(places.tessel), `no tessel at ${places.tessel}`);
  scratch = scratchFolder();
  fs.rmSync(screenshots, { recursive: true, force: true });
  fs.mkdirSync(screenshots, { recursive: true });
  ({ server, url: pageUrl } = await startServer(places.page));
  ({ browser, profile } = await launchChromium());
  fs.mkdirSync(path.join(scratch, "downloads"));
  download = await catchDownloads(browser, path.join(scratch, "downloads"));
});

after(async () => {
  await browser?.close();
  server?.close();
  for (const folder of [profile, scratch]) {
    if (folder) fs.rmSync(folder, { recursive: true, force: true, maxRetries: 5 });
  }
});

// A new tab on the page, with everything it reports to the console (its
// worker's too), its uncaught errors and its failed requests in `problems`.
async function openPage(query = "") {
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 800 });
  const problems = [];
  const listen = (where) => (message) => {
    if (["error", "warn", "assert"].includes(message.type())) {
      problems.push(`${where} console ${message.type()}: ${message.text()}`);
    }
  };
  page.on("console", listen("page"));
  page.on("workercreated", (worker) => worker.on("console", listen("worker")));
  page.on("pageerror", (error) => problems.push(`uncaught: ${error.message}`));
  page.on("requestfailed", (request) => problems.push(`request failed: ${request.url()}`));
  page.on("response", (response) => {
    if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });
  // The test reads the canvas through a copy made for reading, so that its
  // readbacks do not make Chromium warn about the page's own canvas.
  await page.evaluateOnNewDocument(() => {
    window.readCanvas = () => {
      const canvas = document.getElementById("canvas");
      const copy = document.createElement("canvas");
      copy.width = canvas.width;
      copy.height = canvas.height;
      const context = copy.getContext("2d", { willReadFrequently: true });
      context.drawImage(canvas, 0, 0);
      return { canvas, data: context.getImageData(0, 0, copy.width, copy.height).data };
    };
  });
  await page.goto(pageUrl + query, { waitUntil: "load" });
  return { page, problems };
}

// Runs the action (a click, a file chosen) and waits until the page shows
// its outcome: a picture, a pack or a message.
async function settle(page, action) {
  await page.evaluate(() => {
    document.body.dataset.state = "waiting for the test";
  });
  await action();
  await page.waitForFunction((states) => states.includes(document.body.dataset.state), {}, finalStates);
  return page.evaluate(() => document.body.dataset.state);
}

function chooseFiles(page, files) {
  return settle(page, async () => {
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click("label[for=file-input]")]);
    await chooser.accept(files);
  });
}

async function screenshot(page, name) {
  await page.screenshot({ path: path.join(screenshots, `${name}.png`), fullPage: true });
}

const text = (page, selector) => page.$eval(selector, (element) => element.textContent);

// The canvas as RGBA rows, top first, and its size.
async function canvasPixels(page) {
  const { width, height, base64 } = await page.evaluate(() => {
    const { canvas, data } = window.readCanvas();
    let binary = "";
    for (let i = 0; i < data.length; i += 0x8000) {
      binary += String.fromCharCode(...data.subarray(i, i + 0x8000));
    }
    return { width: canvas.width, height: canvas.height, base64: btoa(binary) };
  });
  return { width, height, rgba: Buffer.from(base64, "base64") };
}

// What the native decoder makes of a KZX file, as RGBA.
async function nativePixels(kzxFile) {
  const bmp = path.join(scratch, `${path.basename(kzxFile)}.bmp`);
  const result = await tessel("convert", "--format", "bmp", kzxFile, bmp);
  assert.equal(result.code, 0, `tessel convert ${kzxFile}: ${result.stderr}`);
  return bmpToRgba(fs.readFileSync(bmp));
}

function assertSamePixels(actual, expected, what) {
  assert.deepEqual([actual.width, actual.height], [expected.width, expected.height], `${what}: size`);
  if (actual.rgba.equals(expected.rgba)) return;
  const at = actual.rgba.findIndex((byte, i) => byte !== expected.rgba[i]);
  const pixel = Math.floor(at / 4);
  assert.fail(`${what}: pixel (${pixel % expected.width}, ${Math.floor(pixel / expected.width)}) is ` +
              `${[...actual.rgba.subarray(4 * pixel, 4 * pixel + 4)]}, the native decoder gives ` +
              `${[...expected.rgba.subarray(4 * pixel, 4 * pixel + 4)]}`);
}

// "the pack ends inside its catalogue (KZXPAK_PAK_CATALOGUE_CUT)": the format
// library's reason, which ends tessel's error line and is the page's message.
function reasonText(stderr) {
  const match = /: ([^:\n]*\(KZXPAK_\w+\))$/m.exec(stderr);
  assert.ok(match, `no reason in tessel's message: ${stderr}`);
  return match[1];
}

function samples(pattern) {
  return fs.readdirSync(places.samples).filter((name) => pattern.test(name)).sort();
}

// The encoding of each sample (samples/README.md).
const sampleEncodings = {
  "astro.kzx": "bit stream",
  "checker.kzx": "bit stream",
  "chelsea.kzx": "bit stream",
  "coffee.kzx": "chunked",
  "foo3x5.kzx": "chunked",
  "hubble.kzx": "chunked",
  "palette.kzx": "chunked",
  "rocket.kzx": "bit stream",
};

describe("KZX samples", () => {
  it("include both encodings", () => {
    const encodings = samples(/\.kzx$/i).map((name) => sampleEncodings[name]);
    assert.ok(!encodings.includes(undefined), "a sample without its encoding in sampleEncodings");
    assert.deepEqual(new Set(encodings), new Set(["bit stream", "chunked"]));
  });

  for (const name of samples(/\.kzx$/i)) {
    it(`${name} shows the native decoder's pixels and saves them as PNG`, async () => {
      const file = path.join(places.samples, name);
      const expected = await nativePixels(file);
      const { page, problems } = await openPage();
      assert.equal(await chooseFiles(page, [file]), "picture", await text(page, "#message"));
      assert.equal(await text(page, "#picture-title"), name);
      const facts = await text(page, "#picture-facts");
      assert.match(facts, new RegExp(`^${expected.width.toLocaleString("en")} × ` +
                                     `${expected.height.toLocaleString("en")} pixels · ` +
                                     `${sampleEncodings[name]} encoding · \\d+ palette colours?$`));
      assertSamePixels(await canvasPixels(page), expected, name);
      await screenshot(page, `picture-${name}`);

      const png = await download(() => page.click("#save-png"));
      assert.equal(png.name, name.replace(/\.kzx$/i, ".png"));
      const bmp = path.join(scratch, `${name}.bmp`);
      const compared = await tessel("compare", "--colours-only", png.file, bmp);
      assert.equal(compared.code, 0, `the saved PNG: ${compared.stderr}`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe("PAK samples", () => {
  for (const name of samples(/\.pak$/i)) {
    it(`${name} lists what tessel lists; its entries download and show as tessel gives them`, async () => {
      const pack = path.join(places.samples, name);
      const listed = await tessel("list", "--json", pack);
      assert.equal(listed.code, 0, listed.stderr);
      const expected = listed.stdout.toString().trim().split("\n").map((line) => JSON.parse(line));
      assert.ok(expected.length > 0);

      const { page, problems } = await openPage();
      assert.equal(await chooseFiles(page, [pack]), "pack", await text(page, "#message"));
      const rows = await page.$$eval("#entries tbody tr", (rows) =>
        rows.map((row) => [...row.cells].slice(0, 3).map((cell) => cell.textContent)));
      assert.deepEqual(rows, expected.map((entry) => [entry.name, entry.size.toLocaleString("en"), entry.method]));
      await screenshot(page, `pack-${name}`);

      for (const [i, entry] of expected.entries()) {
        const cat = await tessel("cat", pack, entry.name);
        assert.equal(cat.code, 0, cat.stderr);
        const row = `#entries tbody tr:nth-child(${i + 1})`;
        const saved = await download(() => page.click(`${row} button:nth-of-type(2)`));
        assert.equal(saved.name, entry.name);
        assert.ok(saved.bytes.equals(cat.stdout), `${entry.name}: the download differs from tessel cat`);

        const entryFile = path.join(scratch, `${name}-${entry.name}`);
        fs.writeFileSync(entryFile, cat.stdout);
        const pixels = await nativePixels(entryFile);
        assert.equal(await settle(page, () => page.click(`${row} button:nth-of-type(1)`)), "picture",
                     await text(page, "#message"));
        assert.equal(await text(page, "#picture-title"), `${entry.name} in ${name}`);
        assertSamePixels(await canvasPixels(page), pixels, `${entry.name} in ${name}`);
        await screenshot(page, `pack-${name}-${entry.name}`);
      }
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe("a pack larger than its catalogue", () => {
  it("shows and downloads an entry that lies past the part read for the catalogue", async () => {
    // The worker reads at most the first 1.5 MiB of a pack for its catalogue
    // and fetches an entry from the file when asked: this entry lies beyond.
    const folder = path.join(scratch, "pieces");
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, "FILLER.BIN"), Buffer.alloc(2 * 1024 * 1024, 0x5a));
    fs.copyFileSync(path.join(places.samples, "astro.kzx"), path.join(folder, "ASTRO.KZX"));
    const pack = path.join(folder, "LARGE.PAK");
    const made = await tessel("pack", pack, path.join(folder, "FILLER.BIN"), path.join(folder, "ASTRO.KZX"));
    assert.equal(made.code, 0, made.stderr);

    const { page, problems } = await openPage();
    assert.equal(await chooseFiles(page, [pack]), "pack", await text(page, "#message"));
    assert.equal(await settle(page, () => page.click("#entries tbody tr:nth-child(2) button")), "picture",
                 await text(page, "#message"));
    assertSamePixels(await canvasPixels(page), await nativePixels(path.join(places.samples, "astro.kzx")),
                     "ASTRO.KZX in LARGE.PAK");
    const saved = await download(() => page.click("#entries tbody tr:nth-child(2) button:nth-of-type(2)"));
    assert.ok(saved.bytes.equals(fs.readFileSync(path.join(folder, "ASTRO.KZX"))));
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("files the page refuses", () => {
  const sample = (name) => fs.readFileSync(path.join(places.samples, name));
  // KZX header fields (src/image/kzx_layout.h), to make pictures of other sizes.
  const withSize = (bytes, width, height) => {
    const copy = Buffer.from(bytes);
    copy.writeUInt16LE(width, 14);
    copy.writeUInt16LE(height, 16);
    return copy;
  };
  const withDataLength = (bytes, length) => {
    const copy = Buffer.from(bytes);
    copy.writeUInt32LE(length, 22);
    return copy;
  };
  // name: the file; bytes: its contents (size: made this long, sparse);
  // entry: the pack entry to show; message: what the page must say after
  // "name: " (or, where tessel says it, the tessel command whose result text
  // it must be).
  const cases = [
    { name: "notes.txt", bytes: Buffer.from("not a picture\n"), message: "not a KZX picture or a PAK pack" },
    { name: "empty.kzx", bytes: Buffer.alloc(0), message: "not a KZX picture or a PAK pack" },
    { name: "header.kzx", bytes: sample("astro.kzx").subarray(0, 26), tessel: ["convert"] },
    { name: "half-bitstream.kzx", bytes: sample("astro.kzx").subarray(0, 18000), tessel: ["convert"] },
    { name: "half-chunked.kzx", bytes: sample("hubble.kzx").subarray(0, 33000), tessel: ["convert"] },
    { name: "short-data.kzx", bytes: withDataLength(sample("astro.kzx"), 9000), tessel: ["convert"] },
    { name: "CATALOG.PAK", bytes: sample("SAMPLES1.PAK").subarray(0, 70), tessel: ["list"] },
    {
      name: "SHORT.PAK",
      bytes: sample("SAMPLES2.PAK").subarray(0, sample("SAMPLES2.PAK").length - 1000),
      entry: "rocket.kzx",
      // extract, not cat: cat reads the entry's bytes itself, extract asks
      // the plug-in, whose result the page must match.
      tessel: ["extract", "rocket.kzx"],
    },
    { name: "wide.kzx", bytes: withSize(sample("palette.kzx"), 65535, 65535),
      message: /^the picture has 4294836225 pixels \(65535 x 65535\), more than the limit of 268435456;/ },
    { name: "nopixels.kzx", bytes: withSize(sample("palette.kzx"), 0, 10),
      message: "the picture has no pixels (0 x 10)" },
    // A KZX header followed by a hole: 5 GB that a 32-bit module cannot hold.
    { name: "huge-file.kzx", bytes: sample("palette.kzx"), size: 5e9,
      message: "the picture's file (5000000000 bytes) does not fit in this page's memory" },
  ];

  for (const c of cases) {
    it(`${c.name}${c.entry ? `, entry ${c.entry},` : ""} gets a message naming it`, async () => {
      const file = path.join(scratch, c.name);
      fs.writeFileSync(file, c.bytes);
      if (c.size) fs.truncateSync(file, c.size);
      let expected = c.message;
      if (c.tessel) {
        const [command, ...rest] = c.tessel;
        const output = { convert: [`${file}.bmp`], extract: ["-o", `${file}.out`] }[command] ?? [];
        const result = await tessel(command, file, ...rest, ...output);
        assert.notEqual(result.code, 0, `tessel ${command} takes ${c.name}`);
        expected = reasonText(result.stderr);
      }
      const { page, problems } = await openPage();
      let state = await chooseFiles(page, [file]);
      let title = c.name;
      if (c.entry) {
        assert.equal(state, "pack", await text(page, "#message"));
        const row = await page.$$eval("#entries tbody tr", (rows, entry) =>
          rows.findIndex((row) => row.cells[0].textContent === entry), c.entry);
        assert.ok(row >= 0, `no entry ${c.entry}`);
        state = await settle(page, () => page.click(`#entries tbody tr:nth-child(${row + 1}) button`));
        title = `${c.entry} in ${c.name}`;
      }
      assert.equal(state, "error");
      const message = await text(page, "#message");
      assert.ok(message.startsWith(`${title}: `), message);
      const said = message.slice(title.length + 2);
      if (expected instanceof RegExp) assert.match(said, expected);
      else assert.equal(said, expected);
      assert.ok(await page.$eval("#picture", (element) => element.hidden));
      await screenshot(page, `refused-${c.name}`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  it("a pack entry that is not a picture downloads but does not show", async () => {
    const folder = path.join(scratch, "mixed");
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, "README.TXT"), "a note\n");
    fs.copyFileSync(path.join(places.samples, "checker.kzx"), path.join(folder, "CHECKER.KZX"));
    const pack = path.join(folder, "MIXED.PAK");
    const made = await tessel("pack", pack, path.join(folder, "README.TXT"), path.join(folder, "CHECKER.KZX"));
    assert.equal(made.code, 0, made.stderr);
    const { page, problems } = await openPage();
    assert.equal(await chooseFiles(page, [pack]), "pack");
    assert.equal(await settle(page, () => page.click("#entries tbody tr:nth-child(1) button")), "error");
    assert.equal(await text(page, "#message"),
                 "README.TXT in MIXED.PAK: not a KZX picture; download it to open it elsewhere");
    const saved = await download(() => page.click("#entries tbody tr:nth-child(1) button:nth-of-type(2)"));
    assert.equal(saved.bytes.toString(), "a note\n");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("a large picture", () => {
  let kzx;
  let expected;

  before(async () => {
    // 4000 x 4000 of bands and sparse noise, so that the bit stream has
    // literals and copies of every kind to decode.
    let seed = 1;
    const bmp = makeBmp(4000, 4000, (x, y) => {
      seed = (seed * 1103515245 + 12345) >>> 0;
      return ((x >> 3) + 3 * (y >> 4) + ((seed >>> 24) < 40 ? (seed >>> 16) & 15 : 0)) & 255;
    });
    const source = path.join(scratch, "large.bmp");
    fs.writeFileSync(source, bmp);
    kzx = path.join(scratch, "large.kzx");
    const encoded = await tessel("encode", "--encoding", "bitstream", source, kzx);
    assert.equal(encoded.code, 0, encoded.stderr);
    expected = await nativePixels(kzx);
  });

  it("shows 4000 x 4000 pixels after its progress bar", async () => {
    const { page, problems } = await openPage();
    // When the bar and the picture first show, and the values the bar took.
    await page.evaluate(() => {
      const seen = (window.seen = { bar: null, picture: null, values: [] });
      const panel = document.getElementById("progress-panel");
      const picture = document.getElementById("picture");
      const bar = document.getElementById("progress");
      new MutationObserver(() => {
        const now = performance.now();
        if (!panel.hidden && seen.bar === null) seen.bar = now;
        if (!picture.hidden && seen.picture === null) seen.picture = now;
        if (bar.hasAttribute("value")) seen.values.push(bar.value);
      }).observe(document.body, { attributes: true, subtree: true });
    });
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click("label[for=file-input]")]);
    await chooser.accept([kzx]);
    await page.waitForSelector("#progress-panel:not([hidden])");
    await screenshot(page, "large-progress");
    await page.waitForFunction((states) => states.includes(document.body.dataset.state), {}, finalStates);
    assert.equal(await page.evaluate(() => document.body.dataset.state), "picture", await text(page, "#message"));
    await screenshot(page, "large-picture");

    const seen = await page.evaluate(() => window.seen);
    assert.ok(seen.bar !== null && seen.picture !== null && seen.bar < seen.picture,
              `the bar showed at ${seen.bar} ms, the picture at ${seen.picture} ms`);
    assert.ok(seen.values.some((value) => value > 0 && value < 1),
              `the decoder's progress never reached the bar: ${seen.values}`);

    const digest = await page.evaluate(async () => {
      const { canvas, data } = window.readCanvas();
      const hash = await crypto.subtle.digest("SHA-256", data);
      return [canvas.width, canvas.height, [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, "0")).join("")];
    });
    assert.deepEqual(digest, [4000, 4000, createHash("sha256").update(expected.rgba).digest("hex")]);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("gives way to a file opened while it decodes", async () => {
    const { page, problems } = await openPage();
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click("label[for=file-input]")]);
    await chooser.accept([kzx]);
    await page.waitForSelector("#progress-panel:not([hidden])");
    const astro = path.join(places.samples, "astro.kzx");
    assert.equal(await chooseFiles(page, [astro]), "picture", await text(page, "#message"));
    // Long enough for the large picture to have finished, had it gone on.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal(await text(page, "#picture-title"), "astro.kzx");
    assertSamePixels(await canvasPixels(page), await nativePixels(astro), "astro.kzx");
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("is refused above the pixel limit the address sets", async () => {
    const { page, problems } = await openPage("?max-pixels=1000000");
    assert.equal(await chooseFiles(page, [kzx]), "error");
    assert.match(await text(page, "#message"),
                 /^large\.kzx: the picture has 16000000 pixels \(4000 x 4000\), more than the limit of 1000000;/);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("dropping files", () => {
  it("a dropped picture opens as a chosen one does", async () => {
    const name = "coffee.kzx";
    const bytes = fs.readFileSync(path.join(places.samples, name)).toString("base64");
    const { page, problems } = await openPage();
    const state = await settle(page, () => page.evaluate((name, base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], name));
      const zone = document.getElementById("drop-zone");
      zone.dispatchEvent(new DragEvent("dragover", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, name, bytes));
    assert.equal(state, "picture", await text(page, "#message"));
    assertSamePixels(await canvasPixels(page), await nativePixels(path.join(places.samples, name)), name);
    await screenshot(page, "dropped");
    assert.deepEqual(problems, []);
    await page.close();
  });
});
