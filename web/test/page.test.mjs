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

// The pack's rows as shown, in the order shown.
function listedRows(page) {
  return page.$$eval("#entries tbody tr:not([hidden]):not(.empty)", (rows) => rows.map((row) => ({
    name: row.querySelector(".entry-name").textContent,
    size: row.cells[1].textContent,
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
      assert.deepEqual(await listedRows(page), expected.map((entry) => ({
        name: entry.name,
        size: entry.size.toLocaleString("en"),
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
  // KZX header fields (src/core/kzx_layout.h), to make pictures of other sizes.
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
    { name: "norows.kzx", bytes: withSize(sample("palette.kzx"), 10, 0),
      message: "the picture has no pixels (10 x 0)" },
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

describe("on a phone and on a desk", () => {
  const windows = [
    { name: "phone", width: 390, height: 844 },
    { name: "narrow", width: 320, height: 640 },
    { name: "desk", width: 1280, height: 800 },
  ];
  for (const window of windows) {
    it(`${window.width}×${window.height}: every control within the window; headings over their cells`, async () => {
      const pack = path.join(scratch, "MANY.PAK");
      fs.writeFileSync(pack, manyEntries());
      const { page, problems } = await openPage();
      await page.setViewport({ width: window.width, height: window.height });
      assert.equal(await chooseFiles(page, [pack, path.join(places.samples, "hubble.kzx")]), "pack",
                   await text(page, "#message"));
      assert.deepEqual(await controlsOutside(page), []);
      await screenshot(page, `${window.name}-pack`);
      if (window.name === "desk") {
        assert.ok(Math.max(...await headingOffsets(page)) <= 1.5, `${await headingOffsets(page)}`);
        // The list reaches down to the window's bottom edge.
        const bottom = await page.$eval("#entries-frame", (frame) => frame.getBoundingClientRect().bottom);
        assert.ok(bottom >= window.height - 40, `the list ends at ${bottom} of ${window.height}`);
      }
      assert.equal(await settle(page, () => pressInList(page, "#entries tbody tr:nth-child(3) button.show")), "picture",
                   await text(page, "#message"));
      assert.deepEqual(await controlsOutside(page), []);
      // The picture is in view once it opens.
      const box = await page.$eval("#canvas", (canvas) => canvas.getBoundingClientRect().toJSON());
      assert.ok(box.top >= 0 && box.bottom <= window.height + 1, JSON.stringify(box));
      await screenshot(page, `${window.name}-picture`);
      assert.equal(await settle(page, () => page.click("#files button:nth-child(2)")), "picture");
      assert.deepEqual(await controlsOutside(page), []);
      // A picture opened by itself shows no pack beside it.
      assert.equal(await page.$eval("#pack", (pack) => pack.getClientRects().length), 0);
      await screenshot(page, `${window.name}-large-picture`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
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
      for (const key of c.press ?? []) {
        if (key in { name: 1, size: 1, position: 1 }) await page.click(`#entries th[data-sort=${key}] button`);
      }
      if (c.filter) await page.type("#filter", c.filter);
      const names = await page.$$eval("#entries tbody tr:not([hidden]) .entry-name",
                                       (names) => names.map((name) => name.textContent));
      assert.deepEqual(names, c.names);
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
  // gives; refused: no folder takes the name, so tessel extract writes the
  // entry under a spare name too, warning of the same rule.
  const cases = [
    { name: "NOEXT", savedAs: "NOEXT" },
    { name: "README.TXT", savedAs: "README.TXT" },
    { name: "#1.DAT", savedAs: "#1.DAT" },
    { name: ".", savedAs: "ENTRY~3", rule: "made of dots and spaces alone", refused: true },
    { name: "..", savedAs: "ENTRY~4", rule: "made of dots and spaces alone", refused: true },
    { name: "_", savedAs: "_~2", rule: "underscores or dashes" },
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
        // tessel extract keeps the entry under a spare name, for the rule
        // the page names.
        const folder = scratchFolder();
        const result = await tessel("extract", pack, c.name, "-o", folder);
        const written = fs.readdirSync(folder);
        fs.rmSync(folder, { recursive: true, force: true });
        assert.equal(result.code, 0, result.stderr.toString());
        assert.equal(written.length, 1, `tessel extract wrote ${written}`);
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
    it(`${width} px wide: a table of named cells and buttons, a described picture, keyboard`, async () => {
      const { page, problems } = await openPage();
      await page.setViewport({ width, height: 800 });
      assert.equal(await chooseFiles(page, [path.join(places.samples, "SAMPLES1.PAK")]), "pack");
      const tree = [...nodes(await page.accessibility.snapshot({ interestingOnly: false }))];
      const named = (role) => tree.filter((node) => node.role === role).map((node) => node.name);
      assert.equal(named("table").length, 1);
      assert.deepEqual(named("columnheader"), ["Name", "Size", "Position", "Method", "Actions"]);
      assert.equal(named("row").length, 5);
      assert.equal(tree.filter((node) => node.role === "cell" || node.role === "gridcell").length, 20);
      const names = ["checker.kzx", "foo3x5.kzx", "palette.kzx", "chelsea.kzx"];
      assert.deepEqual(named("button").filter((name) => /^(Show|Download) /.test(name)),
                       names.flatMap((name) => [`Show ${name}`, `Download ${name}`]));
      for (const heading of tree.filter((node) => node.role === "heading")) assert.notEqual(heading.name, "");

      // Tab enters the list at its first row; the arrow keys, Home, End and
      // the page keys move through it; Enter shows the entry and puts focus
      // on it.
      const focused = () => page.evaluate(() => document.activeElement.closest("tr")?.querySelector(".entry-name")
        ?.textContent ?? document.activeElement.id);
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
      const pressed = await page.$$eval(".zoom button", (buttons) =>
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
      const listed = await tessel("list", file);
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
