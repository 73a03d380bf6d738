// The page: the viewer's queue, status line and drawing modes over the
// core in a worker (decode_worker.js). Files come from the open button,
// a drop or a paste; the title is the viewer's status line.
"use strict";

const language = PageLanguage(navigator.languages || [navigator.language]);
const texts = PageTexts[language];
document.documentElement.lang = language;
for (const element of document.querySelectorAll("[data-text]")) element.textContent = texts[element.dataset.text];

const $ = (id) => document.getElementById(id);
const view = $("view");
const canvas = $("picture");

// The worker and its answers, by request id.
const worker = new Worker("decode_worker.js");
const pending = new Map();
let lastId = 0;
worker.onmessage = (event) => {
  const answer = event.data;
  const waiting = pending.get(answer.id);
  if (!waiting) return;
  if (answer.progress) {
    if (waiting.progress) waiting.progress(answer.progress);
    return;
  }
  pending.delete(answer.id);
  // A core that failed before it could give its texts: it never loaded.
  if (answer.failure && !answer.message) answer.message = texts.noCore;
  waiting.resolve(answer);
};
function Ask(request, transfer, progress) {
  request.id = ++lastId;
  return new Promise((resolve) => {
    pending.set(request.id, { resolve, progress });
    worker.postMessage(request, transfer || []);
  });
}

// One thing at a time, in the order asked, as the viewer's messages are.
let work = Promise.resolve();
let busy = 0;
function Then(step) {
  busy++;
  document.body.dataset.state = "busy";
  work = work.then(step).catch((error) => console.error(error)).finally(() => {
    if (--busy === 0) document.body.dataset.state = "idle";
  });
  return work;
}
document.body.dataset.state = "idle";

const queue = new FileStack();
let picture = null; // {name, width, height, image}: the picture on show

function SetTitle(text) {
  document.title = text;
}

function ShowRefusal(message, name) {
  $("refusal-message").textContent = message;
  $("refusal-note-ja").textContent = language === "ja" && name ? PageTexts.ja.notShown(name) : "";
  $("refusal-note-en").textContent = name ? PageTexts.en.notShown(name) : "";
  $("refusal").hidden = false;
}
function HideRefusal() {
  $("refusal").hidden = true;
}

function Draw() {
  if (!picture) return;
  const follow = $("follow").checked;
  view.classList.toggle("follow", follow);
  if (follow) {
    view.style.width = `${picture.width}px`;
    view.style.height = `${picture.height}px`;
  } else {
    view.style.width = "";
    view.style.height = "";
  }
  // The view measured without the picture in it, whose scroll bars would
  // take from its size.
  canvas.style.width = "0px";
  canvas.style.height = "0px";
  const mode = document.querySelector("input[name=mode]:checked").value;
  const size = DrawnSize(mode, view.clientWidth, view.clientHeight, picture.width, picture.height);
  canvas.style.width = `${size.width}px`;
  canvas.style.height = `${size.height}px`;
}

function Show(name, answer) {
  picture = { name, width: answer.width, height: answer.height };
  canvas.width = answer.width;
  canvas.height = answer.height;
  canvas.getContext("2d").putImageData(
      new ImageData(new Uint8ClampedArray(answer.rgba), answer.width, answer.height), 0, 0);
  canvas.hidden = false;
  $("hint").hidden = true;
  $("save-bmp").disabled = false;
  $("save-png").disabled = false;
  Draw();
}

// The head of the queue read and shown; "No Data" when nothing waits.
function ShowNext() {
  return Then(async () => {
    const next = queue.take();
    if (next === null) {
      SetTitle(StatusLine.empty());
      return;
    }
    HideRefusal();
    const name = next.file.name;
    let bytes = null;
    try {
      bytes = await next.file.arrayBuffer();
    } catch (error) {
      bytes = null; // gone since it was chosen, or a folder
    }
    const answer = bytes !== null ? await Ask({ op: "read", name, bytes }, [bytes])
                                  : await Ask({ op: "unopened", name });
    if (answer.ok) {
      Show(name, answer);
      SetTitle(StatusLine.shown(next.count, name));
    } else {
      SetTitle(StatusLine.refused(name));
      ShowRefusal(answer.message, name);
    }
  });
}

function Download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function SaveBmp() {
  if (!picture) return Promise.resolve();
  const shown = picture;
  return Then(async () => {
    const name = OutputName(shown.name, "BMP");
    const answer = await Ask({ op: "bmp", name });
    if (!answer.ok) {
      ShowRefusal(answer.message, null);
      return;
    }
    Download(new Blob([answer.bytes], { type: "image/bmp" }), name);
    SetTitle(StatusLine.saved(name));
  });
}

function SavePng() {
  if (!picture) return Promise.resolve();
  const shown = picture;
  return Then(async () => {
    const name = OutputName(shown.name, "PNG");
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
    Download(blob, name);
    SetTitle(StatusLine.saved(name));
  });
}

