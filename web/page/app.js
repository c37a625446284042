// The page: opens the files a user drops or chooses (or the system hands the
// installed page), asks the worker (worker.js) what they are, and shows a
// picture in the viewer, a pack as thumbnails or as a table of its entries,
// or a message naming the file and what is wrong. Everything about the
// formats happens in the worker's WebAssembly module; this file only shows
// results. Nothing is sent anywhere.
"use strict";

const $ = (id) => document.getElementById(id);

// ?max-pixels=N raises (or with 0 lifts) the limit on a picture's pixels; the
// module's own default, tessel's, applies otherwise.
const maxPixels = (() => {
  const text = new URLSearchParams(location.search).get("max-pixels");
  const value = text === null ? NaN : Number(text);
  return Number.isSafeInteger(value) && value >= 0 ? value : null;
})();

let nextRequestId = 1;

// A worker and the requests it has not answered yet. A request to show
// something supersedes the one before it: a busy worker is ended and a new
// one started, and the requests that were only waiting are asked again.
// The viewer and the thumbnails have a worker each, so that a picture asked
// for never waits behind a screenful of thumbnails.
class DecoderWorker {
  constructor() {
    this.worker = null;
    this.requests = new Map();  // id -> {message, resolve, shows, onProgress}
  }

  start() {
    const worker = new Worker("worker.js");
    worker.onmessage = (event) => {
      const answer = event.data;
      const request = this.requests.get(answer.id);
      if (!request) return;
      if (answer.type === "progress") {
        request.onProgress?.(answer.fraction);
        return;
      }
      this.requests.delete(answer.id);
      request.resolve(answer);
      if (answer.restart) this.restart();
    };
    worker.onerror = (event) => {
      event.preventDefault();
      const text = `the page's worker stopped (${event.message || "it could not be loaded"})`;
      for (const request of this.requests.values()) request.resolve({ type: "error", message: text });
      this.requests.clear();
      worker.terminate();
      if (this.worker === worker) this.worker = null;
    };
    this.worker = worker;
  }

  // Starts a worker when there is none, and gives it the requests still
  // waiting. An error answer when the browser refuses a worker (it does to
  // pages opened from a file: address), else null.
  ensure() {
    if (this.worker) return null;
    try {
      this.start();
    } catch (error) {
      this.worker = null;
      return {
        type: "error",
        message: `the page's worker cannot start here (${error.message}); open the page through a web server`,
      };
    }
    for (const request of this.requests.values()) this.worker.postMessage(request.message);
    return null;
  }

  // Ends the worker; the requests still waiting go to the next one.
  restart() {
    this.worker?.terminate();
    this.worker = null;
    if (this.requests.size > 0) this.ensure();
  }

  // Sends a request; answers with the worker's answer, or {type: "abandoned"}
  // when a later request to show something took its place.
  ask(message, { shows = false, onProgress = null } = {}) {
    if (shows && [...this.requests.values()].some((request) => request.shows)) {
      for (const [id, request] of this.requests) {
        if (request.shows) {
          this.requests.delete(id);
          request.resolve({ type: "abandoned" });
        }
      }
      this.restart();
    }
    const refused = this.ensure();
    if (refused) return Promise.resolve(refused);
    const id = nextRequestId++;
    return new Promise((resolve) => {
      const full = { ...message, id, maxPixels };
      this.requests.set(id, { message: full, resolve, shows, onProgress });
      this.worker.postMessage(full);
    });
  }
}

const viewerWorker = new DecoderWorker();
const thumbnailWorker = new DecoderWorker();

// What the page shows. data-state on the body says which: idle, busy,
// picture, pack or error (a pack stays shown under its entry's picture or
// message).
function setState(state) {
  document.body.dataset.state = state;
}

// Below this width a pack's entry opens over the list, filling the window,
// rather than beside it.
const wideLayout = matchMedia("(min-width: 70rem)");

// Stepping to the next picture leaves the one shown in place while the next
// decodes, unless that takes long enough to need saying.
const BusyDelay = 250;  // milliseconds
let busyTimer = 0;

function showBusy(text, { stepping = false } = {}) {
  clearTimeout(busyTimer);
  if (stepping && !$("picture").hidden) {
    busyTimer = setTimeout(() => showBusy(text), BusyDelay);
    return;
  }
  $("message").hidden = true;
  $("picture").hidden = true;
  $("progress-label").textContent = text;
  $("progress").removeAttribute("value");  // indeterminate until the decoder reports
  $("progress-panel").hidden = false;
  setState("busy");
}

// A listener of the decoder's progress on what is named.
function progressOf(name) {
  return (fraction) => {
    $("progress-label").textContent = `Decoding ${name}…`;
    $("progress").value = fraction;
  };
}

// A message from the worker, split into its reason in plain words and the
// code that a report needs: the format library's name of the reason after
// the words ("... (KZXPAK_PAK_NO_ENTRIES)"), or a result code before them
// ("ResultBadData (3): ..."). Messages of the page's own have no code.
function splitReason(message) {
  const after = /^(.+) \((KZXPAK_\w+)\)$/s.exec(message);
  if (after) return { reason: after[1], code: after[2] };
  const before = /^(Result\w+ \(-?\d+\)): (.+)$/s.exec(message);
  if (before) return { reason: before[2], code: before[1] };
  return { reason: message, code: "" };
}

// title names what the message is about; message says what is wrong.
function showMessage(title, message) {
  clearTimeout(busyTimer);
  const { reason, code } = splitReason(message);
  $("progress-panel").hidden = true;
  $("picture").hidden = true;
  $("message-reason").textContent = `${title}: ${reason}`;
  $("message-code").textContent = code;
  $("message-code-line").hidden = code === "";
  $("message").hidden = false;
  setState("error");
}

// Numbers as the page writes them ("25,942"). One formatter for all: making
// one for each number costs more than the rest of a row.
const numberFormat = new Intl.NumberFormat("en");
const count = (number) => numberFormat.format(number);
const bytes = (number) => (number === 1 ? "1 byte" : `${count(number)} bytes`);

