// CRC-32 as a ZIP keeps it (zlib's: the reflected polynomial 0xEDB88320, started and ended with all
// ones), eight bytes a step through eight tables, and of a Blob read once, a slice at a time.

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

// The CRC-32 of what gave crc (0 for nothing) followed by bytes, as an unsigned number.
function crc32Update(crc, bytes) {
  const [t0, t1, t2, t3, t4, t5, t6, t7] = kCrcTables;
  let c = ~crc;
  let i = 0;
  for (const whole = bytes.length - (bytes.length % 8); i < whole; i += 8) {
    const low = c ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24));
    c = t7[low & 0xFF] ^ t6[(low >>> 8) & 0xFF] ^ t5[(low >>> 16) & 0xFF] ^ t4[low >>> 24] ^
      t3[bytes[i + 4]] ^ t2[bytes[i + 5]] ^ t1[bytes[i + 6]] ^ t0[bytes[i + 7]];
  }
  for (; i < bytes.length; i++) c = t0[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
  return ~c >>> 0;
}

// Read from a Blob at a time: the only copy of its bytes the page holds.
const kCrcSlice = 4 << 20;

// The CRC-32 of blob's bytes, read once, a slice at a time; read(n) is told of each n bytes read.
// Null where stopped() turns true between two slices. A failed read (a file changed under the
// browser) is thrown.
export async function crc32OfBlob(blob, read, stopped) {
  let crc = 0;
  for (let at = 0; at < blob.size; at += kCrcSlice) {
    if (stopped()) return null;
    const bytes = new Uint8Array(await blob.slice(at, Math.min(blob.size, at + kCrcSlice)).arrayBuffer());
    crc = crc32Update(crc, bytes);
    read(bytes.length);
  }
  return stopped() ? null : crc;
}