// Files (each {path, file}) converted into one ZIP file named zipName.
function ConvertToZip(files, zipName) {
  return Then(async () => {
    const log = $("log");
    log.hidden = false;
    if (files.length === 0) {
      log.textContent = texts.nothingToConvert;
      return;
    }
    const format = $("format").value;
    log.textContent = texts.converting(0, files.length);
    const answer = await Ask({ op: "zip", files, format, zipName }, [], ([done, all]) => {
      log.textContent = texts.converting(done, all);
    });
    const lines = (answer.refusals || []).map((refusal) => `${refusal.path}: ${refusal.message}`);
    if (answer.full) lines.push(texts.zipTooLarge);
    if (answer.blob) Download(answer.blob, zipName);
    lines.unshift(texts.converted(answer.converted || 0, (answer.refusals || []).length, zipName));
    log.textContent = lines.join("\n");
  });
}

function IsZbmName(name) {
  return /\.zbm$/i.test(name);
}

// The files of a dropped folder, with their paths below it; only ZBM
// files, as the converter takes from a folder.
async function FolderFiles(entry) {
  const found = [];
  async function Walk(directory, prefix) {
    const reader = directory.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) return;
      for (const child of batch) {
        if (child.isDirectory) {
          await Walk(child, `${prefix}${child.name}/`);
        } else if (IsZbmName(child.name)) {
          const file = await new Promise((resolve, reject) => child.file(resolve, reject));
          found.push({ path: `${prefix}${child.name}`, file });
        }
      }
    }
  }
  await Walk(entry, `${entry.name}/`);
  found.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  return found;
}

// A drop or a paste: files join the queue in the order of the list and the
// last of them is shown; each folder becomes a ZIP file of its pictures.
async function Take(dataTransfer) {
  const files = [];
  const folders = [];
  // The file items only: a drop from a file manager may carry its names
  // as text besides.
  const items = Array.from(dataTransfer.items || []).filter((item) => item.kind === "file");
  if (items.length === 0) files.push(...Array.from(dataTransfer.files || []));
  for (const item of items) {
    const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
    const file = entry && entry.isDirectory ? null : item.getAsFile();
    if (entry && entry.isDirectory) folders.push(entry);
    else if (file) files.push(file);
  }
  if (files.length > 0) {
    queue.push(files);
    ShowNext();
  }
  for (const folder of folders) ConvertToZip(await FolderFiles(folder), `${folder.name}.zip`);
}

// A click on the bar's buttons leaves the keys with the picture, so that
// Space and Enter go on stepping through the queue.
$("bar").addEventListener("mousedown", (event) => {
  if (event.target.closest("button")) event.preventDefault();
});
$("open-button").onclick = () => $("open-input").click();
$("open-input").onchange = (event) => {
  const files = Array.from(event.target.files);
  event.target.value = "";
  if (files.length === 0) return;
  queue.push(files);
  ShowNext();
};
$("next-button").onclick = () => ShowNext();
$("save-bmp").onclick = () => SaveBmp();
$("save-png").onclick = () => SavePng();
$("refusal-ok").onclick = () => HideRefusal();
$("convert-files-button").onclick = () => $("convert-files").click();
$("convert-files").onchange = (event) => {
  const files = Array.from(event.target.files).map((file) => ({ path: file.name, file }));
  event.target.value = "";
  ConvertToZip(files, language === "ja" ? "変換.zip" : "converted.zip");
};
$("convert-folder-button").onclick = () => $("convert-folder").click();
$("convert-folder").onchange = (event) => {
  const all = Array.from(event.target.files);
  event.target.value = "";
  const files = all.filter((file) => IsZbmName(file.name))
                   .map((file) => ({ path: file.webkitRelativePath || file.name, file }))
                   .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  const top = files.length ? files[0].path.split("/")[0] : "converted";
  ConvertToZip(files, `${top}.zip`);
};
// An option changed by the mouse hands the keys back to the view, so that
// Space goes on meaning "next" rather than the option's own key.
function OptionChanged() {
  Draw();
  view.focus({ preventScroll: true });
}
for (const radio of document.querySelectorAll("input[name=mode]")) radio.onchange = OptionChanged;
$("follow").onchange = OptionChanged;
window.addEventListener("resize", () => Draw());

view.addEventListener("click", () => ShowNext());
view.addEventListener("contextmenu", (event) => {
  event.preventDefault();
  ShowNext();
});
document.addEventListener("keydown", (event) => {
  if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement ||
      event.target instanceof HTMLButtonElement || event.ctrlKey || event.metaKey || event.altKey) {
    return;
  }
  if (event.key === " " || event.key === "Enter") {
    event.preventDefault();
    ShowNext();
  } else if (event.key === "s" || event.key === "S" || event.key === "e" || event.key === "E") {
    event.preventDefault();
    SaveBmp();
  }
});

document.addEventListener("dragover", (event) => {
  event.preventDefault();
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
document.addEventListener("drop", (event) => {
  event.preventDefault();
  document.body.classList.remove("dragging");
  Take(event.dataTransfer);
});
document.addEventListener("paste", (event) => {
  if (event.clipboardData && event.clipboardData.files.length > 0) {
    event.preventDefault();
    Take(event.clipboardData);
  }
});
