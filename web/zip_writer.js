// A ZIP file of stored (uncompressed) entries, as every unzip reads it:
// BMP and PNG files gain little from deflate in a browser's time, and a
// stored entry is its bytes and a CRC. Names are UTF-8 (flag bit 11).
// Without the 64-bit extensions an archive stays under 4 GB and 65535
// entries; add() says when an entry would pass that.
"use strict";

const ZipCrcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function ZipCrc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = ZipCrcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

class ZipWriter {
  constructor(date) {
    this.parts = [];
    this.central = [];
    this.offset = 0;
    this.centralSize = 0;
    this.names = new Set();
    const d = date || new Date();
    // MS-DOS time and date, local time, from 1980 on.
    this.dosTime = (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1);
    this.dosDate = (Math.max(d.getFullYear() - 1980, 0) << 9) | ((d.getMonth() + 1) << 5) | d.getDate();
  }

  // A name not yet in the archive: "a (2).BMP" after "a.BMP".
  uniqueName(name) {
    if (!this.names.has(name.toLowerCase())) return name;
    const dot = name.lastIndexOf(".");
    const base = dot > name.lastIndexOf("/") ? name.slice(0, dot) : name;
    const extension = base.length < name.length ? name.slice(base.length) : "";
    for (let n = 2; ; n++) {
      const candidate = `${base} (${n})${extension}`;
      if (!this.names.has(candidate.toLowerCase())) return candidate;
    }
  }

  // Adds bytes (a Uint8Array) under name; the name actually used, or null
  // when the archive would pass what it can hold.
  add(name, bytes) {
    name = this.uniqueName(name);
    const encoded = new TextEncoder().encode(name);
    const local = 30 + encoded.length;
    if (this.central.length >= 0xffff || encoded.length > 0xffff ||
        this.offset + local + bytes.length + this.centralSize + 46 + encoded.length + 22 > 0xffffffff) {
      return null;
    }
    const crc = ZipCrc32(bytes);
    const head = new DataView(new ArrayBuffer(30));
    head.setUint32(0, 0x04034b50, true);
    this.fillCommon(head, 4, crc, bytes.length, encoded.length);
    this.parts.push(new Uint8Array(head.buffer), encoded, bytes);
    this.central.push({ encoded, crc, size: bytes.length, offset: this.offset });
    this.names.add(name.toLowerCase());
    this.centralSize += 46 + encoded.length;
    this.offset += local + bytes.length;
    return name;
  }

  // Version needed, flags, method, time, date, CRC, sizes and name length:
  // the fields the local and the central headers share.
  fillCommon(view, at, crc, size, nameLength) {
    view.setUint16(at, 20, true);
    view.setUint16(at + 2, 0x0800, true);
    view.setUint16(at + 4, 0, true);
    view.setUint16(at + 6, this.dosTime, true);
    view.setUint16(at + 8, this.dosDate, true);
    view.setUint32(at + 10, crc, true);
    view.setUint32(at + 14, size, true);
    view.setUint32(at + 18, size, true);
    view.setUint16(at + 22, nameLength, true);
    view.setUint16(at + 24, 0, true);
  }

  get count() {
    return this.central.length;
  }

  // The archive as a Blob.
  finish() {
    const start = this.offset;
    const parts = this.parts.slice();
    for (const entry of this.central) {
      const head = new DataView(new ArrayBuffer(46));
      head.setUint32(0, 0x02014b50, true);
      head.setUint16(4, 20, true);
      this.fillCommon(head, 6, entry.crc, entry.size, entry.encoded.length);
      // comment length, disk, internal and external attributes: 0
      head.setUint32(42, entry.offset, true);
      parts.push(new Uint8Array(head.buffer), entry.encoded);
    }
    const size = this.centralSize;
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, this.central.length, true);
    end.setUint16(10, this.central.length, true);
    end.setUint32(12, size, true);
    end.setUint32(16, start, true);
    parts.push(new Uint8Array(end.buffer));
    return new Blob(parts, { type: "application/zip" });
  }
}
