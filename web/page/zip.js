// A ZIP archive of stored files, laid out before a byte of them is read: the names it may hold, and
// the headers that go before each file and after the last. The files' bytes are not here: the page
// puts the headers and the files it holds side by side in one Blob.
//
// Each file is stored as it is (method 0), its name in UTF-8 (flag bit 11), with its CRC-32 and
// sizes in its local header: no data descriptor follows it. A size or offset that does not fit in
// 32 bits (all ones included), or a count that does not fit in 16, is written as all ones where it
// would go and in full in a Zip64 field: the file's Zip64 extra field, and the Zip64 end records
// before the end record.
//
//   [local header 1][file 1] … [local header n][file n] [central header 1 … n]
//   [Zip64 end record][Zip64 end locator]   (only where something does not fit)
//   [end record]

// A field of all ones says "see the Zip64 field".
const kZipNo32 = 0xFFFFFFFF;
const kZipNo16 = 0xFFFF;
// The versions a reader needs: 2.0 for stored files in folders, 4.5 for the Zip64 fields.
const kZipPlain = 20;
const kZipFull = 45;
// Made on Unix (3), so that the file modes in the central headers count: rw-r--r--, a regular file.
const kZipMadeBy = (3 << 8) | kZipFull;
const kZipFileMode = 0x81A4 * 0x10000;  // 0100644 in the upper half
const kZipUtf8Names = 0x0800;
const kZip64Id = 0x0001;

// The name of a file in the archive, from its path's parts inside the set's folder, or why the archive
// cannot hold it: { name } or { why }. The parts are the set's own reading of the path (either slash
// between parts, "." and ".." taken as a shell would, null where the path leads outside the folder), so
// a path such as "C:\games\x", "/etc/x" or "../x" is refused here, never made relative; what is left
// is checked again, as a name a ZIP must not hold: "a\b" is two folders down as a set reads it, but an
// archive's name has '/' alone between its parts.
function zipEntryName(parts) {
  if (parts === null || parts.length === 0) return { why: 'it is not inside the set\'s folder' };
  for (const part of parts) {
    if (part === '' || part === '.' || part === '..' || /[\\/\0]/.test(part)) {
      return { why: `its part ${JSON.stringify(part)} cannot be a name in a ZIP` };
    }
  }
  if (/^[A-Za-z]:/.test(parts[0])) return { why: 'it starts with a drive' };
  const name = parts.join('/');
  if (new TextEncoder().encode(name).length > kZipNo16) return { why: 'it is too long for a ZIP' };
  return { name };
}

// The names of files in one archive, from each file's path parts (see zipEntryName), in order:
// { names }, or { index, why } for the first path the archive cannot hold, among them a name that
// another path takes as its folder (a file "data" and a file "data/x"), which no folder can hold.
export function zipNames(paths) {
  const names = [];
  for (const [index, parts] of paths.entries()) {
    const entry = zipEntryName(parts);
    if (entry.why !== undefined) return { index, why: entry.why };
    names.push(entry.name);
  }
  const files = new Map(names.map((name, index) => [name, index]));
  for (const [index, name] of names.entries()) {
    for (let slash = name.indexOf('/'); slash !== -1; slash = name.indexOf('/', slash + 1)) {
      const other = files.get(name.slice(0, slash));
      if (other !== undefined) return { index, why: `it needs a folder ${name.slice(0, slash)}, which is a file too` };
    }
    if (files.get(name) !== index) return { index, why: `another file has the same name, ${name}` };
  }
  return { names };
}

// A date and time as a ZIP keeps them (local time, two seconds apart, 1980 to 2107): { time, day }.
function zipDosTime(when) {
  const year = when.getFullYear();
  if (year < 1980) return { time: 0, day: (1 << 5) | 1 };
  if (year > 2107) return { time: (23 << 11) | (59 << 5) | 29, day: (127 << 9) | (12 << 5) | 31 };
  return {
    time: (when.getHours() << 11) | (when.getMinutes() << 5) | (when.getSeconds() >> 1),
    day: ((year - 1980) << 9) | ((when.getMonth() + 1) << 5) | when.getDate(),
  };
}

