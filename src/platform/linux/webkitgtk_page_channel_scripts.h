#pragma once

namespace pelvar::page_channel {

// The isolated world that holds the message handler and the relay; page scripts cannot
// reach it, and sub-frames do not get it.
inline constexpr const char* kWorld = "pelvar-shell";
inline constexpr const char* kHandler = "pelvar";

// The page world and the relay share only the DOM. Requests and replies travel as events
// on a node that only the two scripts hold, outside the document: document.open() (or
// document.write() after load) drops the listeners of the document, of every node in it
// and of the window, never those of a node it does not contain. The two find each other
// through one event on the document at document start, whichever script runs first;
// the relay takes the first node it is shown and no later one.

// Page world, top frame, document start, before the bridge: the shell IPC object.
inline constexpr const char* kPageIpcScript = R"JS((function () {
  if (window.__PELVAR_IPC__) return;
  var port = document.createElement('span');
  var send = port.dispatchEvent.bind(port);
  var Custom = window.CustomEvent;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var pending = new Map();
  var next = 1;
  port.addEventListener('pelvar-ipc-reply', function (event) {
    var reply;
    try { reply = parse(event.detail); } catch (e) { return; }
    var waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if (reply.ok) {
      var value = null;
      try { value = parse(reply.payload); } catch (e) {}
      waiter.resolve(value);
    } else {
      waiter.reject(String(reply.payload));
    }
  });
  function announce() {
    document.dispatchEvent(new MouseEvent('pelvar-ipc-connect', { relatedTarget: port }));
  }
  // The relay says hello when it starts after this script.
  document.addEventListener('pelvar-ipc-hello', announce);
  announce();
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      var message = { id: id, cmd: String(command), bytes: bytes,
                      args: bytes || args === undefined ? {} : args };
      var text;
      try { text = stringify(message); } catch (e) {
        pending.delete(id);
        reject(String(e && e.message));
        return;
      }
      send(new Custom('pelvar-ipc-request', { detail: text }));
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
  var port = null;
  function answer(id, ok, payload) {
    port.dispatchEvent(new CustomEvent('pelvar-ipc-reply', {
      detail: JSON.stringify({ id: id, ok: ok, payload: payload })
    }));
  }
  // The request goes on as the page wrote it, after this world's reading of the origin and
  // a line break (no origin holds one): reading and writing it again here would cost two
  // more copies of a payload that may be many megabytes. The program reads the request.
  var leading = /^\{"id":(\d+),/;
  function relay(event) {
    var text = event.detail;
    if (typeof text !== 'string') return;
    var found = leading.exec(text.slice(0, 32));
    if (!found) return;
    var id = Number(found[1]);
    handler.postMessage(location.origin + '\n' + text).then(function (reply) {
      answer(id, true, String(reply));
    }, function (error) {
      answer(id, false, error && error.message !== undefined ? error.message : String(error));
    });
  }
  document.addEventListener('pelvar-ipc-connect', function connect(event) {
    if (port || !(event.relatedTarget instanceof Node)) return;
    port = event.relatedTarget;
    document.removeEventListener('pelvar-ipc-connect', connect);
    port.addEventListener('pelvar-ipc-request', relay);
  });
  document.dispatchEvent(new CustomEvent('pelvar-ipc-hello'));
})();
)JS";

}  // namespace pelvar::page_channel
