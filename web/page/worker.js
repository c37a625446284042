// The page's worker: reads files and runs the format code on them, away from
// the page, so that a large picture never freezes it. The format code is the
// plug-ins' own, compiled to WebAssembly (tessel_web.js and its .wasm); this
// file only moves bytes in and results out.
//
// Requests (each with an id that its answer carries back):
//   {request: "open", fileId, file, maxPixels}       a file: picture, pack or neither
//   {request: "entry", fileId, file, position, maxPixels}  a pack entry as a picture
//   {request: "place", fileId, file, position}       where an entry lies in its pack
//   {request: "mark", fileId, file, entries}          whether the entries ({offset, size})
//                                                     are pictures
//   {request: "thumbnail", fileId, file, position, edge, maxPixels}
//                                                     a pack entry as a picture at most
//                                                     edge x edge pixels
// Answers:
//   {type: "progress", fraction}                      while a picture decodes
//   {type: "picture", facts, width, height, rgba}     rgba: an ArrayBuffer, rows top first
//   {type: "pack", entries}                           as `tessel list --json` gives them,
//                                                     each with offset, where its data starts,
//                                                     and picture: whether Show can open it
//                                                     (null: not known yet; "mark" tells)
//   {type: "marks", pictures}                         true, false, as entries' picture
//   {type: "place", name, offset, size}
//   {type: "thumbnail", width, height, bitmap}        bitmap: an ImageBitmap
//   {type: "thumbnail", picture: false}               the entry is no picture
//   {type: "error", message, restart}               restart: this worker is done for
"use strict";

importScripts("tessel_web.js");

const KindPicture = 1;
const KindPack = 2;
// Bytes copied into the module's memory at a time while a file is read.
const ReadPiece = 16 * 1024 * 1024;
// Bytes read at most at once for the first bytes of several entries.
const ProbeRun = 1024 * 1024;
// The most bytes between two entries' first bytes that one read takes in
// rather than reading each on its own: about what a read costs beside.
const ProbeGap = 64 * 1024;
// Bytes of RGBA made at a time for the page.
const RgbaBand = 4 * 1024 * 1024;

let currentId = 0;
// Thumbnails are many and quick: their progress would only be noise.
let reportsProgress = true;
let lastProgress = { fraction: -1, time: 0 };

const modulePromise = createTesselModule({
  onDecodeProgress(position, total) {
    if (!reportsProgress) return;
    const fraction = total > 0 ? Math.min(1, position / total) : 0;
    const now = performance.now();
    // Enough for a smooth bar without flooding the page.
    if (fraction - lastProgress.fraction >= 0.01 || now - lastProgress.time >= 100) {
      lastProgress = { fraction, time: now };
      postMessage({ id: currentId, type: "progress", fraction });
    }
  },
});

// A failure the page shows as it is.
class Refusal extends Error {}

// Blocks of the module's memory, freed together when a request ends.
class Allocations {
  constructor(module) {
    this.module = module;
    this.blocks = [];
  }

  // A block of n bytes (at least 1), or a Refusal naming what it was for.
  take(n, what) {
    // Sizes are 32-bit in the module: a larger one must not wrap around.
    const pointer = n <= 0xFFFFFFFF ? this.module._malloc(Math.max(1, n)) >>> 0 : 0;
    if (pointer === 0) throw new Refusal(`${what} (${n} bytes) does not fit in this page's memory`);
    this.blocks.push(pointer);
    return pointer;
  }

  freeAll() {
    for (const pointer of this.blocks) this.module._free(pointer);
    this.blocks = [];
  }
}

// A text the module handed over, parsed and freed.
function takeJson(module, pointer) {
  if ((pointer >>> 0) === 0) throw new Refusal("out of memory");
  try {
    return JSON.parse(module.UTF8ToString(pointer >>> 0));
  } finally {
    module._WebFreeText(pointer);
  }
}

// Bytes start to end of the blob into the module's memory at pointer.
function readInto(module, blob, start, end, pointer) {
  const reader = new FileReaderSync();
  for (let at = start; at < end; at += ReadPiece) {
    const stop = Math.min(end, at + ReadPiece);
    let bytes;
    try {
      bytes = new Uint8Array(reader.readAsArrayBuffer(blob.slice(at, stop)));
    } catch (error) {
      throw new Refusal(`the file cannot be read (${error.name})`);
    }
    if (bytes.length !== stop - at) throw new Refusal("the file changed while it was read");
    // The memory may have grown since the last view of it was taken.
    module.HEAPU8.set(bytes, pointer + (at - start));
  }
}

// What `length` bytes at pointer in the module's memory are, by their first
// bytes, zero-padded as a viewer hands them to a plug-in, in the probe
// buffer at header.
function recogniseBytes(module, header, pointer, length) {
  const probeLength = module._WebProbeLength();
  module.HEAPU8.fill(0, header, header + probeLength);
  module.HEAPU8.copyWithin(header, pointer, pointer + Math.min(length, probeLength));
  return module._WebRecognise(header);
}

