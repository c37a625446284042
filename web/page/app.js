// The page: opens the files a user drops or chooses, asks the worker
// (worker.js) what they are, and shows a picture on a canvas, a pack as a
// table of its entries, or a message naming the file and what is wrong.
// Everything about the formats happens in the worker's WebAssembly module;
// this file only shows results. Nothing is sent anywhere.
"use strict";

const $ = (id) => document.getElementById(id);

// ?max-pixels=N raises (or with 0 lifts) the limit on a picture's pixels; the
// module's own default, tessel's, applies otherwise.
const maxPixels = (() => {
  const text = new URLSearchParams(location.search).get("max-pixels");
  const value = text === null ? NaN : Number(text);
  return Number.isSafeInteger(value) && value >= 0 ? value : null;
})();

// The worker and the requests it has not answered yet. A request to show
// something supersedes the one before it: a busy worker is ended and a new
// one started, and the requests that were only waiting are asked again.
const requests = new Map();  // id -> {message, resolve, shows, onProgress}
let worker = null;
let nextRequestId = 1;

function startWorker() {
  worker = new Worker("worker.js");
  worker.onmessage = (event) => {
    const answer = event.data;
    const request = requests.get(answer.id);
    if (!request) return;
    if (answer.type === "progress") {
      request.onProgress?.(answer.fraction);
      return;
    }
    requests.delete(answer.id);
    request.resolve(answer);
    if (answer.restart) restartWorker();
  };
  worker.onerror = (event) => {
    event.preventDefault();
    const text = `the page's worker stopped (${event.message || "it could not be loaded"})`;
    for (const request of requests.values()) request.resolve({ type: "error", message: text });
    requests.clear();
    worker.terminate();
    worker = null;
  };
}

// Starts a worker when there is none, and gives it the requests still
// waiting. An error answer when the browser refuses a worker (it does to
// pages opened from a file: address), else null.
function ensureWorker() {
  if (worker) return null;
  try {
    startWorker();
  } catch (error) {
    worker = null;
    return {
      type: "error",
      message: `the page's worker cannot start here (${error.message}); open the page through a web server`,
    };
  }
  for (const request of requests.values()) worker.postMessage(request.message);
  return null;
}

// Ends the worker; the requests still waiting go to the next one.
function restartWorker() {
  worker?.terminate();
  worker = null;
  if (requests.size > 0) ensureWorker();
}

// Sends a request; answers with the worker's answer, or {type: "abandoned"}
// when a later request to show something took its place.
function ask(message, { shows = false, onProgress = null } = {}) {
  if (shows && [...requests.values()].some((request) => request.shows)) {
    for (const [id, request] of requests) {
      if (request.shows) {
        requests.delete(id);
        request.resolve({ type: "abandoned" });
      }
    }
    restartWorker();
  }
  const refused = ensureWorker();
  if (refused) return Promise.resolve(refused);
  const id = nextRequestId++;
  return new Promise((resolve) => {
    const full = { ...message, id, maxPixels };
    requests.set(id, { message: full, resolve, shows, onProgress });
    worker.postMessage(full);
  });
}

// What the page shows. data-state on the body says which: idle, busy,
// picture, pack or error (a pack stays shown under its entry's picture or
// message).
function setState(state) {
  document.body.dataset.state = state;
}