// A size as people read it: "904 bytes", "2.5 KB", "25 KB", "20 MB". Three figures
// at most, in units of 1,024 as file managers count them.
function readableSize(number) {
  if (number < 1024) return bytes(number);
  let value = number;
  let unit = 0;
  const units = ["KB", "MB", "GB", "TB"];
  do {
    value /= 1024;
    unit++;
  } while (value >= 1000 && unit < units.length);
  const shown = value < 9.95 ? value.toFixed(1) : String(Math.round(value));
  return `${shown} ${units[unit - 1]}`;
}

// The viewer's zoom: Fit, or a scale of its own. Every picture starts at
// Fit. shownScale is the scale the picture is drawn at now.
const zoom = { fit: true, scale: 1, shownScale: 1 };
const zoomSteps = [0.05, 0.1, 0.125, 0.2, 0.25, 0.33, 0.5, 0.67, 0.75, 1, 1.25, 1.5, 2, 3, 4, 6, 8, 12, 16, 24, 32];
const MinZoom = 0.01;
const MaxZoom = 64;
let pngName = "";

// The picture halved and halved again, each an even blend of four pixels:
// what shrinking starts from, kept while the picture is shown so that
// zooming redraws only the last step.
let halvings = [];

// Fit shrinks a large picture smoothly; at 1:1 and when enlarging a small
// picture every pixel stays a sharp square, as the file has it. A browser
// shrinking a canvas by a large factor samples it and aliases, so a shrunk
// picture is drawn into a canvas of its own from the nearest halving,
// blending only the last step. #canvas keeps the picture's own pixels, for
// enlarging and for saving.
function applyZoom() {
  const canvas = $("canvas");
  if (canvas.width === 0 || canvas.height === 0 || $("picture").hidden) return;
  const frame = $("canvas-frame");
  $("zoom-fit").setAttribute("aria-pressed", String(zoom.fit));
  $("zoom-actual").setAttribute("aria-pressed", String(!zoom.fit && zoom.scale === 1));
  frame.classList.toggle("zoomed", !zoom.fit);
  let scale = zoom.scale;
  if (zoom.fit) {
    const room = { width: Math.max(1, frame.clientWidth), height: Math.max(1, frame.clientHeight) };
    scale = Math.min(room.width / canvas.width, room.height / canvas.height);
  }
  zoom.shownScale = scale;
  $("zoom-level").textContent = scale < 0.005 ? "<1%" : `${Math.round(scale * 100)}%`;
  $("zoom-out").disabled = scale <= MinZoom;
  $("zoom-in").disabled = scale >= MaxZoom;
  const width = canvas.width * scale;
  const height = canvas.height * scale;
  const screenScale = scale * (window.devicePixelRatio || 1);
  const shrunk = $("canvas-shrunk");
  const shrinking = screenScale < 1;
  if (shrinking) {
    drawShrunk(canvas, shrunk, Math.max(1, Math.round(canvas.width * screenScale)),
               Math.max(1, Math.round(canvas.height * screenScale)));
  } else {
    shrunk.width = shrunk.height = 0;
  }
  const shown = shrinking ? shrunk : canvas;
  const focused = document.activeElement === canvas || document.activeElement === shrunk;
  canvas.hidden = shrinking;
  shrunk.hidden = !shrinking;
  shown.style.width = `${width}px`;
  shown.style.height = `${height}px`;
  canvas.style.imageRendering = scale < 1 ? "auto" : "pixelated";
  if (focused) shown.focus({ preventScroll: true });
}

function drawShrunk(source, target, width, height) {
  let from = source;
  for (const half of halvings) {
    if (half.width < width || half.height < height) break;
    from = half;
  }
  while (from.width >= 2 * width && from.height >= 2 * height) {
    const half = new OffscreenCanvas(Math.ceil(from.width / 2), Math.ceil(from.height / 2));
    const context = half.getContext("2d");
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = "low";  // exactly half: plain bilinear is the box average
    context.drawImage(from, 0, 0, half.width, half.height);
    halvings.push(half);
    from = half;
  }
  target.width = width;
  target.height = height;
  const context = target.getContext("2d");
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  context.drawImage(from, 0, 0, width, height);
}

// Zoom is laid out again once a burst of resizing settles into a frame.
let zoomFrame = 0;
function applyZoomSoon() {
  cancelAnimationFrame(zoomFrame);
  zoomFrame = requestAnimationFrame(applyZoom);
}

// The picture shown, as it is in view: its own canvas, or its shrunk copy.
function shownCanvas() {
  return $("canvas").hidden ? $("canvas-shrunk") : $("canvas");
}

// Zooms to scale, keeping the point of the picture under anchor ({x, y} in
// the window; the frame's middle when none) where it is.
function zoomTo(scale, anchor = null) {
  const frame = $("canvas-frame");
  if ($("picture").hidden || $("canvas").width === 0) return;
  const frameBox = frame.getBoundingClientRect();
  const at = anchor ?? { x: frameBox.left + frame.clientWidth / 2, y: frameBox.top + frame.clientHeight / 2 };
  const before = shownCanvas().getBoundingClientRect();
  const point = { x: (at.x - before.left) / zoom.shownScale, y: (at.y - before.top) / zoom.shownScale };
  zoom.fit = false;
  zoom.scale = Math.min(MaxZoom, Math.max(MinZoom, scale));
  applyZoom();
  const after = shownCanvas().getBoundingClientRect();
  frame.scrollLeft += after.left + point.x * zoom.shownScale - at.x;
  frame.scrollTop += after.top + point.y * zoom.shownScale - at.y;
}

function zoomStep(direction) {
  const now = zoom.shownScale;
  const step = direction > 0 ? zoomSteps.find((value) => value > now * 1.01)
                             : zoomSteps.findLast((value) => value < now * 0.99);
  zoomTo(step ?? (direction > 0 ? MaxZoom : MinZoom));
}

function zoomToFit() {
  zoom.fit = true;
  applyZoom();
}

