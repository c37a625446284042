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
  makePack,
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
async function openPage(query = "", base = pageUrl) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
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
  await page.goto(base + query, { waitUntil: "load" });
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

// A pack opens as thumbnails: this switches it to its list, with or
// without the technical columns.
async function showList(page, { details = false } = {}) {
  await page.click("#view-list");
  if (details !== await page.$eval("#details", (box) => box.checked)) await page.click("#details");
}

function chooseFiles(page, files) {
  return settle(page, async () => {
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click("label[for=file-input]")]);
    await chooser.accept(files);
  });
}

// A screenshot of the whole page. The list's rows are drawn only as they
// come into view, and a whole-page capture does not bring them in: for it
// they are all drawn.
async function screenshot(page, name) {
  const style = await page.addStyleTag({ content: "#entries tbody tr { content-visibility: visible !important; }" });
  await page.screenshot({ path: path.join(screenshots, `${name}.png`), fullPage: true });
  await style.evaluate((element) => element.remove());
}

// Clicks a control in the list once it is in the middle of the window: at
// its edge it may lie under the list's headings, which stay in view.
async function pressInList(page, selector) {
  await page.$eval(selector, (control) => control.scrollIntoView({ block: "center" }));
  await page.click(selector);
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
// library's reason, which ends tessel's error line and is the page's
// message, as {reason, code}.
function reasonText(stderr) {
  const match = /: ([^:\n]*) \((KZXPAK_\w+)\)$/m.exec(stderr);
  assert.ok(match, `no reason in tessel's message: ${stderr}`);
  return { reason: match[1], code: match[2] };
}

// The message the page shows: what it is about and why, and the code for
// reports ("" for messages of the page's own).
async function shownMessage(page) {
  return page.evaluate(() => ({
    text: document.getElementById("message-reason").textContent,
    code: document.getElementById("message-code-line").hidden
      ? "" : document.getElementById("message-code").textContent,
  }));
}

// The pack's rows as shown, in the order shown; size: the exact size the
// readable one stands for.
function listedRows(page) {
  return page.$$eval("#entries tbody tr:not([hidden]):not(.empty)", (rows) => rows.map((row) => ({
    name: row.querySelector(".entry-name").textContent,
    size: row.cells[1].firstChild.title,
    position: row.cells[2].textContent,
    method: row.cells[3].textContent,
    show: row.querySelector("button.show") !== null,
  })));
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
      await screenshot(page, `pack-${name}-thumbnails`);
      await showList(page, { details: true });
      assert.deepEqual(await listedRows(page), expected.map((entry) => ({
        name: entry.name,
        size: `${entry.size.toLocaleString("en")} bytes`,
        position: entry.position.toLocaleString("en"),
        method: entry.method,
        show: true,
      })));
      await screenshot(page, `pack-${name}`);

      for (const [i, entry] of expected.entries()) {
        const cat = await tessel("cat", pack, entry.name);
        assert.equal(cat.code, 0, cat.stderr);
        const row = `#entries tbody tr:nth-child(${i + 1})`;
        const saved = await download(() => pressInList(page, `${row} button.download`));
        assert.equal(saved.name, entry.name);
        assert.ok(saved.bytes.equals(cat.stdout), `${entry.name}: the download differs from tessel cat`);

        const entryFile = path.join(scratch, `${name}-${entry.name}`);
        fs.writeFileSync(entryFile, cat.stdout);
        const pixels = await nativePixels(entryFile);
        assert.equal(await settle(page, () => pressInList(page, `${row} button.show`)), "picture",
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
    await showList(page);
    // Entries past the catalogue's part are found to be pictures after the
    // pack shows.
    await page.waitForSelector("#entries tbody tr:nth-child(2) button.show");
    assert.equal(await settle(page, () => pressInList(page, "#entries tbody tr:nth-child(2) button.show")), "picture",
                 await text(page, "#message"));
    assertSamePixels(await canvasPixels(page), await nativePixels(path.join(places.samples, "astro.kzx")),
                     "ASTRO.KZX in LARGE.PAK");
    const saved = await download(() => pressInList(page, "#entries tbody tr:nth-child(2) button.download"));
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
        await showList(page);
        const row = (await listedRows(page)).findIndex((row) => row.name === c.entry);
        assert.ok(row >= 0, `no entry ${c.entry}`);
        // An entry whose data is not all there is offered no Show; Enter
        // on its row opens it all the same, and says why it cannot.
        await page.focus(`#entries tbody tr:nth-child(${row + 1})`);
        state = await settle(page, () => page.keyboard.press("Enter"));
        title = `${c.entry} in ${c.name}`;
      }
      assert.equal(state, "error");
      const message = await shownMessage(page);
      assert.ok(message.text.startsWith(`${title}: `), message.text);
      const said = message.text.slice(title.length + 2);
      if (expected instanceof RegExp) {
        assert.match(said, expected);
      } else if (typeof expected === "string") {
        assert.deepEqual({ said, code: message.code }, { said: expected, code: "" });
      } else {
        assert.deepEqual({ said, code: message.code }, { said: expected.reason, code: expected.code });
      }
      assert.ok(await page.$eval("#picture", (element) => element.hidden));
      await screenshot(page, `refused-${c.name}`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  it("a pack entry that is not a picture downloads but has no Show; Enter on it says why", async () => {
    const folder = path.join(scratch, "mixed");
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, "README.TXT"), "a note\n");
    fs.copyFileSync(path.join(places.samples, "checker.kzx"), path.join(folder, "CHECKER.KZX"));
    const pack = path.join(folder, "MIXED.PAK");
    const made = await tessel("pack", pack, path.join(folder, "README.TXT"), path.join(folder, "CHECKER.KZX"));
    assert.equal(made.code, 0, made.stderr);
    const { page, problems } = await openPage();
    assert.equal(await chooseFiles(page, [pack]), "pack");
    // In the grid the note is a plain sheet that downloads; the picture
    // gets its thumbnail.
    assert.deepEqual(await page.$$eval("#thumbs .tile", (tiles) => tiles.map((tile) =>
      [tile.getAttribute("aria-label"), tile.querySelector(".file-icon")?.textContent ?? null])),
                     [["Download README.TXT", "TXT"], ["Show CHECKER.KZX", null]]);
    await page.waitForSelector("#thumbs li[data-thumb=drawn] canvas");
    await screenshot(page, "mixed-thumbnails");
    const fromTile = await download(() => page.click("#thumbs li:nth-child(1) .tile"));
    assert.deepEqual([fromTile.name, fromTile.bytes.toString()], ["README.TXT", "a note\n"]);
    await showList(page);
    assert.deepEqual((await listedRows(page)).map((row) => [row.name, row.show]),
                     [["README.TXT", false], ["CHECKER.KZX", true]]);
    await page.focus("#entries tbody tr:nth-child(1)");
    assert.equal(await settle(page, () => page.keyboard.press("Enter")), "error");
    assert.deepEqual(await shownMessage(page), {
      text: "README.TXT in MIXED.PAK: not a KZX picture; download it to open it elsewhere",
      code: "",
    });
    const saved = await download(() => pressInList(page, "#entries tbody tr:nth-child(1) button.download"));
    assert.deepEqual([saved.name, saved.bytes.toString()], ["README.TXT", "a note\n"]);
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
    assert.match(await text(page, "#message-reason"),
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

// Controls that lie past the window's edge, where a phone cannot reach
// them, or past their table cell's, where they are cut off.
function controlsOutside(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const controls = document.querySelectorAll("button, input:not([type=file]), label.button, canvas, tbody tr");
    const outside = [...controls].flatMap((control) => {
      const box = control.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) return [];  // not shown
      const name = control.getAttribute("aria-label") ?? control.id ?? control.textContent;
      return box.left < 0 || box.right > width + 0.5
        ? [`${control.tagName} ${name}: ${Math.round(box.left)}–${Math.round(box.right)} of ${width}`] : [];
    });
    // A control in a table cell is within the cell, or it is cut off.
    for (const control of document.querySelectorAll("td button")) {
      const [box, cell] = [control.getBoundingClientRect(), control.closest("td").getBoundingClientRect()];
      if (box.width > 0 && (box.left < cell.left - 0.5 || box.right > cell.right + 0.5)) {
        outside.push(`${control.getAttribute("aria-label")}: ${Math.round(box.left)}–${Math.round(box.right)} ` +
                     `in a cell of ${Math.round(cell.left)}–${Math.round(cell.right)}`);
      }
    }
    if (document.documentElement.scrollWidth > width) {
      outside.push(`the page is ${document.documentElement.scrollWidth} px wide in a window of ${width}`);
    }
    return outside;
  });
}

// How far each column heading lies from the cells of its column, in pixels.
function headingOffsets(page) {
  return page.evaluate(() => {
    const headings = [...document.querySelectorAll("#entries thead th")];
    return [...document.querySelectorAll("#entries tbody tr:not([hidden])")].flatMap((row) =>
      [...row.cells].map((cell, i) => {
        const [a, b] = [headings[i].getBoundingClientRect(), cell.getBoundingClientRect()];
        return Math.max(Math.abs(a.left - b.left), Math.abs(a.right - b.right));
      }));
  });
}

// A pack of many entries: the samples' pictures among notes and data.
function manyEntries() {
  const entries = [];
  for (const name of samples(/\.kzx$/i)) {
    entries.push({ name: name.toUpperCase(), bytes: fs.readFileSync(path.join(places.samples, name)) });
  }
  for (let i = 0; i < 40; i++) {
    entries.push({ name: `NOTE${String(i).padStart(4, "0")}.TXT`, bytes: Buffer.alloc(100 + 37 * i, 0x41) });
  }
  return makePack(entries);
}

// Where the viewer's stage and the picture on it lie, and whether the
// picture is centred on it.
function stage(page) {
  return page.evaluate(() => {
    const frame = document.getElementById("canvas-frame").getBoundingClientRect();
    const shown = document.querySelector("#canvas-frame canvas:not([hidden])").getBoundingClientRect();
    const centred = Math.abs((shown.left + shown.right) - (frame.left + frame.right)) <= 2 &&
                    Math.abs((shown.top + shown.bottom) - (frame.top + frame.bottom)) <= 2;
    return { frame: frame.toJSON(), shown: shown.toJSON(), centred };
  });
}

// In the page: whether every picture tile in the grid's view has its
// thumbnail drawn.
function thumbnailsDrawn() {
  const view = document.getElementById("thumbs-frame").getBoundingClientRect();
  return [...document.querySelectorAll("#thumbs li:not([hidden])")].filter((item) => {
    const box = item.getBoundingClientRect();
    return box.bottom > view.top && box.top < view.bottom && !item.querySelector(".tile.other");
  }).every((item) => item.dataset.thumb === "drawn");
}

describe("on a phone and on a desk", () => {
  const windows = [
    { name: "phone", width: 390, height: 844 },
    { name: "narrow", width: 320, height: 640 },
    { name: "desk", width: 1280, height: 800 },
  ];
  for (const window of windows) {
    it(`${window.width}×${window.height}: grid, list and picture fill the window; controls within it`, async () => {
      const pack = path.join(scratch, "MANY.PAK");
      fs.writeFileSync(pack, manyEntries());
      const { page, problems } = await openPage();
      await page.setViewport({ width: window.width, height: window.height });
      await screenshot(page, `${window.name}-idle`);
      assert.equal(await chooseFiles(page, [pack, path.join(places.samples, "hubble.kzx")]), "pack",
                   await text(page, "#message"));
      await page.waitForFunction(thumbnailsDrawn);
      assert.deepEqual(await controlsOutside(page), []);
      // The grid reaches down to the window's bottom edge.
      const gridBottom = await page.$eval("#thumbs-frame", (frame) => frame.getBoundingClientRect().bottom);
      assert.ok(gridBottom >= window.height - 40, `the grid ends at ${gridBottom} of ${window.height}`);
      await screenshot(page, `${window.name}-pack-grid`);

      for (const details of [false, true]) {
        await showList(page, { details });
        assert.deepEqual(await controlsOutside(page), []);
        if (window.name === "desk") {
          assert.ok(Math.max(...await headingOffsets(page)) <= 1.5, `${await headingOffsets(page)}`);
        }
        // Sizes are read at a glance and never break inside.
        const sizes = await page.$$eval("#entries tbody tr:not(.empty) td.size span", (spans) =>
          spans.map((span) => [span.textContent, span.getClientRects().length]));
        assert.ok(sizes.every(([size, lines]) => /^\d[\d.,]* (bytes?|KB|MB)$/.test(size) && lines === 1),
                  JSON.stringify(sizes));
        const listBottom = await page.$eval("#entries-frame", (frame) => frame.getBoundingClientRect().bottom);
        assert.ok(listBottom >= window.height - 40, `the list ends at ${listBottom} of ${window.height}`);
        await screenshot(page, `${window.name}-pack-list${details ? "-details" : ""}`);
      }
      await page.click("#view-grid");

      // An entry's picture fills what the window leaves, centred: over the
      // grid on a phone, beside it on a desk.
      assert.equal(await settle(page, () => page.click("#thumbs li:nth-child(3) .tile")), "picture",
                   await text(page, "#message"));
      assert.equal(await text(page, "#picture-title"), "CHELSEA.KZX in MANY.PAK");
      assert.equal(await page.$eval("#thumbs li:nth-child(3) .tile", (tile) => tile.getAttribute("aria-current")), "true");
      assert.deepEqual(await controlsOutside(page), []);
      let { frame, shown, centred } = await stage(page);
      assert.ok(centred, JSON.stringify({ frame, shown }));
      assert.ok(shown.top >= 0 && shown.bottom <= window.height + 1, JSON.stringify(shown));
      assert.ok(frame.bottom >= window.height - 40 && frame.right >= window.width - 40, JSON.stringify(frame));
      const over = window.name !== "desk";
      assert.ok(frame.width >= (over ? window.width - 40 : window.width / 2), JSON.stringify(frame));
      assert.equal(await page.$eval("#back", (back) => back.getClientRects().length > 0), over);
      await screenshot(page, `${window.name}-picture`);
      await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
      await screenshot(page, `${window.name}-picture-dark`);
      await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "light" }]);

      // Zooming never moves Save as PNG; the next picture starts at Fit.
      const saveAt = () => page.$eval("#save-png", (save) => save.getBoundingClientRect().left);
      const left = await saveAt();
      for (const control of ["#zoom-in", "#zoom-in", "#zoom-actual", "#zoom-out", "#zoom-fit"]) {
        await page.click(control);
        assert.equal(await saveAt(), left, `after ${control}`);
      }
      await page.click("#zoom-in");
      await page.click("#zoom-in");
      await screenshot(page, `${window.name}-picture-zoomed`);
      assert.equal(await settle(page, () => page.click("#next")), "picture");
      assert.equal(await text(page, "#picture-title"), "COFFEE.KZX in MANY.PAK");
      assert.equal(await page.$eval("#zoom-fit", (fit) => fit.getAttribute("aria-pressed")), "true");
      ({ centred } = await stage(page));
      assert.ok(centred);

      if (over) {
        // Back, by the button or the browser's own, returns to the grid as
        // it was, at the entry shown.
        await page.click("#back");
        await page.waitForFunction(() => !document.body.classList.contains("viewing"));
        assert.equal(await page.evaluate(() => document.activeElement.closest("li")?.querySelector(".tile-name").textContent),
                     "COFFEE.KZX");
        await screenshot(page, `${window.name}-back-to-grid`);
        assert.equal(await settle(page, () => page.click("#thumbs li:nth-child(1) .tile")), "picture");
        await page.evaluate(() => history.back());
        await page.waitForFunction(() => !document.body.classList.contains("viewing"));
        assert.equal(await page.evaluate(() => document.body.dataset.state), "picture");
      } else {
        await page.click("#full-screen");
        await page.waitForFunction(() => document.fullscreenElement?.id === "picture");
        await new Promise((resolve) => setTimeout(resolve, 200));
        ({ frame, centred } = await stage(page));
        assert.ok(centred && frame.width >= window.width - 40, JSON.stringify(frame));
        await screenshot(page, `${window.name}-full-screen`);
        await page.click("#full-screen");
        await page.waitForFunction(() => document.fullscreenElement === null);
      }

      // A picture opened by itself fills the page, with no pack beside it.
      assert.equal(await settle(page, () => page.click("#files .tab:nth-child(2) .tab-open")), "picture");
      assert.deepEqual(await controlsOutside(page), []);
      assert.equal(await page.$eval("#pack", (pack) => pack.getClientRects().length), 0);
      ({ frame, centred } = await stage(page));
      assert.ok(centred && frame.width >= window.width - 60 && frame.bottom >= window.height - 40, JSON.stringify(frame));
      await screenshot(page, `${window.name}-large-picture`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe("sizes", () => {
  it("read as bytes, KB and MB, and never break inside", async () => {
    const sizes = [
      [1, "1 byte"], [1023, "1,023 bytes"], [1024, "1.0 KB"], [25942, "25 KB"], [930882, "909 KB"],
      [1023 * 1024, "1.0 MB"], [20927610, "20 MB"],
    ];
    const pack = path.join(scratch, "SIZES.PAK");
    fs.writeFileSync(pack, makePack(sizes.map(([size], i) => ({ name: `S${i}.BIN`, bytes: Buffer.alloc(size, 0x41) }))));
    const { page, problems } = await openPage();
    assert.equal(await chooseFiles(page, [pack]), "pack");
    assert.deepEqual(await page.$$eval("#thumbs .tile-size", (shown) => shown.map((size) => size.textContent)),
                     sizes.map(([, shown]) => shown));
    await showList(page, { details: true });
    assert.deepEqual((await listedRows(page)).map((row) => row.size),
                     sizes.map(([size]) => `${size.toLocaleString("en")} byte${size === 1 ? "" : "s"}`));
    assert.deepEqual(await page.$$eval("#entries td.size span", (spans) =>
      spans.map((span) => [span.textContent, span.getClientRects().length])), sizes.map(([, shown]) => [shown, 1]));
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("sorting and filtering a pack's entries", () => {
  // SAMPLES1.PAK in catalogue order: checker.kzx 44 bytes, foo3x5.kzx 61,
  // palette.kzx 904, chelsea.kzx 25,942.
  const cases = [
    { press: [], names: ["checker.kzx", "foo3x5.kzx", "palette.kzx", "chelsea.kzx"], sorted: "Position ascending" },
    { press: ["name"], names: ["checker.kzx", "chelsea.kzx", "foo3x5.kzx", "palette.kzx"], sorted: "Name ascending" },
    { press: ["name", "name"], names: ["palette.kzx", "foo3x5.kzx", "chelsea.kzx", "checker.kzx"],
      sorted: "Name descending" },
    { press: ["palette", "size", "size"], names: ["chelsea.kzx", "palette.kzx", "foo3x5.kzx", "checker.kzx"],
      sorted: "Size descending" },
    { press: ["size", "position"], names: ["checker.kzx", "foo3x5.kzx", "palette.kzx", "chelsea.kzx"],
      sorted: "Position ascending" },
    { filter: "CH", names: ["checker.kzx", "chelsea.kzx"], count: "2 of 4 entries" },
    { press: ["size", "size"], filter: "e", names: ["chelsea.kzx", "palette.kzx", "checker.kzx"],
      count: "3 of 4 entries" },
    { filter: "zzz", names: [], count: "0 of 4 entries" },
  ];
  for (const c of cases) {
    const what = [...(c.press ?? []).map((key) => `press ${key}`), ...(c.filter ? [`filter “${c.filter}”`] : [])];
    it(`${what.join(", ") || "as opened"}: ${c.names.join(", ") || "nothing"}`, async () => {
      const { page, problems } = await openPage();
      assert.equal(await chooseFiles(page, [path.join(places.samples, "SAMPLES1.PAK")]), "pack");
      await showList(page, { details: true });
      for (const key of c.press ?? []) {
        if (key in { name: 1, size: 1, position: 1 }) await page.click(`#entries th[data-sort=${key}] button`);
      }
      if (c.filter) await page.type("#filter", c.filter);
      const names = await page.$$eval("#entries tbody tr:not([hidden]) .entry-name",
                                       (names) => names.map((name) => name.textContent));
      assert.deepEqual(names, c.names);
      // The grid shows the same entries in the same order.
      await page.click("#view-grid");
      assert.deepEqual(await page.$$eval("#thumbs li:not([hidden]) .tile-name", (names) => names.map((name) => name.textContent)),
                       c.names);
      await showList(page, { details: true });
      if (c.sorted) {
        const [column, order] = c.sorted.split(" ");
        assert.deepEqual(await page.$$eval("#entries th[aria-sort]", (headings) =>
          headings.filter((heading) => heading.getAttribute("aria-sort") !== "none")
            .map((heading) => [heading.textContent, heading.getAttribute("aria-sort")])), [[column, order]]);
      }
      if (c.count) assert.equal(await text(page, "#filter-count"), c.count);
      assert.deepEqual(await page.$$eval("#entries tbody tr.empty:not([hidden])", (rows) => rows.map((row) => row.textContent)),
                       c.names.length === 0 ? [`No entry's name contains “${c.filter}”.`] : []);
      await screenshot(page, `sorted-${what.join("-").replace(/[^a-z0-9-]/gi, "") || "none"}`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe("downloads", () => {
  // Entries whose names a browser or a file system would not take as they
  // are. savedAs: the name the download gets; rule: the words the page
  // gives; refused: tessel extract refuses the name for the same rule.
  const cases = [
    { name: "NOEXT", savedAs: "NOEXT" },
    { name: "README.TXT", savedAs: "README.TXT" },
    { name: "#1.DAT", savedAs: "#1.DAT" },
    { name: ".", savedAs: "ENTRY~3", rule: "made of dots and spaces alone", refused: true },
    { name: "..", savedAs: "ENTRY~4", rule: "made of dots and spaces alone", refused: true },
    { name: "_", savedAs: "ENTRY~5", rule: "underscores or dashes" },
    { name: "CON", savedAs: "CON~2", rule: "device name", refused: true },
    { name: "NUL.KZX", savedAs: "NUL~2.KZX", rule: "device name", refused: true },
    // Taken by an entry of its own: the spare names above skip it.
    { name: "ENTRY~2", savedAs: "ENTRY~2" },
  ];
  let pack;

  before(() => {
    pack = path.join(scratch, "NAMES.PAK");
    fs.writeFileSync(pack, makePack(cases.map((c, i) => ({ name: c.name, bytes: Buffer.from(`entry ${i}\n`) }))));
  });

  it("lists the names that tessel lists", async () => {
    const listed = await tessel("list", "--json", pack);
    assert.equal(listed.code, 0, listed.stderr);
    const names = listed.stdout.toString().trim().split("\n").map((line) => JSON.parse(line).name);
    assert.deepEqual(names, cases.map((c) => c.name));
  });

  for (const [i, c] of cases.entries()) {
    it(`“${c.name}” is saved as “${c.savedAs}”${c.rule ? ", and the page says why" : ""}`, async () => {
      const { page, problems } = await openPage();
      assert.equal(await chooseFiles(page, [pack]), "pack", await text(page, "#message"));
      await showList(page);
      const row = `#entries tbody tr:nth-child(${i + 1})`;
      const label = await page.$eval(`${row} button.download`, (button) => button.getAttribute("aria-label"));
      assert.equal(label, c.rule ? `Download ${c.name} as ${c.savedAs}` : `Download ${c.name}`);
      const saved = await download(() => pressInList(page, `${row} button.download`));
      assert.deepEqual([saved.name, saved.bytes.toString()], [c.savedAs, `entry ${i}\n`]);
      const notice = await page.$eval("#notice", (notice) => (notice.hidden ? "" : notice.textContent));
      if (c.rule) {
        assert.ok(notice.startsWith(`“${c.name}” was saved as “${c.savedAs}”: `) && notice.includes(c.rule), notice);
        assert.equal(await text(page, `${row} .renamed`), `downloads as ${c.savedAs}`);
        await screenshot(page, `download-${c.savedAs}`);
      } else {
        assert.equal(notice, "");
      }
      if (c.refused) {
        // tessel extract refuses the name, and for the rule the page names.
        const folder = scratchFolder();
        const result = await tessel("extract", pack, c.name, "-o", folder);
        fs.rmSync(folder, { recursive: true, force: true });
        assert.notEqual(result.code, 0, `tessel extract wrote ${c.name}`);
        const rule = notice.slice(`“${c.name}” was saved as “${c.savedAs}”: `.length).replace(/\.$/, "");
        assert.ok(result.stderr.includes(rule), `tessel: ${result.stderr}page: ${rule}`);
      }
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

// The accessibility tree's nodes, depth first.
function* nodes(tree) {
  if (!tree) return;
  yield tree;
  for (const child of tree.children ?? []) yield* nodes(child);
}

describe("accessibility", () => {
  for (const width of [390, 1280]) {
    it(`${width} px wide: named tiles, a table of named cells and buttons, a described picture, keyboard`, async () => {
      const { page, problems } = await openPage();
      await page.setViewport({ width, height: 800 });
      assert.equal(await chooseFiles(page, [path.join(places.samples, "SAMPLES1.PAK")]), "pack");
      const names = ["checker.kzx", "foo3x5.kzx", "palette.kzx", "chelsea.kzx"];
      const snapshot = async () => [...nodes(await page.accessibility.snapshot({ interestingOnly: false }))];
      let tree = await snapshot();
      const named = (role) => tree.filter((node) => node.role === role).map((node) => node.name);
      assert.deepEqual(named("list"), ["SAMPLES1.PAK"]);
      assert.equal(named("listitem").length, 4);
      assert.deepEqual(named("button").filter((name) => /^Show /.test(name)), names.map((name) => `Show ${name}`));
      for (const heading of tree.filter((node) => node.role === "heading")) assert.notEqual(heading.name, "");

      // Tab enters the grid at its first tile; the arrow keys, Home and End
      // move through it; Enter shows the picture and puts focus on it; the
      // arrow keys then step through the pack's pictures, and Escape goes
      // back to the grid where a phone shows the picture over it.
      const focused = () => page.evaluate(() => document.activeElement.closest("tr, li")
        ?.querySelector(".entry-name, .tile-name")?.textContent ?? document.activeElement.id);
      await page.focus("#view-list");
      await page.keyboard.press("Tab");
      const gridKeys = [
        [[], "checker.kzx"], [["ArrowRight"], "foo3x5.kzx"], [["End"], "chelsea.kzx"], [["ArrowRight"], "chelsea.kzx"],
        [["Home"], "checker.kzx"], [["ArrowLeft"], "checker.kzx"], [["ArrowRight", "ArrowRight"], "palette.kzx"],
      ];
      for (const [pressed, expected] of gridKeys) {
        for (const key of pressed) await page.keyboard.press(key);
        assert.equal(await focused(), expected, `after ${pressed.join(", ")}`);
      }
      assert.equal(await settle(page, () => page.keyboard.press("Enter")), "picture");
      assert.equal(await focused(), "canvas");
      assert.equal(await settle(page, () => page.keyboard.press("ArrowRight")), "picture");
      assert.equal(await text(page, "#picture-title"), "chelsea.kzx in SAMPLES1.PAK");
      assert.equal(await settle(page, () => page.keyboard.press("ArrowLeft")), "picture");
      assert.equal(await text(page, "#picture-title"), "palette.kzx in SAMPLES1.PAK");
      if (width < 1120) {
        await page.keyboard.press("Escape");
        await page.waitForFunction(() => !document.body.classList.contains("viewing"));
        assert.equal(await focused(), "palette.kzx");
      }

      // The list: Name, Size and Actions, and Position and Method with the
      // details. Tab enters it at its first row; the arrow keys, Home, End
      // and the page keys move through it; Enter shows the entry and puts
      // focus on it.
      await showList(page);
      tree = await snapshot();
      assert.equal(named("table").length, 1);
      assert.deepEqual(named("columnheader"), ["Name", "Size", "Actions"]);
      assert.equal(named("row").length, 5);
      assert.equal(tree.filter((node) => node.role === "cell" || node.role === "gridcell").length, 12);
      assert.deepEqual(named("button").filter((name) => /^(Show|Download) /.test(name)),
                       names.flatMap((name) => [`Show ${name}`, `Download ${name}`]));
      await showList(page, { details: true });
      tree = await snapshot();
      assert.deepEqual(named("columnheader"), ["Name", "Size", "Position", "Method", "Actions"]);
      assert.equal(tree.filter((node) => node.role === "cell" || node.role === "gridcell").length, 20);

      await page.focus("#entries th[data-sort=position] button");
      await page.keyboard.press("Tab");
      const keys = [
        [[], "checker.kzx"], [["ArrowDown", "ArrowDown"], "palette.kzx"], [["End"], "chelsea.kzx"],
        [["ArrowDown"], "chelsea.kzx"], [["Home"], "checker.kzx"], [["ArrowUp"], "checker.kzx"],
        [["PageDown"], "chelsea.kzx"], [["PageUp"], "checker.kzx"], [["ArrowDown"], "foo3x5.kzx"],
      ];
      for (const [pressed, expected] of keys) {
        for (const key of pressed) await page.keyboard.press(key);
        assert.equal(await focused(), expected, `after ${pressed.join(", ")}`);
      }
      assert.equal(await settle(page, () => page.keyboard.press("Enter")), "picture");
      assert.equal(await focused(), "canvas");
      const picture = [...nodes(await page.accessibility.snapshot())]
        .find((node) => node.role === "img" || node.role === "image");
      assert.equal(picture?.name, "foo3x5.kzx in SAMPLES1.PAK, 5 × 3 pixels");
      await screenshot(page, `keyboard-${width}`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe("zoom", () => {
  // A picture of one-pixel stripes of two colours: shrunk smoothly it is an
  // even blend, shrunk by nearest pixels it stays a pattern of the two.
  let stripes;

  before(async () => {
    const source = path.join(scratch, "stripes.bmp");
    fs.writeFileSync(source, makeBmp(2400, 1600, (x) => (x % 2 ? 255 : 0)));
    stripes = path.join(scratch, "stripes.kzx");
    const encoded = await tessel("encode", "--encoding", "chunked", source, stripes);
    assert.equal(encoded.code, 0, encoded.stderr);
  });

  // How much of what the window shows of the canvas is a blend of the two
  // colours (index 0 is red 255, index 255 red 0): 0 to 1.
  async function blended(page, shown) {
    const box = await page.$eval(`#${shown}`, (canvas) => {
      const frame = canvas.parentElement.getBoundingClientRect();
      const own = canvas.getBoundingClientRect();
      return { x: own.left, y: own.top, width: Math.min(own.width, frame.width), height: Math.min(own.height, 300) };
    });
    const png = await page.screenshot({ clip: box, encoding: "base64" });
    return page.evaluate(async (png) => {
      const image = new Image();
      image.src = `data:image/png;base64,${png}`;
      await image.decode();
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      const data = context.getImageData(0, 0, image.width, image.height).data;
      let mixed = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] > 60 && data[i] < 195) mixed++;
      return mixed / (data.length / 4);
    }, png);
  }

  // shown: the canvas in view; smooth: whether what it shows is blended.
  const cases = [
    { what: "a large picture fitted is shrunk smoothly", file: () => stripes, zoom: "zoom-fit",
      shown: "canvas-shrunk", smooth: true },
    { what: "a large picture at 1:1 keeps its pixels", file: () => stripes, zoom: "zoom-actual",
      shown: "canvas", smooth: false },
    { what: "a small picture fitted is enlarged with sharp pixels", file: () => path.join(places.samples, "checker.kzx"),
      zoom: "zoom-fit", shown: "canvas", smooth: false },
  ];
  for (const c of cases) {
    it(c.what, async () => {
      const { page, problems } = await openPage();
      await page.setViewport({ width: 1280, height: 800 });
      assert.equal(await chooseFiles(page, [c.file()]), "picture", await text(page, "#message"));
      await page.click(`#${c.zoom}`);
      const pressed = await page.$$eval(".zoom button[aria-pressed]", (buttons) =>
        buttons.map((button) => [button.id, button.getAttribute("aria-pressed")]));
      assert.deepEqual(pressed, [["zoom-fit", String(c.zoom === "zoom-fit")],
                                 ["zoom-actual", String(c.zoom === "zoom-actual")]]);
      assert.deepEqual(await page.$$eval("#canvas-frame canvas:not([hidden])", (shown) => shown.map((canvas) => canvas.id)),
                       [c.shown]);
      const share = await blended(page, c.shown);
      if (c.smooth) assert.ok(share > 0.9, `only ${share} of the shrunk picture is blended`);
      else assert.ok(share < 0.05, `${share} of the picture is blended`);
      await screenshot(page, `zoom-${path.basename(c.file())}-${c.zoom}`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe("packs the plug-ins call damaged", () => {
  // Second-layout catalogues (a marker, a record count, 8-byte location
  // records, 16-byte name records) that list no entry: no records at all,
  // or only the closing one. Zero bytes pad them to what recognition reads.
  const layout2 = (records) => {
    const bytes = Buffer.alloc(80);
    bytes.writeUInt16LE(0x4000, 0);
    bytes.writeUInt16LE(records, 2);
    bytes.writeUInt32LE(4 + 24 * records, 8);
    if (records === 1) bytes.write("CLOSING    ", 12, "latin1");
    return bytes;
  };
  const cases = [
    { name: "NORECORD.PAK", bytes: layout2(0) },
    { name: "CLOSING.PAK", bytes: layout2(1) },
  ];
  for (const c of cases) {
    it(`${c.name} gets the answer Bromvale gives`, async () => {
      const file = path.join(scratch, c.name);
      fs.writeFileSync(file, c.bytes);
      // -v: the plug-in's own result code, besides the reason.
      const listed = await tessel("-v", "list", file);
      assert.notEqual(listed.code, 0, "tessel lists it");
      assert.match(listed.stderr, /ResultBadData/);
      const { page, problems } = await openPage();
      assert.equal(await chooseFiles(page, [file]), "error");
      const { reason, code } = reasonText(listed.stderr);
      assert.deepEqual(await shownMessage(page), { text: `${c.name}: ${reason}`, code });
      assert.ok(await page.$eval("#pack", (pack) => pack.hidden));
      await screenshot(page, `damaged-${c.name}`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

describe("the viewer", () => {
  // Pictures among what is not one: stepping passes over the note.
  let pack;
  before(() => {
    pack = path.join(scratch, "STEPS.PAK");
    const sample = (name) => fs.readFileSync(path.join(places.samples, name));
    fs.writeFileSync(pack, makePack([
      { name: "ASTRO.KZX", bytes: sample("astro.kzx") },
      { name: "README.TXT", bytes: Buffer.from("a note\n") },
      { name: "COFFEE.KZX", bytes: sample("coffee.kzx") },
      { name: "ROCKET.KZX", bytes: sample("rocket.kzx") },
    ]));
  });

  const title = (page) => text(page, "#picture-title");
  const disabled = (page) => page.$$eval(".step button", (buttons) => buttons.map((button) => button.disabled));

  // A finger drawn across the picture's stage, by dx.
  async function swipe(page, dx) {
    const box = await page.$eval("#canvas-frame", (frame) => frame.getBoundingClientRect().toJSON());
    const [x, y] = [box.x + box.width / 2 - dx / 2, box.y + box.height / 2];
    const touch = await page.touchscreen.touchStart(x, y);
    for (let i = 1; i <= 5; i++) await touch.move(x + (dx * i) / 5, y + i);
    await touch.end();
  }

  for (const window of [{ name: "phone", width: 390, height: 844, touch: true }, { name: "desk", width: 1280, height: 800 }]) {
    it(`${window.name}: next and previous by keys, buttons and swipe go through a pack's pictures`, async () => {
      const { page, problems } = await openPage();
      await page.setViewport({ width: window.width, height: window.height, hasTouch: !!window.touch });
      assert.equal(await chooseFiles(page, [pack]), "pack");
      assert.equal(await settle(page, () => page.click("#thumbs li:nth-child(1) .tile")), "picture");
      assert.equal(await title(page), "ASTRO.KZX in STEPS.PAK");
      assert.deepEqual(await disabled(page), [true, false]);
      assert.equal(await text(page, "#place"), "1 / 3");
      const steps = [
        [() => page.keyboard.press("ArrowRight"), "COFFEE.KZX", [false, false]],
        [() => page.click("#next"), "ROCKET.KZX", [false, true]],
        [() => page.click("#previous"), "COFFEE.KZX", [false, false]],
        [() => page.keyboard.press("ArrowLeft"), "ASTRO.KZX", [true, false]],
      ];
      if (window.touch) {
        steps.push([() => swipe(page, -160), "COFFEE.KZX", [false, false]],
                   [() => swipe(page, 160), "ASTRO.KZX", [true, false]]);
      }
      for (const [action, name, buttons] of steps) {
        assert.equal(await settle(page, action), "picture", await text(page, "#message"));
        assert.equal(await title(page), `${name} in STEPS.PAK`);
        assert.deepEqual(await disabled(page), buttons, name);
        // The grid marks the entry shown, and only that one.
        assert.deepEqual(await page.$$eval("#thumbs .tile[aria-current=true] .tile-name", (names) =>
          names.map((shown) => shown.textContent)), [name]);
      }
      // A step past the last picture does nothing.
      await page.keyboard.press("ArrowLeft");
      assert.equal(await title(page), "ASTRO.KZX in STEPS.PAK");
      assertSamePixels(await canvasPixels(page), await nativePixels(path.join(places.samples, "astro.kzx")), "ASTRO.KZX");
      await screenshot(page, `${window.name}-stepped`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  it("next and previous go through the opened files", async () => {
    const files = ["astro.kzx", "coffee.kzx", "SAMPLES1.PAK"].map((name) => path.join(places.samples, name));
    const { page, problems } = await openPage();
    assert.equal(await chooseFiles(page, files), "picture");
    assert.equal(await title(page), "astro.kzx");
    assert.equal(await page.$eval("#next", (next) => next.getAttribute("aria-label")), "Next file");
    assert.equal(await settle(page, () => page.keyboard.press("ArrowRight")), "picture");
    assert.equal(await title(page), "coffee.kzx");
    assert.equal(await text(page, "#place"), "2 / 3");
    assert.equal(await text(page, "#files .tab-open[aria-current=true]"), "coffee.kzx");
    assert.equal(await settle(page, () => page.click("#next")), "pack");
    assert.equal(await text(page, "#files .tab-open[aria-current=true]"), "SAMPLES1.PAK");
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("zooms by wheel, pinch, + and -, shows the percentage, and starts each picture at Fit", async () => {
    const { page, problems } = await openPage();
    await page.setViewport({ width: 1280, height: 800, hasTouch: true });
    // astro.kzx is square and smaller than the stage: Fit enlarges it.
    assert.equal(await chooseFiles(page, [path.join(places.samples, "astro.kzx"), path.join(places.samples, "coffee.kzx")]),
                 "picture");
    const state = () => page.evaluate(() => ({
      level: document.getElementById("zoom-level").textContent,
      fit: document.getElementById("zoom-fit").getAttribute("aria-pressed"),
      actual: document.getElementById("zoom-actual").getAttribute("aria-pressed"),
      width: document.querySelector("#canvas-frame canvas:not([hidden])").getBoundingClientRect().width,
    }));
    const percent = (level) => Number(level.replace("%", ""));
    const side = await page.$eval("#canvas", (canvas) => canvas.width);
    const fitted = await state();
    assert.equal(fitted.fit, "true");
    assert.ok(percent(fitted.level) > 100 && Math.abs(percent(fitted.level) - 100 * fitted.width / side) <= 1,
              JSON.stringify(fitted));
    await page.focus("#canvas");
    const cases = [
      [() => page.keyboard.press("1"), { level: "100%", fit: "false", actual: "true" }],
      [() => page.keyboard.press("+"), { level: "125%", fit: "false", actual: "false" }],
      [() => page.keyboard.press("-"), { level: "100%", fit: "false", actual: "true" }],
      [() => page.keyboard.press("-"), { level: "75%", fit: "false", actual: "false" }],
      [() => page.click("#zoom-in"), { level: "100%", fit: "false", actual: "true" }],
      [() => page.keyboard.press("0"), { level: fitted.level, fit: "true", actual: "false" }],
    ];
    for (const [action, expected] of cases) {
      await action();
      const now = await state();
      assert.deepEqual({ level: now.level, fit: now.fit, actual: now.actual }, expected);
      assert.ok(Math.abs(now.width - side * percent(now.level) / 100) <= 3, JSON.stringify(now));
    }
    // The wheel zooms about the pointer: the pixel under it stays there
    // (zoomed far enough that the picture's edges do not stop it).
    const frame = await page.$eval("#canvas-frame", (element) => element.getBoundingClientRect().toJSON());
    const pointer = { x: frame.x + frame.width / 2 + 60, y: frame.y + frame.height / 2 + 40 };
    const pictureAt = () => page.evaluate(({ x, y }) => {
      const box = document.querySelector("#canvas-frame canvas:not([hidden])").getBoundingClientRect();
      const side = document.getElementById("canvas").width;
      return [(x - box.left) * side / box.width, (y - box.top) * side / box.height];
    }, pointer);
    const under = await pictureAt();
    await page.mouse.move(pointer.x, pointer.y);
    await page.mouse.wheel({ deltaY: -700 });
    await page.waitForFunction((level) => document.getElementById("zoom-level").textContent !== level, {}, fitted.level);
    const wheeled = await state();
    assert.ok(percent(wheeled.level) > percent(fitted.level) && wheeled.fit === "false", JSON.stringify(wheeled));
    const after = await pictureAt();
    assert.ok(Math.hypot(after[0] - under[0], after[1] - under[1]) < 2, `${under} moved to ${after}`);
    await screenshot(page, "zoom-wheel");

    // Two fingers drawn apart zoom in.
    await page.keyboard.press("0");
    const middle = { x: frame.x + frame.width / 2, y: frame.y + frame.height / 2 };
    const a = await page.touchscreen.touchStart(middle.x - 40, middle.y);
    const b = await page.touchscreen.touchStart(middle.x + 40, middle.y);
    for (let i = 1; i <= 5; i++) {
      await a.move(middle.x - 40 - 20 * i, middle.y);
      await b.move(middle.x + 40 + 20 * i, middle.y);
    }
    await a.end();
    await b.end();
    const pinched = await state();
    assert.ok(percent(pinched.level) > 1.5 * percent(fitted.level), JSON.stringify({ pinched, fitted }));

    // The next picture starts at Fit.
    assert.equal(await settle(page, () => page.click("#next")), "picture");
    assert.equal((await state()).fit, "true");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("tabs", () => {
  it("a file opened again is brought forward; a tab closes, and its neighbour shows", async () => {
    const [astro, coffee] = ["astro.kzx", "coffee.kzx"].map((name) => path.join(places.samples, name));
    const { page, problems } = await openPage();
    const tabs = () => page.$$eval("#files .tab-open", (buttons) =>
      buttons.map((tab) => `${tab.textContent}${tab.getAttribute("aria-current") === "true" ? " (shown)" : ""}`));
    assert.equal(await chooseFiles(page, [astro, coffee]), "picture");
    assert.deepEqual(await tabs(), ["astro.kzx (shown)", "coffee.kzx"]);
    assert.equal(await chooseFiles(page, [coffee]), "picture");
    assert.deepEqual(await tabs(), ["astro.kzx", "coffee.kzx (shown)"]);
    assert.equal(await text(page, "#picture-title"), "coffee.kzx");
    await screenshot(page, "tabs");
    assert.deepEqual(await page.$$eval("#files .tab-close", (buttons) => buttons.map((close) => close.getAttribute("aria-label"))),
                     ["Close astro.kzx", "Close coffee.kzx"]);
    // Closing a tab in the background leaves the picture shown.
    await page.click("#files .tab:nth-child(1) .tab-close");
    assert.deepEqual(await tabs(), ["coffee.kzx (shown)"]);
    assert.equal(await text(page, "#picture-title"), "coffee.kzx");
    // Closing the last leaves the page as it opened.
    await page.click("#files .tab:nth-child(1) .tab-close");
    assert.deepEqual(await tabs(), []);
    assert.deepEqual(await page.evaluate(() => [document.body.dataset.state, document.getElementById("hint").hidden]),
                     ["idle", false]);
    // Closing the tab shown shows its neighbour.
    assert.equal(await chooseFiles(page, [astro, coffee]), "picture");
    assert.equal(await settle(page, () => page.click("#files .tab:nth-child(1) .tab-close")), "picture");
    assert.deepEqual(await tabs(), ["coffee.kzx (shown)"]);
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("installable", () => {
  it("has a manifest with icons that opens .kzx and .pak files, and opens offline once visited", async () => {
    // A server of its own, stopped halfway.
    const own = await startServer(places.page);
    const { page, problems } = await openPage("", own.url);
    const session = await page.createCDPSession();
    const { errors, data } = await session.send("Page.getAppManifest");
    assert.deepEqual(errors, []);
    const manifest = JSON.parse(data);
    assert.deepEqual(manifest.file_handlers.flatMap((handler) => Object.values(handler.accept).flat()).sort(),
                     [".kzx", ".pak"]);
    for (const icon of manifest.icons) {
      const served = await page.evaluate(async (src) => {
        const response = await fetch(src);
        const blob = await response.blob();
        return [response.status, blob.type];
      }, icon.src);
      assert.deepEqual(served, [200, icon.type], icon.src);
    }
    const { installabilityErrors } = await session.send("Page.getInstallabilityErrors");
    assert.deepEqual(installabilityErrors, []);

    // Once the service worker holds the page, it opens and decodes with no
    // server at all.
    await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      if (!navigator.serviceWorker.controller) {
        await new Promise((resolve) => navigator.serviceWorker.addEventListener("controllerchange", resolve));
      }
    });
    own.server.closeAllConnections();
    await new Promise((resolve) => own.server.close(resolve));
    await page.reload({ waitUntil: "load" });
    const astro = path.join(places.samples, "astro.kzx");
    assert.equal(await chooseFiles(page, [astro]), "picture", await text(page, "#message"));
    assertSamePixels(await canvasPixels(page), await nativePixels(astro), "astro.kzx offline");
    await screenshot(page, "offline");
    assert.deepEqual(problems, []);
    await page.close();
  });
});

// The page's speed on packs and pictures as people have them: the corpus's
// photographs and game art, encoded by tessel as a user would, 2,000 of
// them in one pack. Printed as figures, not asserted: the machine is shared.
describe("speed figures", () => {
  let bigPack;
  let megapixels;

  // An 8-bit BMP made of n × n copies of another, for a picture of about a
  // megapixel from real ones.
  const tiledBmp = (bytes, n) => {
    const pixelsAt = bytes.readUInt32LE(10);
    const width = bytes.readInt32LE(18);
    const height = bytes.readInt32LE(22);
    const stride = (width + 3) & ~3;
    const wideStride = (width * n + 3) & ~3;
    const rows = Buffer.alloc(wideStride * height * n);
    for (let y = 0; y < height * n; y++) {
      const from = pixelsAt + (y % height) * stride;
      for (let copy = 0; copy < n; copy++) bytes.copy(rows, y * wideStride + copy * width, from, from + width);
    }
    const header = Buffer.from(bytes.subarray(0, pixelsAt));
    header.writeUInt32LE(pixelsAt + rows.length, 2);
    header.writeInt32LE(width * n, 18);
    header.writeInt32LE(height * n, 22);
    header.writeUInt32LE(rows.length, 34);
    return Buffer.concat([header, rows]);
  };

  before(async () => {
    const corpus = path.resolve(places.samples, "../tests/data/corpus");
    const pictures = [];
    for (const folder of ["photo", "art"]) {
      for (const name of fs.readdirSync(path.join(corpus, folder)).sort()) {
        const kzx = path.join(scratch, `${name}.kzx`);
        const encoded = await tessel("encode", path.join(corpus, folder, name), kzx);
        assert.equal(encoded.code, 0, encoded.stderr);
        pictures.push(fs.readFileSync(kzx));
      }
    }
    bigPack = path.join(scratch, "BIG.PAK");
    fs.writeFileSync(bigPack, makePack(Array.from({ length: 2000 }, (_, i) => ({
      name: `P${String(i).padStart(4, "0")}.KZX`, bytes: pictures[i % pictures.length],
    }))));
    megapixels = [];
    for (const name of ["astronaut.kzx", "camera.kzx"]) {
      const bmp = path.join(scratch, `${name}.bmp`);
      const converted = await tessel("convert", "--format", "bmp", path.join(scratch, `${name.replace(".kzx", ".png")}.kzx`), bmp);
      assert.equal(converted.code, 0, converted.stderr);
      fs.writeFileSync(`${bmp}.tiled.bmp`, tiledBmp(fs.readFileSync(bmp), 2));
      const kzx = path.join(scratch, `mega-${name}`);
      const encoded = await tessel("encode", `${bmp}.tiled.bmp`, kzx);
      assert.equal(encoded.code, 0, encoded.stderr);
      megapixels.push(kzx);
    }
  });

  // The browser's renderers but its own interface's (and any extension's):
  // the page and its workers run in the largest of them.
  const renderers = () => {
    const parents = new Map();
    for (const pid of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, "latin1");
        parents.set(pid, stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      } catch {
        // A process that ended meanwhile.
      }
    }
    const browserPid = String(browser.process().pid);
    const ofBrowser = (pid) => {
      for (let at = pid; at && at !== "0"; at = parents.get(at)) if (at === browserPid) return true;
      return false;
    };
    return [...parents.keys()].filter((pid) => {
      try {
        const command = fs.readFileSync(`/proc/${pid}/cmdline`, "latin1");
        return ofBrowser(pid) && command.includes("--type=renderer") &&
               !/--(top-chrome-webui|extension-process)/.test(command);
      } catch {
        return false;
      }
    });
  };

  // The resident memory of the page's process, in bytes.
  const pageMemory = (pids) => Math.max(0, ...pids.map((pid) => {
    try {
      return Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "latin1"))[1]) * 1024;
    } catch {
      return 0;
    }
  }));

  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

  it("a pack of 2,000 pictures: first screen of thumbnails, scrolling, memory", async (t) => {
    const { page, problems } = await openPage();
    await page.evaluate(`window.thumbnailsDrawn = ${thumbnailsDrawn}`);
    await page.evaluate(() => {
      document.getElementById("file-input").addEventListener("change", () => {
        window.chosenAt = performance.now();
      }, { capture: true });
      window.longTasks = [];
      new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((task) => task.duration)))
        .observe({ type: "longtask" });
    });
    const idle = pageMemory(renderers());
    assert.equal(await chooseFiles(page, [bigPack]), "pack", await text(page, "#message"));
    await page.waitForFunction(() => {
      if (!window.thumbnailsDrawn()) return false;
      window.firstScreenAt = performance.now();
      return true;
    }, { polling: "raf" });
    const firstScreen = await page.evaluate(() => window.firstScreenAt - window.chosenAt);
    const shown = await page.$$eval("#thumbs li[data-thumb=drawn]", (items) => items.length);
    await screenshot(page, "big-pack");

    // Down the whole grid, half a screen a frame, and back up.
    const before = await page.evaluate(() => window.longTasks.length);
    const pids = renderers();
    let peak = pageMemory(pids);
    const sampler = setInterval(() => {
      peak = Math.max(peak, pageMemory(pids));
    }, 100);
    const scrolled = await page.evaluate(async () => {
      const frame = document.getElementById("thumbs-frame");
      const start = performance.now();
      let frames = 0;
      for (const direction of [1, -1]) {
        while (direction > 0 ? frame.scrollTop + frame.clientHeight < frame.scrollHeight - 1 : frame.scrollTop > 0) {
          frame.scrollTop += direction * frame.clientHeight / 2;
          await new Promise((resolve) => requestAnimationFrame(resolve));
          frames++;
        }
      }
      return { frames, seconds: (performance.now() - start) / 1000 };
    });
    await page.waitForFunction(() => window.thumbnailsDrawn(), { polling: 100 });
    clearInterval(sampler);
    peak = Math.max(peak, pageMemory(pids));
    const tasks = await page.evaluate((before) => window.longTasks.slice(before), before);
    const kept = await page.$$eval("#thumbs li[data-thumb]", (items) => items.length);
    const heap = (await page.metrics()).JSHeapUsedSize;

    t.diagnostic(`first screen of thumbnails (${shown}) of 2,000 pictures: ${firstScreen.toFixed(0)} ms after choosing (goal 1,000 ms)`);
    t.diagnostic(`scrolling the grid down and up, ${scrolled.frames} frames in ${scrolled.seconds.toFixed(1)} s: ` +
                 `${tasks.length} long tasks, longest ${Math.max(0, ...tasks).toFixed(0)} ms (goal: none over 50 ms)`);
    t.diagnostic(`the page's process's memory at most ${(peak / 2 ** 20).toFixed(0)} MB while scrolling (goal 300 MB), ` +
                 `${(idle / 2 ** 20).toFixed(0)} MB before the pack opened; ` +
                 `main thread's heap ${(heap / 2 ** 20).toFixed(0)} MB; thumbnails kept ${kept} of 2,000`);
    // Far off screen, thumbnails are let go.
    assert.ok(kept < 400, `${kept} thumbnails kept`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("next and previous between two 1-megapixel pictures", async (t) => {
    const { page, problems } = await openPage();
    assert.equal(await chooseFiles(page, megapixels), "picture", await text(page, "#message"));
    assert.equal(await page.$eval("#canvas", (canvas) => canvas.width * canvas.height), 1024 * 1024);
    // From the key to the frame that shows the other picture.
    const times = [];
    for (let i = 0; i < 12; i++) {
      times.push(await page.evaluate(async (key) => {
        const title = document.getElementById("picture-title");
        const was = title.textContent;
        const start = performance.now();
        document.getElementById("canvas").dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
        while (title.textContent === was || document.body.dataset.state !== "picture") {
          await new Promise((resolve) => requestAnimationFrame(resolve));
        }
        await new Promise((resolve) => requestAnimationFrame(resolve));
        return performance.now() - start;
      }, i % 2 === 0 ? "ArrowRight" : "ArrowLeft"));
    }
    t.diagnostic(`next and previous between two 1024 × 1024 pictures: median ${median(times).toFixed(0)} ms, ` +
                 `slowest ${Math.max(...times).toFixed(0)} ms of ${times.length} (goal 100 ms)`);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
