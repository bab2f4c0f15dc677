// The imports of platform/web.cc: the worker's input and output.
// worker.js sets Module.weftorio to an object with
//   length(): the input's length in bytes, or -1;
//   read(offset, view): fills the Uint8Array `view` from `offset`, true when it could;
//   write(offset, view): writes all of `view` at `offset`, true when it did.
// The views point into the wasm memory, which does not grow while they live.
mergeInto(LibraryManager.library, {
  weftorjs_inputlength: function () {
    return Module.weftorio.length();
  },
  weftorjs_read: function (offset, buffer, size) {
    return Module.weftorio.read(offset, HEAPU8.subarray(buffer, buffer + size)) ? 1 : 0;
  },
  weftorjs_write: function (offset, data, size) {
    return Module.weftorio.write(offset, HEAPU8.subarray(data, data + size)) ? 1 : 0;
  },
});