// title names the picture; its PNG is saved under fileName's base name.
function showPicture(title, fileName, answer) {
  clearTimeout(busyTimer);
  const { width, height, facts } = answer;
  const canvas = $("canvas");
  canvas.width = width;
  canvas.height = height;
  halvings = [];
  try {
    const context = canvas.getContext("2d");
    if (!context || canvas.width !== width || canvas.height !== height) throw new RangeError("no canvas");
    context.putImageData(new ImageData(new Uint8ClampedArray(answer.rgba), width, height), 0, 0);
  } catch {
    canvas.width = canvas.height = 0;
    showMessage(title, `${width} × ${height} pixels is more than this browser can show on a canvas`);
    return;
  }
  pngName = `${fileName.replace(/\.[^.]*$/, "") || "picture"}.png`;
  $("picture-title").textContent = title;
  const size = `${count(width)} × ${count(height)} pixels`;
  canvas.setAttribute("aria-label", `${title}, ${size}`);
  $("canvas-shrunk").setAttribute("aria-label", `${title}, ${size}`);
  const colours = facts.colours === 1 ? "1 palette colour" : `${count(facts.colours)} palette colours`;
  $("picture-facts").textContent = `${size} · ${facts.encoding} encoding · ${colours}`;
  $("progress-panel").hidden = true;
  $("message").hidden = true;
  $("picture").hidden = false;
  setState("picture");
  zoom.fit = true;
  $("canvas-frame").scrollTo(0, 0);
  applyZoom();
  updateSteps();
  shownCanvas().focus({ preventScroll: true });
}

// Offers the blob to the browser to save as name. The blob should be of the
// generic binary type: for a type of text the browser adds an extension.
function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function savePng() {
  const name = pngName;
  $("canvas").toBlob((blob) => {
    if (blob) download(blob, name);
    else showMessage(name, "the picture could not be made into a PNG");
  }, "image/png");
}

// The names that tessel extract refuses to write, with its words for the
// rule each breaks, and those a browser would not save as they are (it
// saves them as "download" or drops their leading and trailing dots).
const deviceNames = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9]|CONIN\$|CONOUT\$) *(\.|$)/i;
const nameRules = [
  { test: (name) => name === "", rule: "it is empty" },
  { test: (name) => /[\x00-\x1f]/.test(name), rule: "it holds a control character" },
  { test: (name) => /[\\/:]/.test(name),
    rule: "it holds a backslash, a slash or a colon, which would lead out of the directory" },
  { test: (name) => /^[. ]+$/.test(name),
    rule: "it is made of dots and spaces alone, which name a directory, not a file" },
  { test: (name) => /[<>"|?*\x7f]/.test(name), rule: "it holds a character that Windows refuses in a name" },
  { test: (name) => deviceNames.test(name),
    rule: "it is a device name (such as CON, NUL or COM1), which Windows opens as a device in any directory" },
  { test: (name) => /^[_~-]+$/.test(name), rule: "browsers save a name of only underscores or dashes as \"download\"" },
  { test: (name) => /^[. ]|[. ]$/.test(name), rule: "browsers drop dots and spaces at either end of a name" },
];

// The name an entry downloads under: its own, or, where that cannot be a
// file name, a spare one made as tessel extract makes them for an entry
// whose name is taken ("NAME~2.EXT", the first number that names no entry
// of the pack), from what is left of the name once the characters that
// cannot be in one are replaced by "_". taken: every entry's name, in upper
// case. {name, rule}: rule is null when the name is the entry's own.
function downloadName(name, taken) {
  const broken = nameRules.find((candidate) => candidate.test(name));
  if (!broken) return { name, rule: null };
  const cleaned = name.replace(/[\x00-\x1f\x7f\\/:<>"|?*]/g, "_").replace(/^[. ]+|[. ]+$/g, "");
  const dot = cleaned.lastIndexOf(".");
  let stem = dot > 0 ? cleaned.slice(0, dot) : cleaned;
  const extension = dot > 0 ? cleaned.slice(dot) : "";
  if (/^[_~ -]*$/.test(stem)) stem = "ENTRY";
  for (let n = 2; ; n++) {
    const candidate = `${stem}~${n}${extension}`;
    if (!taken.has(candidate.toUpperCase())) return { name: candidate, rule: broken.rule };
  }
}

// The pack shown: its file, its entries in catalogue order (each with the
// name it downloads under, its tile and, once the list was shown, its row),
// how they are sorted and filtered, and the entry the viewer shows.
let shownPack = null;

// What the viewer shows or is opening: {opened} for a file of its own,
// {opened, entry} for a pack's entry; null for nothing.
let showing = null;

// Names sort as a listing of files does: letter case aside, then by it.
const nameOrder = (a, b) => {
  const [upperA, upperB] = [a.toUpperCase(), b.toUpperCase()];
  if (upperA !== upperB) return upperA < upperB ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
};
const sortOrders = {
  name: (a, b) => nameOrder(a.name, b.name),
  size: (a, b) => a.size - b.size,
  position: (a, b) => a.position - b.position,
};

function button(label, text, className, action) {
  const element = document.createElement("button");
  element.type = "button";
  element.className = className;
  element.textContent = text;
  element.setAttribute("aria-label", label);
  element.addEventListener("click", action);
  return element;
}

function cell(className, ...content) {
  const element = document.createElement("td");
  element.setAttribute("role", "cell");
  element.className = className;
  element.append(...content);
  return element;
}

function downloadLabel(entry) {
  return entry.download.rule ? `Download ${entry.name} as ${entry.download.name}` : `Download ${entry.name}`;
}

function sizeCell(className, entry) {
  const size = document.createElement("span");
  size.className = className;
  size.textContent = readableSize(entry.size);
  size.title = bytes(entry.size);
  return size;
}

// Show for a picture (not for an entry not known to be one yet), and
// Download.
function rowActions(opened, entry) {
  const actions = cell("actions");
  if (entry.picture) {
    actions.append(button(`Show ${entry.name}`, "Show", "show", () => openEntry(opened, entry)));
  }
  actions.append(button(downloadLabel(entry), "Download", "download", () => downloadEntry(opened, entry)));
  return actions;
}

function entryRow(opened, entry) {
  const row = document.createElement("tr");
  row.setAttribute("role", "row");
  row.tabIndex = -1;
  const name = document.createElement("span");
  name.className = "entry-name";
  name.textContent = entry.name;
  const nameCell = cell("name", name);
  if (entry.download.rule) {
    const note = document.createElement("span");
    note.className = "renamed";
    note.textContent = `downloads as ${entry.download.name}`;
    nameCell.append(note);
  }
  row.append(nameCell, cell("number size", sizeCell("size-text", entry)),
             cell("number position", count(entry.position)), cell("method", entry.method), rowActions(opened, entry));
  row.addEventListener("focus", () => setCurrentRow(row));
  row.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && event.target === row) {
      event.preventDefault();
      openEntry(opened, entry);
    }
  });
  return row;
}

// An entry as a tile of the thumbnail grid: a picture shows when pressed,
// anything else downloads. The thumbnail itself comes later, as the tile
// scrolls into view.
// An entry not known yet to be a picture or not is taken for one until the
// worker says (a thumbnail asked for says too). Tiles are copies of one,
// and the grid listens for them all: a pack of thousands opens at once.
const tileModel = (() => {
  const item = document.createElement("li");
  item.innerHTML = '<button type="button" class="tile" tabindex="-1"><span class="thumb"></span>' +
                   '<span class="tile-name"></span><span class="tile-size"></span></button>';
  return item;
})();

function entryTile(entry) {
  const item = tileModel.cloneNode(true);
  const [, name, size] = item.firstChild.children;
  name.textContent = entry.name;
  size.textContent = readableSize(entry.size);
  size.title = bytes(entry.size);
  item.entry = entry;
  showTileKind(item);
  return item;
}

function pressTile(event) {
  const item = event.target.closest("li");
  if (!item?.entry || !shownPack) return;
  const { entry } = item;
  if (entry.picture !== false) openEntry(shownPack.opened, entry);
  else downloadEntry(shownPack.opened, entry);
}

function showTileKind(item) {
  const { entry } = item;
  const tile = item.firstChild;
  const picture = entry.picture !== false;
  tile.setAttribute("aria-label", picture ? `Show ${entry.name}` : downloadLabel(entry));
  if (picture) return;
  tile.className = "tile other";
  tile.firstChild.replaceChildren(fileIcon(entry.name));
}

// What the worker found an entry to be, once it knows.
function setPicture(entry, picture) {
  if (entry.picture === picture) return;
  entry.picture = picture;
  showTileKind(entry.tile);
  if (entry.row) entry.row.cells[4].replaceWith(rowActions(shownPack.opened, entry));
  if (showing?.entry) updateSteps();
}

// A plain sheet with the name's extension on it, for what is no picture.
function fileIcon(name) {
  const icon = document.createElement("span");
  icon.className = "file-icon";
  icon.setAttribute("aria-hidden", "true");
  const dot = name.lastIndexOf(".");
  icon.textContent = dot > 0 && name.length - dot <= 5 ? name.slice(dot + 1).toUpperCase() : "";
  return icon;
}

// One row and one tile at a time are in the page's tab order: Tab enters
// the list or the grid there, and the arrow keys move from it.
function setCurrentRow(row) {
  if (shownPack.current) shownPack.current.tabIndex = -1;
  row.tabIndex = 0;
  shownPack.current = row;
}

function setCurrentTile(item) {
  if (shownPack.currentTile) shownPack.currentTile.firstChild.tabIndex = -1;
  item.firstChild.tabIndex = 0;
  shownPack.currentTile = item;
}

function moveInList(event) {
  const rows = [...$("entries").tBodies[0].rows].filter((row) => !row.hidden && row !== shownPack.emptyRow);
  const row = event.target.closest("tr");
  const at = rows.indexOf(row);
  if (at < 0 || rows.length === 0) return;
  // A page is what the list shows at once: its own pane, or the window.
  const shown = Math.min($("entries-frame").clientHeight, window.innerHeight);
  const page = Math.max(1, Math.floor(shown / row.offsetHeight) - 1);
  const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: rows.length - 1,
               PageDown: at + page, PageUp: at - page }[event.key];
  if (to === undefined) return;
  event.preventDefault();
  const target = rows[Math.max(0, Math.min(rows.length - 1, to))];
  setCurrentRow(target);
  target.focus();
}