// What the bytes start to end of the blob are, as recogniseBytes tells.
function recognise(module, allocations, blob, start, end) {
  const probeLength = module._WebProbeLength();
  const header = allocations.take(probeLength, "the file's first bytes");
  module.HEAPU8.fill(0, header, header + probeLength);
  readInto(module, blob, start, Math.min(end, start + probeLength), header);
  return module._WebRecognise(header);
}

// The KZX picture in bytes start to end of the blob, decoded; then made
// into an answer by `make(picture, facts)` and freed.
function withDecoded(module, allocations, blob, start, end, maxPixels, make) {
  const length = end - start;
  const bytes = allocations.take(length, "the picture's file");
  readInto(module, blob, start, end, bytes);
  lastProgress = { fraction: -1, time: 0 };
  const limit = maxPixels ?? module._WebDefaultPixelLimit();
  const picture = module._WebDecodePicture(bytes, length, limit) >>> 0;
  if (picture === 0) throw new Refusal("out of memory");
  try {
    const facts = JSON.parse(module.UTF8ToString(module._WebPictureText(picture) >>> 0));
    if (facts.error) throw new Refusal(facts.error);
    return make(picture, facts);
  } finally {
    module._WebFreePicture(picture);
  }
}

// The picture decoded and made RGBA, for the viewer.
function decodePicture(module, allocations, blob, start, end, maxPixels) {
  return withDecoded(module, allocations, blob, start, end, maxPixels, (picture, facts) => {
    const { width, height } = facts;
    let rgba;
    try {
      rgba = new ArrayBuffer(width * height * 4);
    } catch {
      throw new Refusal(`the picture's ${width * height * 4} bytes of colour do not fit in this page's memory`);
    }
    const bandRows = Math.max(1, Math.min(height, Math.floor(RgbaBand / (width * 4))));
    const band = allocations.take(bandRows * width * 4, "a band of the picture");
    for (let y = 0; y < height; y += bandRows) {
      const rows = Math.min(bandRows, height - y);
      module._WebPictureRgba(picture, y, rows, band);
      new Uint8Array(rgba, y * width * 4, rows * width * 4).set(
        module.HEAPU8.subarray(band, band + rows * width * 4));
    }
    return { type: "picture", facts, width, height, rgba };
  });
}

// The picture decoded and shrunk to fit in edge x edge pixels (never
// enlarged), for a thumbnail.
function decodeThumbnail(module, allocations, blob, start, end, maxPixels, edge) {
  return withDecoded(module, allocations, blob, start, end, maxPixels, (picture, facts) => {
    const longer = Math.max(facts.width, facts.height);
    const scale = Math.min(1, Math.max(1, Math.floor(edge) || 1) / longer);
    const width = Math.max(1, Math.round(facts.width * scale));
    const height = Math.max(1, Math.round(facts.height * scale));
    const shrunk = allocations.take(width * height * 4, "the thumbnail");
    if (!module._WebPictureShrunkRgba(picture, width, height, shrunk)) throw new Refusal("out of memory");
    const rgba = new ImageData(new Uint8ClampedArray(module.HEAPU8.slice(shrunk, shrunk + width * height * 4).buffer),
                               width, height);
    return { type: "thumbnail", width, height, rgba };
  });
}

// The head of the last pack asked about: all that its listing and the
// placing of its entries read, so that a pack of any size is read in pieces.
let packHead = null;  // {fileId, pointer, length}

function readPackHead(module, fileId, file) {
  if (packHead && packHead.fileId === fileId) return packHead;
  if (packHead) module._free(packHead.pointer);
  packHead = null;
  const length = Math.min(file.size, module._WebPackHeadLength());
  const pointer = module._malloc(Math.max(1, length)) >>> 0;
  if (pointer === 0) throw new Refusal("the pack's catalogue does not fit in this page's memory");
  try {
    readInto(module, file, 0, length, pointer);
  } catch (error) {
    module._free(pointer);
    throw error;
  }
  packHead = { fileId, pointer, length };
  return packHead;
}

function placeEntry(module, fileId, file, position) {
  const head = readPackHead(module, fileId, file);
  const place = takeJson(module, module._WebPlaceEntry(head.pointer, head.length, file.size, position));
  if (place.error) throw new Refusal(place.error);
  return place;
}

