#pragma once

namespace pelvar::page_channel {

// Page world, top frame, document start, before the bridge: the shell IPC object. The web
// process extension has just given this frame's window the function that carries requests
// to the program; the object keeps it and takes the name away, so later page scripts reach
// the program through the object only. document.open() keeps the window, and with it the
// function this object holds.
inline constexpr const char* kPageIpcScript = R"JS((function () {
  if (window.__PELVAR_IPC__) return;
  var channel = window.__pelvarChannel;
  delete window.__pelvarChannel;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var next = 1;
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      var message = { id: next++, cmd: String(command), bytes: bytes,
                      args: bytes || args === undefined ? {} : args };
      var text;
      try { text = stringify(message); } catch (e) {
        reject(String(e && e.message));
        return;
      }
      if (typeof channel !== 'function') {
        reject('invalid request');
        return;
      }
      channel(text, function (payload) {
        var value = null;
        try { value = parse(payload); } catch (e) {}
        resolve(value);
      }, function (error) {
        reject(String(error));
      });
    });
  }
  Object.defineProperty(window, '__PELVAR_IPC__', {
    value: Object.freeze({ invoke: invoke }), writable: false, configurable: false
  });
})();
)JS";

}  // namespace pelvar::page_channel