function showBusy(text) {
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

let zoomToFit = true;
let pngName = "";

// Fit shrinks a large picture smoothly; at 1:1 and when enlarging a small
// picture every pixel stays a sharp square, as the file has it. A browser
// shrinking a canvas by a large factor samples it and aliases, so a shrunk
// picture is drawn into a canvas of its own, halving in steps (each an even
// blend of four pixels) and blending only the last step. #canvas keeps the
// picture's own pixels, for 1:1 and for saving.
function applyZoom() {
  const canvas = $("canvas");
  if (canvas.width === 0 || canvas.height === 0) return;
  $("zoom-fit").setAttribute("aria-pressed", String(zoomToFit));
  $("zoom-actual").setAttribute("aria-pressed", String(!zoomToFit));
  $("canvas-frame").classList.toggle("actual", !zoomToFit);
  let scale = 1;
  if (zoomToFit) {
    // The height left under the picture's heading once it is scrolled to
    // the top of the window, or of its own pane where it has one.
    const frame = $("canvas-frame");
    const ownPane = getComputedStyle($("viewer")).overflowY !== "visible";
    const top = frame.getBoundingClientRect().top -
                (ownPane ? 0 : $("picture").getBoundingClientRect().top);
    const roomHeight = Math.max(160, window.innerHeight - top - 16);
    scale = Math.min(frame.clientWidth / canvas.width, roomHeight / canvas.height);
  }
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
  while (from.width >= 2 * width && from.height >= 2 * height) {
    const half = new OffscreenCanvas(Math.ceil(from.width / 2), Math.ceil(from.height / 2));
    const context = half.getContext("2d");
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = "low";  // exactly half: plain bilinear is the box average
    context.drawImage(from, 0, 0, half.width, half.height);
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

// title names the picture; its PNG is saved under fileName's base name.
function showPicture(title, fileName, answer) {
  const { width, height, facts } = answer;
  const canvas = $("canvas");
  canvas.width = width;
  canvas.height = height;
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
  applyZoom();
  $("picture").scrollIntoView({ block: "start" });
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

// The pack shown: its file, its entries in catalogue order (each with the
// name it downloads under) and their rows, and how they are sorted and
// filtered.
let shownPack = null;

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
  const actions = cell("actions");
  if (entry.picture) {
    actions.append(button(`Show ${entry.name}`, "Show", "show", () => openEntry(opened, entry)));
  }
  const saveLabel = entry.download.rule ? `Download ${entry.name} as ${entry.download.name}` : `Download ${entry.name}`;
  actions.append(button(saveLabel, "Download", "download", () => downloadEntry(opened, entry)));
  row.append(nameCell, cell("number size", count(entry.size)),
             cell("number position", count(entry.position)), cell("method", entry.method), actions);
  row.addEventListener("focus", () => setCurrentRow(row));
  row.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && event.target === row) {
      event.preventDefault();
      openEntry(opened, entry);
    }
  });
  return row;
}

