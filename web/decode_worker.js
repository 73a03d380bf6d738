// The page's worker: every ZBM file is read here, by the core compiled to
// WebAssembly (zbm_core.js or zbm_core_plain.js, below), so that a large
// one never holds up the page.
// It keeps the picture on show, so that "Save as BMP" writes what is seen,
// and converts lists of files into a ZIP file.
//
// Requests, each with an id that its answer carries:
//   {op: "read", name, bytes}     -> {ok, width, height, depth, rgba} | {ok: false, message}
//                                    the read picture replaces the one on show
//   {op: "unopened", name}        -> {ok: false, message}: the refusal of a file not read
//   {op: "bmp", name}             -> {ok, bytes} | {ok: false, message}: the shown picture's file
//   {op: "zip", files, format, zipName} -> {progress: [done, all]}..., then
//                                    {ok, blob, converted, refusals: [{path, message}], full}
"use strict";

// The core uses WebAssembly's 128-bit vectors where the browser has them
// (zbm_core.js); a browser without them cannot even compile that module,
// and gets the same core without them (zbm_core_plain.js). Which one is
// asked of the browser with the smallest module that uses a vector: a
// function that returns i8x16.splat(0).
const VECTOR_PROBE = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, // "\0asm", version 1
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, // types: () -> v128
  0x03, 0x02, 0x01, 0x00, // functions: one of type 0
  0x0a, 0x08, 0x01, 0x06, 0x00, // code: one body of 6 bytes, no locals
  0x41, 0x00, 0xfd, 0x0f, 0x0b, // i32.const 0, i8x16.splat, end
]);
const hasVectors = typeof WebAssembly === "object" && WebAssembly.validate(VECTOR_PROBE);

importScripts("zip_writer.js", "page_queue.js");
// A core that cannot be had (its script missing from the server, say)
// fails every request, with no message of its own: the page has one.
let coreScriptError = null;
try {
  importScripts(hasVectors ? "zbm_core.js" : "zbm_core_plain.js");
} catch (error) {
  coreScriptError = error;
}

const ZBM_READ_OK = 1;
let core = null;
let shown = 0; // the WebPicture on show, 0 for none
let noMemoryText = ""; // the core's text for a block it could not have

async function Core() {
  if (coreScriptError !== null) throw coreScriptError;
  if (core === null) {
    core = ZbmCore();
    const m = await core;
    noMemoryText = m.UTF8ToString(m._WebNoMemoryText());
  }
  return core;
}

// The file's bytes read into a picture of the core's; the caller frees it.
function ReadPicture(m, bytes) {
  const at = bytes.length ? m._malloc(bytes.length) : 0;
  if (bytes.length && at === 0) return 0;
  m.HEAPU8.set(bytes, at);
  const picture = m._WebPictureRead(at, bytes.length);
  m._free(at);
  return picture;
}

function Message(m, picture) {
  return m.UTF8ToString(m._WebPictureMessage(picture));
}

// A copy of the picture's RGBA rows, out of the core's memory; null when
// the core had no memory for them (its message says so).
function Rgba(m, picture) {
  const size = m._WebPictureWidth(picture) * m._WebPictureHeight(picture) * 4;
  const at = m._WebPictureRgba(picture);
  return at ? m.HEAPU8.slice(at, at + size) : null;
}

// The file the viewer's save writes of picture, or {message}.
function BmpFile(m, picture, name) {
  const length = m.lengthBytesUTF8(name) + 1;
  const path = m._malloc(length);
  if (path === 0) return { message: noMemoryText };
  m.stringToUTF8(name, path, length);
  const made = m._WebPictureMakeBmp(picture, path);
  m._free(path);
  if (made !== 1) return { message: Message(m, picture) };
  const at = m._WebPictureBmp(picture);
  const bytes = m.HEAPU8.slice(at, at + m._WebPictureBmpSize(picture));
  m._WebPictureDropBmp(picture);
  return { bytes };
}

async function PngFile(rgba, width, height) {
  const canvas = new OffscreenCanvas(width, height);
  canvas.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer), width, height), 0, 0);
  const blob = await canvas.convertToBlob({ type: "image/png" });
  return new Uint8Array(await blob.arrayBuffer());
}