// The grid's arrow keys move by a tile across and by a row of tiles down.
function moveInGrid(event) {
  const item = event.target.closest("li");
  if (!item || event.altKey || event.ctrlKey || event.metaKey) return;
  const items = shownPack.shownTiles;
  const at = items.indexOf(item);
  const columns = Math.max(1, getComputedStyle($("thumbs")).gridTemplateColumns.split(" ").length);
  const shown = Math.max(1, Math.floor($("thumbs-frame").clientHeight / item.offsetHeight)) * columns;
  const to = { ArrowRight: at + 1, ArrowLeft: at - 1, ArrowDown: at + columns, ArrowUp: at - columns,
               Home: 0, End: items.length - 1, PageDown: at + shown, PageUp: at - shown }[event.key];
  if (at < 0 || to === undefined) return;
  event.preventDefault();
  const target = items[Math.max(0, Math.min(items.length - 1, to))];
  setCurrentTile(target);
  target.firstChild.focus();
}

// Puts the tiles, and the rows once there are any, in the order chosen,
// then filters them. Sorting moves them; filtering only hides them, which
// costs the browser far less.
function sortEntries() {
  const { entries, sort, descending, emptyRow } = shownPack;
  const order = sortOrders[sort];
  shownPack.sorted = [...entries].sort((a, b) => (descending ? -1 : 1) * (order(a, b) || a.position - b.position));
  $("thumbs").replaceChildren(...shownPack.sorted.map((entry) => entry.tile));
  if (shownPack.rowsMade) {
    $("entries").tBodies[0].replaceChildren(...shownPack.sorted.map((entry) => entry.row), emptyRow);
  }
  for (const header of $("entries").tHead.querySelectorAll("th[data-sort]")) {
    header.setAttribute("aria-sort", header.dataset.sort !== sort ? "none" : descending ? "descending" : "ascending");
  }
  filterEntries();
}

