// The Worker's state, in one object: what one request leaves for the next.
export const state = {
  // The compiled core, sent by the page.
  module: null,
  // Where the browser can suspend WebAssembly while a promise settles (JavaScript Promise
  // Integration), a reader Worker of its own streams the source into a few buffers that go back and
  // forth: the browser reads the next slices while the core digests this one, and no buffer is left
  // for the garbage collector. The page may say not to (#wait=no), to try what browsers without it do.
  canSuspend: typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function',
  // The reader's script, as the address every reader Worker of this Worker starts from.
  readerAddress: null,
  // The page reads the picked files and moves their slices here (see page-slices.js): where this
  // Worker reads no Blob, or the page asks it to (its test hook).
  readsBlobs: true,
  // The slices asked of the page and not yet arrived, by the file's key and the slice's start.
  askedSlices: new Map(),
  // The locks of the results this page offers now, let go when a new run starts.
  offeredLocks: [],
};
