// CRC-32 as a ZIP keeps it (zlib's: the reflected polynomial 0xEDB88320, started and ended with all
// ones), eight bytes a step through eight tables, and of a Blob read once, a piece at a time.

// kCrcTables[k][b]: the CRC of byte b followed by k zero bytes, without the start and end.
const kCrcTables = (() => {
  const tables = [];
  for (let k = 0; k < 8; k++) tables.push(new Uint32Array(256));
  for (let b = 0; b < 256; b++) {
    let crc = b;
    for (let bit = 0; bit < 8; bit++) crc = crc & 1 ? 0xEDB88320 ^ (crc >>> 1) : crc >>> 1;
    tables[0][b] = crc;
  }
  for (let b = 0; b < 256; b++) {
    for (let k = 1; k < 8; k++) tables[k][b] = tables[0][tables[k - 1][b] & 0xFF] ^ (tables[k - 1][b] >>> 8);
  }
  return tables;
})();

// Whether this machine keeps a 32-bit word's low byte first, so that four bytes are read as one word.
const kLowByteFirst = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// The CRC-32 of what gave crc (0 for nothing) followed by bytes, as an unsigned number.
function crc32Update(crc, bytes) {
  const [t0, t1, t2, t3, t4, t5, t6, t7] = kCrcTables;
  let c = ~crc;
  let i = 0;
  if (kLowByteFirst && bytes.byteOffset % 4 === 0) {
    const words = new Uint32Array(bytes.buffer, bytes.byteOffset, (bytes.length >> 3) * 2);
    for (let j = 0; j < words.length; j += 2) {
      const low = c ^ words[j];
      const high = words[j + 1];
      c = t7[low & 0xFF] ^ t6[(low >>> 8) & 0xFF] ^ t5[(low >>> 16) & 0xFF] ^ t4[low >>> 24] ^
        t3[high & 0xFF] ^ t2[(high >>> 8) & 0xFF] ^ t1[(high >>> 16) & 0xFF] ^ t0[high >>> 24];
    }
    i = words.length * 4;
  }
  for (; i < bytes.length; i++) c = t0[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
  return ~c >>> 0;
}

// Read from a Blob at a time, into one buffer lent to each read: no piece is left behind for the
// garbage collector, and the page holds no more of the Blobs than this.
const kCrcSlice = 4 << 20;

// Returns a function that gives the CRC-32 of a Blob's bytes, read once, a piece at a time, into the
// one buffer of all its calls: (blob, read, stopped), read(n) told of each n bytes read; null where
// stopped() turns true between two pieces. A failed read (a file changed under the browser) is thrown.
export function makeCrcReader() {
  let buffer = null;
  return async (blob, read, stopped) => {
    let crc = 0;
    let reader = null;
    try {
      reader = blob.stream().getReader({ mode: 'byob' });
    } catch {
      // A browser whose Blob streams are not byte streams: slices, each a buffer of its own.
      for (let at = 0; at < blob.size; at += kCrcSlice) {
        if (stopped()) return null;
        const bytes = new Uint8Array(await blob.slice(at, Math.min(blob.size, at + kCrcSlice)).arrayBuffer());
        crc = crc32Update(crc, bytes);
        read(bytes.length);
      }
      return stopped() ? null : crc;
    }
    try {
      buffer ??= new ArrayBuffer(kCrcSlice);
      for (let left = blob.size; left > 0;) {
        if (stopped()) return null;
        const { done, value } = await reader.read(new Uint8Array(buffer, 0, Math.min(left, kCrcSlice)));
        if (done) break;
        buffer = value.buffer;
        crc = crc32Update(crc, value);
        read(value.byteLength);
        left -= value.byteLength;
      }
    } finally {
      reader.cancel().catch(() => {});
    }
    return stopped() ? null : crc;
  };
}