// Hides the entries whose names do not hold the filter's text; the first
// left becomes the one Tab enters.
function filterEntries() {
  const { entries, sorted, emptyRow, rowsMade } = shownPack;
  const typed = $("filter").value.trim();
  const wanted = typed.toLowerCase();
  let first = null;
  let shown = 0;
  for (const entry of sorted) {
    const hidden = !entry.name.toLowerCase().includes(wanted);
    entry.tile.hidden = hidden;
    if (rowsMade) entry.row.hidden = hidden;
    if (!hidden) {
      shown++;
      first ??= entry;
    }
  }
  shownPack.shownTiles = sorted.filter((entry) => !entry.tile.hidden).map((entry) => entry.tile);
  updateThumbnailsSoon();
  const none = `No entry's name contains “${typed}”.`;
  emptyRow.hidden = shown > 0 || entries.length === 0;
  emptyRow.cells[0].textContent = none;
  $("thumbs-empty").hidden = emptyRow.hidden;
  $("thumbs-empty").textContent = none;
  const all = entries.length === 1 ? "1 entry" : `${count(entries.length)} entries`;
  $("filter-count").textContent = wanted === "" ? all : `${count(shown)} of ${all}`;
  if (first) {
    if (rowsMade) setCurrentRow(first.row);
    setCurrentTile(first.tile);
  }
  if (showing?.entry) updateSteps();
}

// The row that says the filter leaves nothing.
function emptyListRow() {
  const row = document.createElement("tr");
  row.setAttribute("role", "row");
  row.className = "empty";
  const only = cell("none");
  only.colSpan = 5;
  row.append(only);
  return row;
}

// The table's rows are made the first time the list is shown: a pack opens
// as thumbnails, and thousands of rows would delay them.
function makeRows() {
  if (shownPack.rowsMade) return;
  for (const entry of shownPack.entries) entry.row = entryRow(shownPack.opened, entry);
  shownPack.rowsMade = true;
  sortEntries();
  markShownEntry();
}

// Thumbnails or the list; details: the list's technical columns.
const packView = { list: false, details: false };

function applyPackView() {
  if (packView.list && shownPack) makeRows();
  $("view-grid").setAttribute("aria-pressed", String(!packView.list));
  $("view-list").setAttribute("aria-pressed", String(packView.list));
  $("thumbs-frame").hidden = packView.list;
  $("entries-frame").hidden = !packView.list;
  $("details").closest("label").hidden = !packView.list;
  $("details").checked = packView.details;
  $("entries").classList.toggle("details", packView.details);
  $("drop-zone").classList.toggle("details", packView.list && packView.details);
  updateThumbnailsSoon();
}

function showPack(opened, entries) {
  clearTimeout(busyTimer);
  const taken = new Set(entries.map((entry) => entry.name.toUpperCase()));
  const listed = entries.map((entry) => {
    const download = downloadName(entry.name, taken);
    if (download.rule) taken.add(download.name.toUpperCase());
    return { ...entry, download, tile: null, row: null };
  });
  stopThumbnails();
  shownPack = { opened, entries: listed, sort: "position", descending: false, rowsMade: false, shownTiles: [],
                unmarked: listed.filter((entry) => entry.picture === null),
                emptyRow: emptyListRow(), sorted: [], current: null, currentTile: null };
  for (const entry of listed) entry.tile = entryTile(entry);
  $("pack-title").textContent = opened.file.name;
  $("filter").value = "";
  $("notice").hidden = true;
  $("entries").tBodies[0].replaceChildren();
  $("thumbs-frame").scrollTo(0, 0);
  $("progress-panel").hidden = true;
  $("message").hidden = true;
  $("picture").hidden = true;
  $("pack").hidden = false;
  $("drop-zone").classList.add("with-pack");
  applyPackView();
  sortEntries();
  startThumbnails();
  if (entries.length === 0) showMessage(opened.file.name, "the pack holds no entries");
  else setState("pack");
}

function hidePack() {
  stopThumbnails();
  closeViewer({ fromHistory: false });
  shownPack = null;
  $("pack").hidden = true;
  $("thumbs").replaceChildren();
  $("entries").tBodies[0].replaceChildren();
  $("drop-zone").classList.remove("with-pack");
}

function sortBy(key) {
  if (!shownPack) return;
  shownPack.descending = shownPack.sort === key && !shownPack.descending;
  shownPack.sort = key;
  sortEntries();
}

// Thumbnails: asked of their own worker for the tiles in view and half a
// screen below, a few at a time, so that those in view come first and a
// tile scrolled past before its turn costs nothing. Tiles more than a few
// screens away let their thumbnails go: memory stays that of a few
// screens, whatever the pack holds. While the grid scrolls on, nothing is
// asked: tiles that only fly by would take the processor from the
// scrolling. Asking resumes once the view has stayed put this long.
const ThumbnailSize = 128;  // CSS pixels, the longer side
const ThumbnailsAtOnce = 2;
const ScrollSettle = 100;  // milliseconds
const thumbnails = {
  waiting: [],      // tiles to ask for, in order
  held: new Set(),  // tiles with a thumbnail asked for or drawn
  running: 0,
  lastScroll: 0,
  quietUntil: 0,
  timer: 0,
  frame: 0,
};

function startThumbnails() {
  updateThumbnailsSoon();
}

function stopThumbnails() {
  thumbnails.waiting = [];
  thumbnails.held.clear();
  clearTimeout(thumbnails.timer);
}

// The shown tiles of the rows that lie from `from` to `to` screens below
// the top of the grid's view (0 to 1: the view). Rows are found by their
// places, which stay right whatever size the rows not yet drawn are given.
function tilesAround(from, to) {
  const frame = $("thumbs-frame");
  const items = shownPack?.shownTiles ?? [];
  if (items.length === 0 || frame.hidden || frame.clientHeight === 0) return [];
  const columns = Math.max(1, getComputedStyle($("thumbs")).gridTemplateColumns.split(" ").length);
  const rows = Math.ceil(items.length / columns);
  const rowAt = (y) => {  // the last row that starts above y
    let [low, high] = [0, rows - 1];
    while (low < high) {
      const middle = Math.ceil((low + high) / 2);
      if (items[middle * columns].offsetTop <= y) low = middle;
      else high = middle - 1;
    }
    return low;
  };
  const first = rowAt(frame.scrollTop + from * frame.clientHeight);
  const last = rowAt(frame.scrollTop + to * frame.clientHeight);
  return items.slice(first * columns, (last + 1) * columns);
}

