#pragma once

namespace pelvar::page_channel {

// Top-level document, document start, before the facilities' scripts and the bridge: the
// shell IPC object over WebView2's message port. The port's functions are taken before any
// page script runs, and the answers are heard on window.chrome.webview, not on the
// document, so document.open() (which drops the document's and the window's listeners)
// cannot cut the page off from its answers. Each document picks its own key, which the
// program echoes, so an answer meant for the previous document settles nothing here.
inline constexpr const char* kPageIpcScript = R"JS((function () {
  if (window.__PELVAR_IPC__) return;
  var port = window.chrome && window.chrome.webview;
  if (!port || typeof port.postMessage !== 'function') return;
  var post = port.postMessage.bind(port);
  var listen = port.addEventListener.bind(port);
  var key = Math.random().toString(36).slice(2) + '.' + Date.now().toString(36);
  var pending = new Map();
  var next = 1;
  listen('message', function (event) {
    var reply = event.data;
    if (!reply || typeof reply !== 'object' || reply.ipc !== key) return;
    var waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if (reply.ok) {
      waiter.resolve(reply.payload === undefined ? null : reply.payload);
    } else {
      waiter.reject(String(reply.payload));
    }
  });
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      var message = { ipc: key, id: id, cmd: String(command), bytes: bytes,
                      args: bytes || args === undefined ? {} : args };
      var text;
      try { text = JSON.stringify(message); } catch (e) {
        reject(String(e && e.message));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try { post(text); } catch (e) {
        pending.delete(id);
        reject(String(e && e.message));
      }
    });
  }
  Object.defineProperty(window, '__PELVAR_IPC__', {
    value: Object.freeze({ invoke: invoke }), writable: false, configurable: false
  });
})();
)JS";

}  // namespace pelvar::page_channel
