// The reader Worker: its whole script, one function whose source starts each reader Worker.

// The reader: a Worker of its own that streams a file from its start into the buffers it is lent,
// and hands each back filled, so that the browser reads the next slices while the core digests
// this one. Told to copy the file too, it writes each slice into the copy before it hands it back,
// so that what the core digests is what the copy holds. Runs as the source of a Worker (see
// makeStreamedReader).
export function readerMain() {
  const reasonOf = (error) => ({ name: error.name, message: error.message });
  let reader = null;
  let copy = null;     // the copy's synchronous access handle, while it is made
  let copyFailure = null;
  let streamed = 0;
  let filling = Promise.resolve();
  // Fills buffer from the stream, as far as the file goes, and hands it back.
  async function fill(buffer) {
    const start = streamed;
    let got = 0;
    try {
      while (got < buffer.byteLength) {
        const { done, value } = await reader.read(new Uint8Array(buffer, got, buffer.byteLength - got));
        // The stream hands the buffer back as a new object, at the end too.
        if (value !== undefined) buffer = value.buffer;
        if (done) break;
        got += value.byteLength;
      }
      if (copy !== null && got > 0 && copyFailure === null) {
        // A copy that cannot be written does not stop the reading: the core digests the source
        // to its end, as it would have, and learns of the failure when it asks for the copy.
        try {
          const written = copy.write(new Uint8Array(buffer, 0, got), { at: start });
          if (written !== got) throw new Error(`only ${written} of ${got} bytes were written`);
        } catch (error) {
          copyFailure = reasonOf(error);
        }
      }
    } catch (error) {
      postMessage({ type: 'failed', start, reason: reasonOf(error) });
      return;
    }
    streamed += got;
    postMessage({ type: 'slice', start, count: got, buffer }, [buffer]);
  }
  onmessage = (event) => {
    const { file, copyTo, buffer, finish } = event.data;
    if (file !== undefined) {
      reader = file.stream().getReader({ mode: 'byob' });
      if (copyTo) {
        filling = filling.then(async () => { copy = await copyTo.createSyncAccessHandle(); }).catch((error) => {
          copyFailure = reasonOf(error);
        });
      }
    }
    if (finish) {
      // Once the slices lent so far are in: the copy is flushed and let go of.
      filling = filling.then(() => {
        let reason = copyFailure;
        try {
          if (copy !== null) {
            if (reason === null) copy.flush();
            copy.close();
          }
        } catch (error) {
          if (reason === null) reason = reasonOf(error);
        }
        copy = null;
        postMessage({ type: 'finished', reason });
      });
      return;
    }
    // One slice at a time, in order.
    filling = filling.then(() => fill(buffer)).catch((error) => {
      postMessage({ type: 'failed', start: streamed, reason: reasonOf(error) });
    });
  };
}