async function Read(m, request) {
  const picture = ReadPicture(m, new Uint8Array(request.bytes));
  if (picture === 0) return { ok: false, message: noMemoryText };
  if (m._WebPictureResult(picture) !== ZBM_READ_OK) {
    const message = Message(m, picture);
    m._WebPictureFree(picture);
    return { ok: false, message };
  }
  const rgba = Rgba(m, picture);
  if (rgba === null) {
    const message = Message(m, picture);
    m._WebPictureFree(picture);
    return { ok: false, message };
  }
  if (shown) m._WebPictureFree(shown);
  shown = picture;
  return {
    ok: true,
    width: m._WebPictureWidth(picture),
    height: m._WebPictureHeight(picture),
    depth: m._WebPictureDepth(picture),
    rgba: rgba.buffer,
    transfer: [rgba.buffer],
  };
}

// The refusal of a file the page could not read.
function Unopened(m, request) {
  const length = m.lengthBytesUTF8(request.name) + 1;
  const name = m._malloc(length);
  if (name === 0) return { ok: false, message: noMemoryText };
  m.stringToUTF8(request.name, name, length);
  const picture = m._WebPictureUnopened(name);
  m._free(name);
  if (picture === 0) return { ok: false, message: noMemoryText };
  const message = Message(m, picture);
  m._WebPictureFree(picture);
  return { ok: false, message };
}

function Bmp(m, request) {
  if (!shown) return { ok: false, message: noMemoryText };
  const file = BmpFile(m, shown, request.name);
  if (!file.bytes) return { ok: false, message: file.message };
  return { ok: true, bytes: file.bytes.buffer, transfer: [file.bytes.buffer] };
}

// One file of a list to its output bytes, or {message}.
async function ConvertOne(m, bytes, outputName, format) {
  const picture = ReadPicture(m, bytes);
  if (picture === 0) return { message: noMemoryText };
  try {
    if (m._WebPictureResult(picture) !== ZBM_READ_OK) return { message: Message(m, picture) };
    if (format === "bmp") return BmpFile(m, picture, outputName);
    const rgba = Rgba(m, picture);
    if (rgba === null) return { message: Message(m, picture) };
    return { bytes: await PngFile(rgba, m._WebPictureWidth(picture), m._WebPictureHeight(picture)) };
  } finally {
    m._WebPictureFree(picture);
  }
}

async function Zip(m, request, id) {
  const zip = new ZipWriter();
  const refusals = [];
  const extension = request.format === "png" ? "PNG" : "BMP";
  let full = false;
  for (let i = 0; i < request.files.length; i++) {
    const { path, file } = request.files[i];
    postMessage({ id, progress: [i, request.files.length] });
    const slash = path.lastIndexOf("/");
    const outputPath = path.slice(0, slash + 1) + OutputName(path.slice(slash + 1), extension);
    let bytes = null;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      refusals.push({ path, message: Unopened(m, { name: path }).message });
      continue;
    }
    const out = await ConvertOne(m, bytes, outputPath, request.format);
    if (!out.bytes) {
      refusals.push({ path, message: out.message });
    } else if (zip.add(outputPath, out.bytes) === null) {
      full = true;
      break;
    }
  }
  const blob = zip.count ? zip.finish() : null;
  return { ok: zip.count > 0, blob, converted: zip.count, refusals, full };
}

const Operations = { read: Read, unopened: Unopened, bmp: Bmp, zip: Zip };

// Requests are taken one at a time, in the order they came.
let queue = Promise.resolve();
onmessage = (event) => {
  const request = event.data;
  queue = queue.then(async () => {
    let answer;
    try {
      const m = await Core();
      answer = await Operations[request.op](m, request, request.id);
    } catch (error) {
      // The core stopped (its memory could not grow), or never started
      // (noMemoryText is empty then): a fresh one for the next request;
      // the picture on show went with the old one.
      core = null;
      shown = 0;
      answer = { ok: false, message: noMemoryText, failure: String(error) };
    }
    const transfer = answer.transfer || [];
    delete answer.transfer;
    answer.id = request.id;
    postMessage(answer, transfer);
  });
};