function updateThumbnailsSoon() {
  if (thumbnails.frame) return;
  thumbnails.frame = requestAnimationFrame(() => {
    thumbnails.frame = 0;
    updateThumbnails();
  });
}

function updateThumbnails() {
  // A grid out of sight (the list shown, a window resized to nothing) keeps
  // what it has: it is where it was when it shows again.
  const frame = $("thumbs-frame");
  if (!shownPack || frame.hidden || frame.clientHeight === 0) return;
  const kept = new Set(tilesAround(-3, 4));
  for (const item of thumbnails.held) if (!kept.has(item)) dropThumbnail(item);
  thumbnails.waiting = tilesAround(0, 1.5).filter((item) => item.entry.picture !== false && !item.dataset.thumb);
  askThumbnails();
}

function askThumbnails() {
  const wait = thumbnails.quietUntil - performance.now();
  if (wait > 0) {
    clearTimeout(thumbnails.timer);
    thumbnails.timer = setTimeout(askThumbnails, wait);
    return;
  }
  while (thumbnails.running < ThumbnailsAtOnce && thumbnails.waiting.length > 0) {
    const item = thumbnails.waiting.shift();
    if (!item.dataset.thumb) askThumbnail(item);
  }
  if (thumbnails.running === 0 && shownPack?.unmarked.length > 0) markEntries();
}

// Entries not known yet to be pictures or not are asked about while the
// thumbnails in view are all there, a batch at a time, so that a thumbnail
// never waits long behind them.
const MarkBatch = 100;

async function markEntries() {
  const { opened } = shownPack;
  const batch = shownPack.unmarked.splice(0, MarkBatch);
  thumbnails.running++;
  const answer = await thumbnailWorker.ask({
    request: "mark", fileId: opened.id, file: opened.file,
    entries: batch.map(({ offset, size }) => ({ offset, size })),
  });
  thumbnails.running--;
  if (shownPack?.opened !== opened) return;
  if (answer.type === "marks") batch.forEach((entry, i) => setPicture(entry, answer.pictures[i]));
  else shownPack.unmarked.unshift(...batch.filter((entry) => entry.picture === null));
  if (answer.type === "marks") askThumbnails();
}

async function askThumbnail(item) {
  const { opened } = shownPack;
  const edge = Math.min(2 * ThumbnailSize, Math.round(ThumbnailSize * (window.devicePixelRatio || 1)));
  item.dataset.thumb = "asked";
  thumbnails.held.add(item);
  thumbnails.running++;
  const answer = await thumbnailWorker.ask({
    request: "thumbnail", fileId: opened.id, file: opened.file, position: item.entry.position, edge,
  });
  thumbnails.running--;
  if (shownPack?.opened === opened && item.dataset.thumb === "asked") drawThumbnail(item, answer);
  askThumbnails();
}

function drawThumbnail(item, answer) {
  const thumb = item.querySelector(".thumb");
  if (answer.type === "thumbnail" && answer.picture === false) {
    item.dataset.thumb = "none";
    setPicture(item.entry, false);
    return;
  }
  if (answer.type !== "thumbnail") {
    item.dataset.thumb = "failed";
    thumb.replaceChildren(fileIcon(""));
    thumb.title = answer.message ?? "";
    return;
  }
  const canvas = document.createElement("canvas");
  canvas.width = answer.width;
  canvas.height = answer.height;
  canvas.getContext("bitmaprenderer").transferFromImageBitmap(answer.bitmap);
  // A picture smaller than its tile is enlarged with sharp pixels.
  canvas.classList.toggle("enlarged", Math.max(answer.width, answer.height) < ThumbnailSize);
  thumb.replaceChildren(canvas);
  item.dataset.thumb = "drawn";
  setPicture(item.entry, true);
}

function dropThumbnail(item) {
  thumbnails.held.delete(item);
  if (!item.dataset.thumb || item.entry.picture === false) return;
  delete item.dataset.thumb;  // an answer still on its way is not drawn
  item.querySelector(".thumb").replaceChildren();
}

// title names what was opened in messages; fileName is its own name.
function showAnswer(title, fileName, answer) {
  if (answer.type === "abandoned") return;
  if (answer.type === "picture") showPicture(title, fileName, answer);
  else if (answer.type === "pack") showPack(answer.opened, answer.entries);
  else showMessage(title, answer.message);
}

// Marks the entry the viewer shows in the grid and the list, and brings
// it into view there.
function markShownEntry() {
  if (!shownPack) return;
  for (const tile of $("thumbs").querySelectorAll("[aria-current]")) tile.removeAttribute("aria-current");
  for (const row of $("entries").querySelectorAll("tr[aria-current]")) row.removeAttribute("aria-current");
  const entry = showing?.entry;
  if (!entry) return;
  entry.tile.firstChild.setAttribute("aria-current", "true");
  entry.row?.setAttribute("aria-current", "true");
  const shown = packView.list ? entry.row : entry.tile;
  if (shown && !shown.hidden && wideLayout.matches) shown.scrollIntoView({ block: "nearest" });
}

async function openEntry(opened, entry, { stepping = false } = {}) {
  const title = `${entry.name} in ${opened.file.name}`;
  showing = { opened, entry };
  markShownEntry();
  openViewer();
  showBusy(`Opening ${title}…`, { stepping });
  const answer = await viewerWorker.ask({ request: "entry", fileId: opened.id, file: opened.file, position: entry.position },
                                        { shows: true, onProgress: progressOf(title) });
  showAnswer(title, entry.name, answer);
}

async function downloadEntry(opened, entry) {
  const answer = await viewerWorker.ask({ request: "place", fileId: opened.id, file: opened.file, position: entry.position });
  if (answer.type === "place") {
    download(opened.file.slice(answer.offset, answer.offset + answer.size, "application/octet-stream"),
             entry.download.name);
    $("notice").hidden = !entry.download.rule;
    $("notice").textContent = entry.download.rule
      ? `“${entry.name}” was saved as “${entry.download.name}”: ${entry.download.rule}.` : "";
  } else if (answer.type === "error") {
    openViewer();
    showMessage(`${entry.name} in ${opened.file.name}`, answer.message);
  }
}

