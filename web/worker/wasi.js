// The core's WASI imports: the little of WASI that the C and C++ runtimes ask for, which is no
// environment, a clock, and no files.

// The answers for a core whose memory memoryOf gives, as it is at the call.
export function makeWasi(memoryOf) {
  return {
    environ_sizes_get: (countPointer, sizePointer) => {
      new DataView(memoryOf().buffer).setUint32(countPointer, 0, true);
      new DataView(memoryOf().buffer).setUint32(sizePointer, 0, true);
      return 0;
    },
    environ_get: () => 0,
    clock_time_get: (id, precision, timePointer) => {
      const now = BigInt(Math.round((id === 0 ? Date.now() : performance.now()) * 1e6));
      new DataView(memoryOf().buffer).setBigUint64(timePointer, now, true);
      return 0;
    },
    fd_close: () => 8,   // EBADF: there are no files in here
    fd_seek: () => 8,
    fd_write: () => 8,
    proc_exit: (code) => { throw new Error(`the core ended with status ${code}`); },
  };
}