// One row at a time is in the page's tab order: Tab enters the list there,
// and the arrow keys move from it.
function setCurrentRow(row) {
  if (shownPack.current) shownPack.current.tabIndex = -1;
  row.tabIndex = 0;
  shownPack.current = row;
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

// Puts the rows in the order chosen, then filters them. Sorting moves the
// rows; filtering only hides them, which costs the browser far less.
function sortRows() {
  const { entries, rows, sort, descending, emptyRow } = shownPack;
  const order = sortOrders[sort];
  shownPack.sorted = [...entries].sort((a, b) => (descending ? -1 : 1) * (order(a, b) || a.position - b.position));
  $("entries").tBodies[0].replaceChildren(...shownPack.sorted.map((entry) => rows.get(entry)), emptyRow);
  for (const header of $("entries").tHead.querySelectorAll("th[data-sort]")) {
    header.setAttribute("aria-sort", header.dataset.sort !== sort ? "none" : descending ? "descending" : "ascending");
  }
  filterRows();
}

// Hides the rows whose names do not hold the filter's text; the first row
// left becomes the one Tab enters.
function filterRows() {
  const { entries, sorted, rows, emptyRow } = shownPack;
  const typed = $("filter").value.trim();
  const wanted = typed.toLowerCase();
  let first = null;
  let shown = 0;
  for (const entry of sorted) {
    const row = rows.get(entry);
    row.hidden = !entry.name.toLowerCase().includes(wanted);
    if (!row.hidden) {
      shown++;
      first ??= row;
    }
  }
  emptyRow.hidden = shown > 0 || entries.length === 0;
  emptyRow.cells[0].textContent = `No entry's name contains “${typed}”.`;
  const all = entries.length === 1 ? "1 entry" : `${count(entries.length)} entries`;
  $("filter-count").textContent = wanted === "" ? all : `${count(shown)} of ${all}`;
  if (first) setCurrentRow(first);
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

function showPack(opened, entries) {
  // Each entry comes with the name it downloads under, from the module.
  const listed = entries.map((entry) => ({ ...entry }));
  shownPack = { opened, entries: listed, rows: new Map(), sort: "position", descending: false,
                emptyRow: emptyListRow(), sorted: [], current: null };
  for (const entry of listed) shownPack.rows.set(entry, entryRow(opened, entry));
  $("pack-title").textContent = opened.file.name;
  $("filter").value = "";
  $("notice").hidden = true;
  sortRows();
  $("progress-panel").hidden = true;
  $("message").hidden = true;
  $("picture").hidden = true;
  $("pack").hidden = false;
  $("drop-zone").classList.add("with-pack");
  if (entries.length === 0) showMessage(opened.file.name, "the pack holds no entries");
  else setState("pack");
}

function hidePack() {
  shownPack = null;
  $("pack").hidden = true;
  $("drop-zone").classList.remove("with-pack");
}

function sortBy(key) {
  if (!shownPack) return;
  shownPack.descending = shownPack.sort === key && !shownPack.descending;
  shownPack.sort = key;
  sortRows();
}

// title names what was opened in messages; fileName is its own name.
function showAnswer(title, fileName, answer) {
  if (answer.type === "abandoned") return;
  if (answer.type === "picture") showPicture(title, fileName, answer);
  else if (answer.type === "pack") showPack(answer.opened, answer.entries);
  else showMessage(title, answer.message);
}

async function openEntry(opened, entry) {
  const title = `${entry.name} in ${opened.file.name}`;
  showBusy(`Opening ${title}…`);
  const answer = await ask({ request: "entry", fileId: opened.id, file: opened.file, position: entry.position },
                           { shows: true, onProgress: progressOf(title) });
  showAnswer(title, entry.name, answer);
}

async function downloadEntry(opened, entry) {
  const answer = await ask({ request: "place", fileId: opened.id, file: opened.file, position: entry.position });
  if (answer.type === "place") {
    download(opened.file.slice(answer.offset, answer.offset + answer.size, "application/octet-stream"),
             entry.download.name);
    $("notice").hidden = !entry.download.rule;
    $("notice").textContent = entry.download.rule
      ? `“${entry.name}” was saved as “${entry.download.name}”: ${entry.download.rule}.` : "";
  } else if (answer.type === "error") {
    showMessage(`${entry.name} in ${opened.file.name}`, answer.message);
  }
}

// Files opened so far, each with the id the worker knows it by.
const openedFiles = [];

async function openFile(opened) {
  for (const button of $("files").children) {
    button.setAttribute("aria-current", String(button.dataset.id === String(opened.id)));
  }
  $("hint").hidden = true;
  hidePack();
  showBusy(`Opening ${opened.file.name}…`);
  const answer = await ask({ request: "open", fileId: opened.id, file: opened.file },
                           { shows: true, onProgress: progressOf(opened.file.name) });
  showAnswer(opened.file.name, opened.file.name, { ...answer, opened });
}

function addFiles(files) {
  const added = [...files].map((file, i) => ({ id: openedFiles.length + i + 1, file }));
  if (added.length === 0) return;
  for (const opened of added) {
    openedFiles.push(opened);
    const button = document.createElement("button");
    button.type = "button";
    button.dataset.id = String(opened.id);
    button.textContent = opened.file.name;
    button.addEventListener("click", () => openFile(opened));
    $("files").append(button);
  }
  $("files").hidden = false;
  openFile(added[0]);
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

$("zoom-fit").addEventListener("click", () => {
  zoomToFit = true;
  applyZoom();
});
$("zoom-actual").addEventListener("click", () => {
  zoomToFit = false;
  applyZoom();
});
$("save-png").addEventListener("click", savePng);
$("filter").addEventListener("input", () => shownPack && filterRows());
for (const header of $("entries").tHead.querySelectorAll("th[data-sort] button")) {
  header.addEventListener("click", () => sortBy(header.parentElement.dataset.sort));
}
$("entries").tBodies[0].addEventListener("keydown", moveInList);
window.addEventListener("resize", applyZoomSoon);
