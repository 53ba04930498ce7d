#pragma once

namespace pelvar::page_channel {

// Page world, top frame, document start, before the bridge: the shell IPC object. The web
// process extension has just given this frame's window the function that carries requests
// to the program; the object keeps it and takes the name away, so later page scripts reach
// the program through the object only. document.open() keeps the window, and with it the
// function this object holds.
//
// A `data` text argument made only of characters JSON writes as themselves (a save's base64
// slices) is handed to the function beside a request text cut where it goes, and the
// extension joins them: JSON.stringify would copy every slice into a new page string, and
// those copies pile up until the page's next garbage collection. The program reads the same
// request text either way.
inline constexpr const char* kPageIpcScript = R"JS((function () {
  if (window.__PELVAR_IPC__) return;
  var channel = window.__pelvarChannel;
  delete window.__pelvarChannel;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  // Taken now, before any page script can replace them.
  var call = Function.prototype.call;
  var getPrototype = Object.getPrototypeOf;
  var keys = Object.keys;
  var create = Object.create;
  var objectPrototype = Object.prototype;
  var enumerable = call.bind(Object.prototype.propertyIsEnumerable);
  var exec = call.bind(RegExp.prototype.exec);
  var slice = call.bind(String.prototype.slice);
  var Pattern = RegExp;
  var escaped = null;
  var end = '"data":""}}';
  var next = 1;
  // The request text up to where its `data` text goes, when that text may travel apart.
  function cut(message) {
    var args = message.args;
    if (args === null || typeof args !== 'object' || getPrototype(args) !== objectPrototype || 'toJSON' in args ||
        !enumerable(args, 'data')) return null;
    var data = args.data;
    if (typeof data !== 'string') return null;
    // Made on first use: a pattern written in the script would page in the engine's regular
    // expression compiler for every page, most of which never send such a text.
    if (escaped === null) escaped = new Pattern('[^\\x20\\x21\\x23-\\x5b\\x5d-\\x7e]');
    if (exec(escaped, data) !== null) return null;
    // No prototype: a setter the page put on Object.prototype cannot take an argument.
    var rest = create(null);
    var names = keys(args);
    for (var i = 0; i < names.length; i++) {
      if (names[i] !== 'data') rest[names[i]] = args[names[i]];
    }
    rest.data = '';
    var text = stringify({ id: message.id, cmd: message.cmd, bytes: message.bytes, args: rest });
    if (slice(text, -end.length) !== end) return null;
    return { head: slice(text, 0, -3), data: data };
  }
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      var message = { id: next++, cmd: String(command), bytes: bytes,
                      args: bytes || args === undefined ? {} : args };
      var text, apart;
      try {
        apart = cut(message);
        text = apart ? apart.head : stringify(message);
      } catch (e) {
        reject(String(e && e.message));
        return;
      }
      if (typeof channel !== 'function') {
        reject('invalid request');
        return;
      }
      channel(text, function (ok, payload) {
        if (!ok) return reject(String(payload));
        var value = null;
        try { value = parse(payload); } catch (e) {}
        resolve(value);
      }, apart ? apart.data : null, apart ? '"}}' : null);
    });
  }
  Object.defineProperty(window, '__PELVAR_IPC__', {
    value: Object.freeze({ invoke: invoke }), writable: false, configurable: false
  });
})();
)JS";

}  // namespace pelvar::page_channel
