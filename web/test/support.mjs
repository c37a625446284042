// What the page test needs around the browser: where things are, a static
// server on 127.0.0.1, the native tessel for expected results, BMP files
// read and written as RGBA, and Chromium driven through puppeteer-core.
import { execFile } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

// Every location can be given in the environment; the defaults are those of
// scripts/test-all.sh.
export const places = {
  page: process.env.TESSEL_WEB_DIR ?? path.join(repo, "dist/web"),
  tessel: process.env.TESSEL ?? path.join(repo, "build/native/tools/tessel/tessel"),
  plugins: process.env.TESSEL_PLUGINS ?? path.join(repo, "build/native/plugins"),
  samples: process.env.TESSEL_SAMPLES ?? path.join(repo, "samples"),
  artefacts: process.env.TESSEL_WEB_ARTEFACTS ?? path.join(repo, "build/web-test"),
  chromium: process.env.CHROMIUM ?? "/usr/bin/chromium",
};

const run = promisify(execFile);

// tessel with the native plug-ins: {code, stdout (a Buffer), stderr}.
export async function tessel(...args) {
  try {
    const { stdout, stderr } = await run(places.tessel, ["--plugins", places.plugins, ...args], {
      encoding: "buffer",
      maxBuffer: 1 << 30,
    });
    return { code: 0, stdout, stderr: stderr.toString() };
  } catch (error) {
    if (typeof error.code !== "number") throw error;
    return { code: error.code, stdout: error.stdout, stderr: error.stderr.toString() };
  }
}

// A fresh folder for one run's files.
export function scratchFolder() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "tessel-web-test-"));
}

// The colour of a BMP's pixels as RGBA rows, top row first: the blocks a
// plug-in hands over, as `tessel convert --format bmp` stores them (8 bits,
// bottom-up rows, a colour table of blue, green, red, unused).
export function bmpToRgba(bytes) {
  const pixelsAt = bytes.readUInt32LE(10);
  const infoSize = bytes.readUInt32LE(14);
  const width = bytes.readInt32LE(18);
  const height = bytes.readInt32LE(22);
  if (bytes.readUInt16LE(28) !== 8 || height <= 0) throw new Error("not an 8-bit bottom-up BMP");
  const table = 14 + infoSize;
  const stride = (width + 3) & ~3;
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    const row = pixelsAt + (height - 1 - y) * stride;
    for (let x = 0; x < width; x++) {
      const entry = table + 4 * bytes[row + x];
      const at = 4 * (y * width + x);
      rgba[at] = bytes[entry + 2];
      rgba[at + 1] = bytes[entry + 1];
      rgba[at + 2] = bytes[entry];
      rgba[at + 3] = 255;
    }
  }
  return { width, height, rgba };
}

// An 8-bit BMP of width x height whose index at (x, y) is indexAt(x, y), with
// a palette of 256 colours: the input tessel encode makes a KZX picture of.
export function makeBmp(width, height, indexAt) {
  const stride = (width + 3) & ~3;
  const header = Buffer.alloc(14 + 40 + 1024);
  header.write("BM", 0, "latin1");
  header.writeUInt32LE(header.length + stride * height, 2);
  header.writeUInt32LE(header.length, 10);
  header.writeUInt32LE(40, 14);
  header.writeInt32LE(width, 18);
  header.writeInt32LE(height, 22);
  header.writeUInt16LE(1, 26);
  header.writeUInt16LE(8, 28);
  header.writeUInt32LE(stride * height, 34);
  for (let i = 0; i < 256; i++) {
    header[54 + 4 * i] = i;
    header[55 + 4 * i] = (i * 5) & 255;
    header[56 + 4 * i] = 255 - i;
  }
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const row = (height - 1 - y) * stride;
    for (let x = 0; x < width; x++) rows[row + x] = indexAt(x, y);
  }
  return Buffer.concat([header, rows]);
}

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm",
  ".webmanifest": "application/manifest+json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

// Serves the folder's files on 127.0.0.1, on a port of the system's choice.
export async function startServer(folder) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    const file = path.join(folder, name === "/" ? "index.html" : name);
    if (request.method !== "GET" || !file.startsWith(folder + path.sep) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      "Content-Type": contentTypes[path.extname(file)] ?? "application/octet-stream",
      "Cache-Control": "no-store",
    });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

// Debian's Chromium, headless, with a new empty profile (the caller removes
// it once the browser is closed). The flags keep it off the network: on this
// machine its background connections are refused.
export async function launchChromium() {
  const profile = scratchFolder();
  const browser = await puppeteer.launch({
    executablePath: places.chromium,
    headless: true,
    userDataDir: profile,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return { browser, profile };
}

// Files the browser downloads go into folder; downloads() waits for the
// next one an action starts and gives its suggested name and bytes.
export async function catchDownloads(browser, folder) {
  const session = await browser.target().createCDPSession();
  await session.send("Browser.setDownloadBehavior", {
    behavior: "allowAndName",
    downloadPath: folder,
    eventsEnabled: true,
  });
  return async function download(action) {
    let name = null;
    const done = new Promise((resolve, reject) => {
      const begin = (event) => {
        name = event.suggestedFilename;
      };
      const progress = (event) => {
        if (event.state === "inProgress") return;
        session.off("Browser.downloadWillBegin", begin);
        session.off("Browser.downloadProgress", progress);
        if (event.state === "completed") resolve(event.guid);
        else reject(new Error(`download ${event.state}`));
      };
      session.on("Browser.downloadWillBegin", begin);
      session.on("Browser.downloadProgress", progress);
    });
    await action();
    const guid = await done;
    const file = path.join(folder, guid);
    return { name, bytes: fs.readFileSync(file), file };
  };
}

// A pack of the first catalogue layout holding entries [{name, bytes}]: a
// record count, 16-byte records (an 11-byte name field, space-padded 8+3
// with the dot left out, a zero, the data's offset) and a closing record,
// then the data. Made here, not by tessel pack, so that entries can have
// names no file can have, such as "." and "..". Recognition needs at least
// three entries, the first three not empty.
export function makePack(entries) {
  const count = entries.length + 1;
  const catalogue = Buffer.alloc(2 + 16 * count, 0x20);
  catalogue.writeUInt16LE(count, 0);
  let offset = catalogue.length;
  const records = [...entries, { name: "", bytes: null }];
  records.forEach((entry, i) => {
    const at = 2 + 16 * i;
    const dot = entry.name.lastIndexOf(".");
    const split = dot > 0 && dot < entry.name.length - 1;
    catalogue.write((split ? entry.name.slice(0, dot) : entry.name).padEnd(8), at, "latin1");
    catalogue.write(split ? entry.name.slice(dot + 1).padEnd(3) : "   ", at + 8, "latin1");
    catalogue[at + 11] = 0;
    catalogue.writeInt32LE(offset, at + 12);
    offset += entry.bytes?.length ?? 0;
  });
  return Buffer.concat([catalogue, ...entries.map((entry) => entry.bytes)]);
}
