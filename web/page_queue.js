// The files waiting to be shown, as the viewer keeps them: a stack, the
// newest first, so that the files of one drop are shown from the last name
// of the drop to the first. A ZBM file holds one image, so each file leaves
// the queue after its one attempt, shown or refused.
"use strict";

class FileStack {
  constructor() {
    this.entries = []; // the head (shown next) is the last element
  }
  get count() {
    return this.entries.length;
  }
  // Files in the order of the drop list (or of the file input).
  push(files) {
    for (const file of files) this.entries.push(file);
  }
  // The head entry and the count with it still queued, the entry removed;
  // null when the queue is empty.
  take() {
    if (this.entries.length === 0) return null;
    const count = this.entries.length;
    return { file: this.entries.pop(), count };
  }
}

// The status line in the title, as the viewer words it.
const StatusLine = {
  empty: () => "No Data",
  shown: (count, name) => `(${count}):[1/1]|${name}`,
  refused: (name) => `Error|${name}`,
  saved: (name) => `${name} is saved.`,
};

// The name the viewer's save gives the image of a file: the base name with
// ".BMP" (".PNG" for the PNG the converter writes).
function OutputName(sourceName, extension) {
  const dot = sourceName.lastIndexOf(".");
  const base = dot >= 0 ? sourceName.slice(0, dot) : sourceName;
  return `${base}.${extension}`;
}

// The drawn size of a w x h picture in a cw x ch view, as the viewer's
// three modes draw it: "fit" always scales to fit, "shrink" scales only
// a picture that does not fit, "actual" never scales. The scale is the
// smaller of the two ratios, the sizes cut to whole pixels.
function DrawnSize(mode, cw, ch, w, h) {
  const fits = w <= cw && h <= ch;
  if (mode === "actual" || (mode === "shrink" && fits)) return { width: w, height: h };
  const across = cw / w;
  const down = ch / h;
  const factor = down < across ? down : across;
  if (factor === 1) return { width: w, height: h };
  return { width: Math.trunc(w * factor), height: Math.trunc(h * factor) };
}
