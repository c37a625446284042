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

function showMessage(text) {
  $("progress-panel").hidden = true;
  $("picture").hidden = true;
  $("message").textContent = text;
  $("message").hidden = false;
  setState("error");
}

let zoomToFit = true;
let pngName = "";

function applyZoom() {
  const canvas = $("canvas");
  if (canvas.width === 0 || canvas.height === 0) return;
  $("zoom-fit").setAttribute("aria-pressed", String(zoomToFit));
  $("zoom-actual").setAttribute("aria-pressed", String(!zoomToFit));
  $("canvas-frame").classList.toggle("actual", !zoomToFit);
  let scale = 1;
  if (zoomToFit) {
    const frame = $("canvas-frame");
    const roomHeight = Math.max(160, window.innerHeight - frame.getBoundingClientRect().top - 24);
    scale = Math.min(frame.clientWidth / canvas.width, roomHeight / canvas.height);
  }
  canvas.style.width = `${canvas.width * scale}px`;
  canvas.style.height = `${canvas.height * scale}px`;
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
    showMessage(`${title}: ${width} × ${height} pixels is more than this browser can show on a canvas`);
    return;
  }
  pngName = `${fileName.replace(/\.[^.]*$/, "") || "picture"}.png`;
  $("picture-title").textContent = title;
  const colours = facts.colours === 1 ? "1 palette colour" : `${facts.colours.toLocaleString("en")} palette colours`;
  $("picture-facts").textContent =
    `${width.toLocaleString("en")} × ${height.toLocaleString("en")} pixels · ${facts.encoding} encoding · ${colours}`;
  $("progress-panel").hidden = true;
  $("message").hidden = true;
  $("picture").hidden = false;
  setState("picture");
  applyZoom();
}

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
    else showMessage(`${name}: the picture could not be made into a PNG`);
  }, "image/png");
}

function showPack(opened, entries) {
  $("pack-title").textContent =
    `${opened.file.name}: ${entries.length === 1 ? "1 entry" : `${entries.length.toLocaleString("en")} entries`}`;
  const rows = entries.map((entry) => {
    const row = document.createElement("tr");
    const name = document.createElement("td");
    name.textContent = entry.name;
    const size = document.createElement("td");
    size.className = "number";
    size.textContent = entry.size.toLocaleString("en");
    const method = document.createElement("td");
    method.textContent = entry.method;
    const actions = document.createElement("td");
    actions.className = "actions";
    const show = document.createElement("button");
    show.type = "button";
    show.textContent = "Show";
    show.addEventListener("click", () => openEntry(opened, entry));
    const save = document.createElement("button");
    save.type = "button";
    save.textContent = "Download";
    save.addEventListener("click", () => downloadEntry(opened, entry));
    actions.append(show, save);
    row.append(name, size, method, actions);
    return row;
  });
  $("entries").tBodies[0].replaceChildren(...rows);
  $("progress-panel").hidden = true;
  $("message").hidden = true;
  $("picture").hidden = true;
  $("pack").hidden = false;
  if (entries.length === 0) showMessage(`${opened.file.name}: the pack holds no entries`);
  else setState("pack");
}

// title names what was opened in messages; fileName is its own name.
function showAnswer(title, fileName, answer) {
  if (answer.type === "abandoned") return;
  if (answer.type === "picture") showPicture(title, fileName, answer);
  else if (answer.type === "pack") showPack(answer.opened, answer.entries);
  else showMessage(`${title}: ${answer.message}`);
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
    download(opened.file.slice(answer.offset, answer.offset + answer.size), answer.name);
  } else if (answer.type === "error") {
    showMessage(`${entry.name} in ${opened.file.name}: ${answer.message}`);
  }
}

// Files opened so far, each with the id the worker knows it by.
const openedFiles = [];

async function openFile(opened) {
  for (const button of $("files").children) {
    button.setAttribute("aria-current", String(button.dataset.id === String(opened.id)));
  }
  $("hint").hidden = true;
  $("pack").hidden = true;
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
window.addEventListener("resize", applyZoom);