// On a narrow window an entry opens over the list, filling it; Back, the
// browser's back gesture or Escape return to the list where it was.
function openViewer() {
  if (!shownPack || document.body.classList.contains("viewing")) return;
  document.body.classList.add("viewing");
  if (!wideLayout.matches) history.pushState({ viewer: true }, "");
}

function closeViewer({ fromHistory }) {
  if (!document.body.classList.contains("viewing")) return;
  document.body.classList.remove("viewing");
  if (!fromHistory && history.state?.viewer) history.back();
  if (document.fullscreenElement) document.exitFullscreen();
  const entry = showing?.entry;
  if (shownPack && entry && !wideLayout.matches) {
    const shown = packView.list ? entry.row : entry.tile.firstChild;
    shown?.focus({ preventScroll: true });
    shown?.scrollIntoView({ block: "nearest" });
  }
}

function backToList() {
  if (history.state?.viewer) history.back();  // popstate closes the viewer
  else closeViewer({ fromHistory: false });
}

window.addEventListener("popstate", () => closeViewer({ fromHistory: true }));

// Next and previous: through the pack's pictures as the grid orders and
// filters them, or through the opened files.
function stepList() {
  if (showing?.entry && shownPack?.opened === showing.opened) {
    const pictures = shownPack.sorted.filter((entry) => entry.picture !== false && !entry.tile.hidden);
    return { items: pictures, at: pictures.indexOf(showing.entry), what: "picture" };
  }
  if (showing?.opened) return { items: openedFiles, at: openedFiles.indexOf(showing.opened), what: "file" };
  return { items: [], at: -1, what: "picture" };
}

function updateSteps() {
  const { items, at, what } = stepList();
  $("previous").disabled = at <= 0;
  $("next").disabled = at < 0 || at >= items.length - 1;
  $("previous").setAttribute("aria-label", `Previous ${what}`);
  $("next").setAttribute("aria-label", `Next ${what}`);
  $("place").textContent = at >= 0 && items.length > 1 ? `${count(at + 1)} / ${count(items.length)}` : "";
}

function step(direction) {
  const { items, at } = stepList();
  const to = items[at + direction];
  if (at < 0 || !to) return;
  if (showing.entry) openEntry(showing.opened, to, { stepping: true });
  else openFile(to, { stepping: true });
}

// Files opened so far, each with the id the worker knows it by, in the
// order of their tabs.
const openedFiles = [];
let nextFileId = 1;

async function openFile(opened, { stepping = false } = {}) {
  for (const tab of $("files").children) {
    tab.querySelector(".tab-open").setAttribute("aria-current", String(tab.dataset.id === String(opened.id)));
  }
  $("hint").hidden = true;
  showing = { opened };
  hidePack();
  showBusy(`Opening ${opened.file.name}…`, { stepping });
  const answer = await viewerWorker.ask({ request: "open", fileId: opened.id, file: opened.file },
                                        { shows: true, onProgress: progressOf(opened.file.name) });
  showAnswer(opened.file.name, opened.file.name, { ...answer, opened });
}

// A file is the one already open when its name, size and time of change
// are the same.
const sameFile = (a, b) => a.name === b.name && a.size === b.size && a.lastModified === b.lastModified;

function addFiles(files) {
  let first = null;
  for (const file of files) {
    let opened = openedFiles.find((candidate) => sameFile(candidate.file, file));
    if (!opened) {
      opened = { id: nextFileId++, file };
      openedFiles.push(opened);
      $("files").append(fileTab(opened));
    }
    first ??= opened;
  }
  if (!first) return;
  $("files").hidden = false;
  openFile(first);
  // The thumbnails' worker loads its module while the file is read, so that
  // a pack's first thumbnails need not wait for it.
  thumbnailWorker.ensure();
}

function fileTab(opened) {
  const tab = document.createElement("div");
  tab.className = "tab";
  tab.dataset.id = String(opened.id);
  const open = button(opened.file.name, opened.file.name, "tab-open", () => openFile(opened));
  open.removeAttribute("aria-label");
  const close = button(`Close ${opened.file.name}`, "×", "tab-close", () => closeFile(opened));
  tab.append(open, close);
  return tab;
}

// Closes a file's tab; when it was the one shown, its neighbour shows.
function closeFile(opened) {
  const at = openedFiles.indexOf(opened);
  if (at < 0) return;
  openedFiles.splice(at, 1);
  const tab = $("files").querySelector(`.tab[data-id="${opened.id}"]`);
  const wasShown = tab.querySelector(".tab-open").getAttribute("aria-current") === "true";
  tab.remove();
  if (!wasShown) {
    if (showing) updateSteps();
    return;
  }
  const next = openedFiles[Math.min(at, openedFiles.length - 1)];
  if (next) {
    openFile(next);
    $("files").querySelector(`.tab[data-id="${next.id}"] .tab-open`).focus();
    return;
  }
  showing = null;
  hidePack();
  $("progress-panel").hidden = true;
  $("message").hidden = true;
  $("picture").hidden = true;
  $("files").hidden = true;
  $("hint").hidden = false;
  setState("idle");
}

$("file-input").addEventListener("change", (event) => {
  addFiles(event.target.files);
  event.target.value = "";  // choosing the same file again opens it again
});

// Files dropped anywhere on the page open here; the browser's own handling
// (navigating to the file) never happens.
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", (event) => {
  if (event.relatedTarget === null) document.body.classList.remove("dragging");
});
document.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  addFiles(event.dataTransfer.files);
});

// The installed page is handed the files opened with it from the system.
if ("launchQueue" in window) {
  window.launchQueue.setConsumer(async (launch) => {
    if (!launch.files?.length) return;
    try {
      addFiles(await Promise.all(launch.files.map((handle) => handle.getFile())));
    } catch (error) {
      showMessage("The files opened with the page", `they cannot be read (${error.name})`);
    }
  });
}

// The workers load their module while the page waits for a file, so that
// the first file opened need not wait for it.
(window.requestIdleCallback ?? setTimeout)(() => {
  viewerWorker.ensure();
  thumbnailWorker.ensure();
});