// Little-endian fields written one after another into bytes of a known length.
class ZipFields {
  constructor(length) {
    this.bytes = new Uint8Array(length);
    this.view = new DataView(this.bytes.buffer);
    this.at = 0;
  }

  u16(value) {
    this.view.setUint16(this.at, value, true);
    this.at += 2;
    return this;
  }

  u32(value) {
    this.view.setUint32(this.at, value, true);
    this.at += 4;
    return this;
  }

  // A size or offset below 2^53, as every number the page holds is.
  u64(value) {
    return this.u32(value % 0x100000000).u32(Math.floor(value / 0x100000000));
  }

  raw(bytes) {
    this.bytes.set(bytes, this.at);
    this.at += bytes.length;
    return this;
  }
}

// What goes around files each { name, size, crc } (size in bytes, crc the CRC-32 of its bytes, as an
// unsigned number), stored in this order with the time when: { heads, tail, size }, heads[i] the
// bytes just before file i, tail the bytes after the last, size the whole archive's. The layout does
// not depend on the CRCs: with any, it tells the archive's size.
export function zipLayout(files, when) {
  const { time, day } = zipDosTime(when);
  const heads = [];
  const centrals = [];
  let offset = 0;
  for (const { name, size, crc } of files) {
    const nameBytes = new TextEncoder().encode(name);
    // A file past either limit has both sizes in its Zip64 fields, whatever they are: a reader may
    // take a size of exactly all ones, or one of the file before, for "see the Zip64 field".
    const far = offset >= kZipNo32;
    const full = far || size >= kZipNo32;
    const stated = full ? kZipNo32 : size;
    const version = full ? kZipFull : kZipPlain;
    const head = new ZipFields(30 + nameBytes.length + (full ? 20 : 0));
    head.u32(0x04034b50).u16(version).u16(kZipUtf8Names).u16(0).u16(time).u16(day).u32(crc >>> 0);
    head.u32(stated).u32(stated).u16(nameBytes.length).u16(full ? 20 : 0).raw(nameBytes);
    if (full) head.u16(kZip64Id).u16(16).u64(size).u64(size);
    heads.push(head.bytes);
    // The central header's Zip64 field: the sizes, then the offset of the local header where it is far.
    const extra = full ? 16 + (far ? 8 : 0) : 0;
    const central = new ZipFields(46 + nameBytes.length + (full ? 4 + extra : 0));
    central.u32(0x02014b50).u16(kZipMadeBy).u16(version).u16(kZipUtf8Names).u16(0).u16(time).u16(day).u32(crc >>> 0);
    central.u32(stated).u32(stated).u16(nameBytes.length).u16(full ? 4 + extra : 0);
    central.u16(0).u16(0).u16(0).u32(kZipFileMode).u32(far ? kZipNo32 : offset).raw(nameBytes);
    if (full) central.u16(kZip64Id).u16(extra).u64(size).u64(size);
    if (far) central.u64(offset);
    centrals.push(central.bytes);
    offset += head.bytes.length + size;
  }
  const directorySize = centrals.reduce((sum, central) => sum + central.length, 0);
  const count = files.length;
  const ends64 = count >= kZipNo16 || directorySize >= kZipNo32 || offset >= kZipNo32;
  const tail = new ZipFields(directorySize + (ends64 ? 56 + 20 : 0) + 22);
  for (const central of centrals) tail.raw(central);
  if (ends64) {
    const record = offset + directorySize;
    tail.u32(0x06064b50).u64(44).u16(kZipMadeBy).u16(kZipFull).u32(0).u32(0).u64(count).u64(count);
    tail.u64(directorySize).u64(offset);
    tail.u32(0x07064b50).u32(0).u64(record).u32(1);
  }
  tail.u32(0x06054b50).u16(0).u16(0).u16(Math.min(count, kZipNo16)).u16(Math.min(count, kZipNo16));
  tail.u32(Math.min(directorySize, kZipNo32)).u32(Math.min(offset, kZipNo32)).u16(0);
  return { heads, tail: tail.bytes, size: offset + tail.bytes.length };
}
