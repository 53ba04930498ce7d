#pragma once

namespace pelvar::page_channel {

// The isolated world that holds the message handler and the relay; page scripts cannot
// reach it, and sub-frames do not get it.
inline constexpr const char* kWorld = "pelvar-shell";
inline constexpr const char* kHandler = "pelvar";

// Page world, top frame, document start, before the bridge: the shell IPC object.
inline constexpr const char* kPageIpcScript = R"JS((function () {
  if (window.__PELVAR_IPC__) return;
  var pending = new Map();
  var next = 1;
  document.addEventListener('pelvar-ipc-reply', function (event) {
    var reply;
    try { reply = JSON.parse(event.detail); } catch (e) { return; }
    var waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if (reply.ok) {
      var value = null;
      try { value = JSON.parse(reply.payload); } catch (e) {}
      waiter.resolve(value);
    } else {
      waiter.reject(String(reply.payload));
    }
  });
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      var message = { id: id, cmd: String(command), bytes: bytes,
                      args: bytes || args === undefined ? {} : args };
      var text;
      try { text = JSON.stringify(message); } catch (e) {
        pending.delete(id);
        reject(String(e && e.message));
        return;
      }
      document.dispatchEvent(new CustomEvent('pelvar-ipc-request', { detail: text }));
    });
  }
  Object.defineProperty(window, '__PELVAR_IPC__', {
    value: Object.freeze({ invoke: invoke }), writable: false, configurable: false
  });
})();
)JS";

// Isolated world, top frame, document start: relays page requests to the program.
inline constexpr const char* kRelayScript = R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers &&
                window.webkit.messageHandlers.pelvar;
  if (!handler) return;
  function answer(id, ok, payload) {
    document.dispatchEvent(new CustomEvent('pelvar-ipc-reply', {
      detail: JSON.stringify({ id: id, ok: ok, payload: payload })
    }));
  }
  document.addEventListener('pelvar-ipc-request', function (event) {
    var message;
    try { message = JSON.parse(event.detail); } catch (e) { return; }
    if (typeof message !== 'object' || message === null) return;
    var envelope = JSON.stringify({ cmd: String(message.cmd), args: message.args,
                                    bytes: !!message.bytes, origin: location.origin });
    handler.postMessage(envelope).then(function (reply) {
      answer(message.id, true, String(reply));
    }, function (error) {
      answer(message.id, false, error && error.message !== undefined ? error.message : String(error));
    });
  });
})();
)JS";

}  // namespace pelvar::page_channel