// Offline use once the page was visited; the page works without it.
if ("serviceWorker" in navigator && window.isSecureContext) {
  navigator.serviceWorker.register("sw.js").catch(() => {});
}

function toggleFullScreen() {
  if (document.fullscreenElement) document.exitFullscreen();
  else $("picture").requestFullscreen?.().catch(() => {});
}

document.addEventListener("fullscreenchange", () => {
  $("full-screen").setAttribute("aria-pressed", String(document.fullscreenElement === $("picture")));
  applyZoomSoon();
});

// The viewer's keys, wherever focus is but in a field, the list or the
// grid, which have arrow keys of their own.
document.addEventListener("keydown", (event) => {
  if ($("picture").hidden && $("message").hidden) return;
  if (event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return;
  const target = event.target;
  if (target.closest?.("input, textarea, select, #entries, #thumbs, #files")) return;
  const viewingOver = document.body.classList.contains("viewing") && !wideLayout.matches;
  const actions = {
    ArrowLeft: () => step(-1),
    ArrowRight: () => step(1),
    "+": () => zoomStep(1),
    "=": () => zoomStep(1),
    "-": () => zoomStep(-1),
    0: zoomToFit,
    1: () => zoomTo(1),
    f: toggleFullScreen,
    F: toggleFullScreen,
    Escape: viewingOver && !document.fullscreenElement ? backToList : null,
  };
  const action = actions[event.key];
  if (!action || ($("picture").hidden && !["ArrowLeft", "ArrowRight", "Escape"].includes(event.key))) return;
  event.preventDefault();
  action();
});

// Wheel and touchpad pinch zoom about the pointer; on a touch screen, one
// finger pans a zoomed picture or swipes to the next, two pinch.
const frame = $("canvas-frame");
frame.addEventListener("wheel", (event) => {
  if ($("picture").hidden) return;
  event.preventDefault();
  const pixels = event.deltaY * (event.deltaMode === 1 ? 16 : 1);
  zoomTo(zoom.shownScale * Math.exp(-pixels * (event.ctrlKey ? 0.01 : 0.002)), { x: event.clientX, y: event.clientY });
}, { passive: false });

const pointers = new Map();  // pointerId -> {x, y, startX, startY, type}
let pinch = null;  // {distance, scale}: at the pinch's start

const pointerDistance = () => {
  const [a, b] = pointers.values();
  return Math.hypot(a.x - b.x, a.y - b.y);
};
const pointerMiddle = () => {
  const [a, b] = pointers.values();
  return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
};

frame.addEventListener("pointerdown", (event) => {
  if (event.button !== 0) return;
  frame.setPointerCapture(event.pointerId);
  pointers.set(event.pointerId, { x: event.clientX, y: event.clientY, startX: event.clientX,
                                  startY: event.clientY, type: event.pointerType });
  if (pointers.size === 2) pinch = { distance: pointerDistance(), scale: zoom.shownScale, moved: true };
});

frame.addEventListener("pointermove", (event) => {
  const pointer = pointers.get(event.pointerId);
  if (!pointer) return;
  const [dx, dy] = [event.clientX - pointer.x, event.clientY - pointer.y];
  pointer.x = event.clientX;
  pointer.y = event.clientY;
  if (pinch && pointers.size === 2) {
    zoomTo(pinch.scale * pointerDistance() / Math.max(1, pinch.distance), pointerMiddle());
  } else if (!pinch && !zoom.fit) {
    frame.scrollLeft -= dx;
    frame.scrollTop -= dy;
  }
});

function endPointer(event) {
  const pointer = pointers.get(event.pointerId);
  if (!pointer) return;
  pointers.delete(event.pointerId);
  if (pinch) {
    if (pointers.size === 0) pinch = null;
    return;
  }
  // A swipe: mostly sideways, and not panning a picture wider than its frame.
  const [dx, dy] = [pointer.x - pointer.startX, pointer.y - pointer.startY];
  const pans = frame.scrollWidth > frame.clientWidth + 1;
  if (event.type === "pointerup" && pointer.type !== "mouse" && !pans &&
      Math.abs(dx) > 50 && Math.abs(dx) > 2 * Math.abs(dy)) {
    step(dx < 0 ? 1 : -1);
  }
}
frame.addEventListener("pointerup", endPointer);
frame.addEventListener("pointercancel", endPointer);

$("zoom-fit").addEventListener("click", zoomToFit);
$("zoom-actual").addEventListener("click", () => zoomTo(1));
$("zoom-in").addEventListener("click", () => zoomStep(1));
$("zoom-out").addEventListener("click", () => zoomStep(-1));
$("previous").addEventListener("click", () => step(-1));
$("next").addEventListener("click", () => step(1));
$("full-screen").addEventListener("click", toggleFullScreen);
$("back").addEventListener("click", backToList);
$("save-png").addEventListener("click", savePng);
$("filter").addEventListener("input", () => shownPack && filterEntries());
$("view-grid").addEventListener("click", () => {
  packView.list = false;
  applyPackView();
});
$("view-list").addEventListener("click", () => {
  packView.list = true;
  applyPackView();
});
$("details").addEventListener("change", (event) => {
  packView.details = event.target.checked;
  applyPackView();
});
for (const header of $("entries").tHead.querySelectorAll("th[data-sort] button")) {
  header.addEventListener("click", () => sortBy(header.parentElement.dataset.sort));
}
$("entries").tBodies[0].addEventListener("keydown", moveInList);
$("thumbs").addEventListener("keydown", moveInGrid);
$("thumbs").addEventListener("click", pressTile);
$("thumbs").addEventListener("focusin", (event) => {
  const item = event.target.closest("li");
  if (item && shownPack) setCurrentTile(item);
});
window.addEventListener("resize", () => {
  applyZoomSoon();
  updateThumbnailsSoon();
});
$("thumbs-frame").addEventListener("scroll", () => {
  const now = performance.now();
  if (now - thumbnails.lastScroll < ScrollSettle) thumbnails.quietUntil = now + ScrollSettle;
  thumbnails.lastScroll = now;
  updateThumbnailsSoon();
}, { passive: true });
