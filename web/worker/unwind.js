// The core's own way to wait, where the browser cannot suspend WebAssembly: the core is built with
// binaryen's asyncify (see web/CMakeLists.txt), so a call into the page that returns a promise
// unwinds the core's stack into its memory, and once the promise settles the entry is called again
// and rewinds to where it was.

// Room for the core's stack while it waits: its locals and calls at the deepest read or write.
const kUnwindRoom = 256 << 10;
// asyncify_get_state's answers.
const kUnwinding = 1;
const kRewinding = 2;

// The waits of one instance: wrap makes a call into the page that may return a promise; call runs an
// entry to its end through every wait. exports are the instance's, once made.
export function makeUnwinder() {
  let exports = null;
  let room = 0;          // where the stack is kept while unwound: { current, end } and the stack
  let settling = null;   // the promise the core unwound for
  let settled;           // its value, for the call the core makes again as it rewinds
  return {
    start(instanceExports, alloc) {
      exports = instanceExports;
      room = alloc(kUnwindRoom);
      if (room === 0) throw new Error('no memory for the core to wait in');
    },
    wrap(call) {
      return (...args) => {
        if (exports !== null && exports.asyncify_get_state() === kRewinding) {
          exports.asyncify_stop_rewind();
          return settled;
        }
        const value = call(...args);
        if (!(value instanceof Promise)) return value;
        settling = value;
        const view = new DataView(exports.memory.buffer);
        view.setUint32(room, room + 8, true);
        view.setUint32(room + 4, room + kUnwindRoom, true);
        exports.asyncify_start_unwind(room);
        return 0;
      };
    },
    async call(entry, ...args) {
      let status = entry(...args);
      while (exports.asyncify_get_state() === kUnwinding) {
        exports.asyncify_stop_unwind();
        settled = await settling;
        settling = null;
        exports.asyncify_start_rewind(room);
        status = entry(...args);
      }
      return status;
    },
  };
}