// Whether each entry's bytes are a KZX picture, as the "entry" request
// would find them: the page offers Show for those alone. An entry whose
// data does not lie wholly in the file is no picture; opening or
// downloading it says why. The first bytes of entries in the head are
// there already; past it they are read only when readPastHead (null
// otherwise: not known yet), in runs, the first bytes of entries near each
// other in one read, so that a pack of many small entries takes few reads
// and one of large entries reads little: a run ends where the next entry's
// first bytes lie further on than a read is worth.
function markPictures(module, head, file, entries, readPastHead) {
  const probeLength = module._WebProbeLength();
  const pictures = new Array(entries.length).fill(false);
  const later = [];  // {i, start, end}: first bytes past the head, by start
  const allocations = new Allocations(module);
  try {
    const header = allocations.take(probeLength, "an entry's first bytes");
    entries.forEach(({ offset, size }, i) => {
      if (offset + size > file.size) return;
      const end = offset + Math.min(size, probeLength);
      if (end <= head.length) {
        pictures[i] = recogniseBytes(module, header, head.pointer + offset, end - offset) === KindPicture;
      } else if (readPastHead) {
        later.push({ i, start: offset, end });
      } else {
        pictures[i] = null;
      }
    });
    later.sort((a, b) => a.start - b.start);
    const run = { start: 0, end: 0, pointer: allocations.take(ProbeRun, "the first bytes of entries") };
    for (let k = 0; k < later.length; k++) {
      const { i, start, end } = later[k];
      if (end > run.end) {
        run.start = start;
        run.end = end;
        for (let next = k + 1; next < later.length && later[next].end - start <= ProbeRun &&
                               later[next].start - run.end <= ProbeGap; next++) {
          run.end = Math.max(run.end, later[next].end);
        }
        readInto(module, file, run.start, run.end, run.pointer);
      }
      pictures[i] = recogniseBytes(module, header, run.pointer + (start - run.start), end - start) === KindPicture;
    }
  } finally {
    allocations.freeAll();
  }
  return pictures;
}

function answer(module, message) {
  const allocations = new Allocations(module);
  try {
    const { file, fileId } = message;
    switch (message.request) {
      case "open": {
        const kind = recognise(module, allocations, file, 0, file.size);
        if (kind === KindPicture) {
          return decodePicture(module, allocations, file, 0, file.size, message.maxPixels);
        }
        if (kind === KindPack) {
          const head = readPackHead(module, fileId, file);
          const listing = takeJson(module, module._WebListPack(head.pointer, head.length));
          if (listing.error) throw new Refusal(listing.error);
          // Entries past the head are marked later, by "mark": a pack shows
          // at once, whatever it holds.
          const pictures = markPictures(module, head, file, listing.entries, false);
          return { type: "pack", entries: listing.entries.map((entry, i) => ({ ...entry, picture: pictures[i] })) };
        }
        throw new Refusal("not a KZX picture or a PAK pack");
      }
      case "entry":
      case "thumbnail": {
        const place = placeEntry(module, fileId, file, message.position);
        const end = place.offset + place.size;
        const picture = recognise(module, allocations, file, place.offset, end) === KindPicture;
        if (!picture && message.request === "thumbnail") return { type: "thumbnail", picture: false };
        if (!picture) throw new Refusal("not a KZX picture; download it to open it elsewhere");
        if (message.request === "thumbnail") {
          return decodeThumbnail(module, allocations, file, place.offset, end, message.maxPixels, message.edge);
        }
        return decodePicture(module, allocations, file, place.offset, end, message.maxPixels);
      }
      case "mark": {
        const head = readPackHead(module, fileId, file);
        return { type: "marks", pictures: markPictures(module, head, file, message.entries, true) };
      }
      case "place":
        return { type: "place", ...placeEntry(module, fileId, file, message.position) };
      default:
        throw new Error(`unknown request ${message.request}`);
    }
  } finally {
    allocations.freeAll();
  }
}

onmessage = async (event) => {
  const message = event.data;
  let module;
  try {
    module = await modulePromise;
  } catch (error) {
    postMessage({ id: message.id, type: "error", message: `the decoder cannot be loaded (${error})` });
    return;
  }
  // Set once the module is there: requests that came while it loaded
  // resume in turn, each decoding at once.
  currentId = message.id;
  reportsProgress = message.request !== "thumbnail";
  try {
    const result = answer(module, message);
    if (result.type === "thumbnail" && result.rgba) {
      // Ready to draw: the page's thread only places it.
      const bitmap = await createImageBitmap(result.rgba);
      postMessage({ id: message.id, type: result.type, width: result.width, height: result.height, bitmap }, [bitmap]);
      return;
    }
    postMessage({ id: message.id, ...result }, result.rgba ? [result.rgba] : []);
  } catch (error) {
    if (error instanceof Refusal) {
      postMessage({ id: message.id, type: "error", message: error.message });
    } else {
      // The module may be left unusable: the page starts a new worker.
      postMessage({ id: message.id, type: "error", message: `internal error: ${error}`, restart: true });
    }
  }
};
