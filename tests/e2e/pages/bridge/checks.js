// Runs the bridge's edge cases in the page and reports what it saw; the test asserts.
(async function () {
  'use strict';
  var seen = {};
  var report = function (name, value) {
    return fetch('/__report/' + name, { method: 'POST', body: JSON.stringify(value) });
  };
  var settle = function (promise) {
    return promise.then(function (value) { return { resolved: value === undefined ? '<undefined>' : value }; },
                        function (error) {
                          return { rejected: error instanceof Error ? 'Error: ' + error.message : error,
                                   type: typeof error };
                        });
  };
  // How far the checks got, for the test's failure message.
  var step = function (name) { report('bridge-progress', { step: name }); };
  step('start');
  var plan = await fetch('/__report/bridge-plan').then(function (r) { return r.json(); });
  var bridge = window.pelvar;

  // Calls to openExternal, whoever makes them; the real member still runs.
  var external = [];
  var realOpenExternal = bridge.openExternal;
  bridge.openExternal = function (url) {
    external.push(url);
    return realOpenExternal.apply(this, arguments);
  };

  seen.shape = {
    desktop: bridge.desktop, shell: bridge.shell, platform: bridge.platform, scheme: bridge.scheme,
    members: Object.keys(bridge).sort(), updates: Object.keys(bridge.updates).sort(),
    hook: typeof window.__pelvarUpdateState,
    // The IPC object has taken the web process's function away from later page scripts.
    channel: typeof window.__pelvarChannel
  };

  step('rerun');
  // Running the script again changes nothing.
  var openBefore = window.open;
  var source = await fetch('/__assets/bridge.js').then(function (r) { return r.text(); });
  (0, eval)(source);
  seen.rerun = { sameBridge: window.pelvar === bridge, sameOpen: window.open === openBefore };

  step('members');
  // Fire-and-forget members return nothing; notify resolves with the command's value.
  seen.returns = {
    openExternal: String(bridge.openExternal()),
    attention: String(bridge.attention()),
    reveal: String(bridge.reveal(plan.revealPath))
  };
  seen.notify = [await settle(bridge.notify()), await settle(bridge.notify(0, 0)),
                 await settle(bridge.notify('Título', 'Corpo da mensagem')),
                 // Lone surrogates, as JS strings may hold them.
                 await settle(bridge.notify('Aviso \ud800 fim', 'a\udc00b'))];
  seen.saveFile = await settle(bridge.saveFile());
  seen.state = await settle(bridge.updates.state());

  step('onChange');
  // onChange: one entry per function, either remover removes it, a throwing listener
  // does not stop the next one, and a push with no listener is a no-op.
  var calls = [];
  var counted = function (state) { calls.push('counted:' + state.n); };
  var thrower = function () { throw new Error('ignored'); };
  var after = function (state) { calls.push('after:' + state.n); };
  var removeFirst = bridge.updates.onChange(counted);
  var removeSecond = bridge.updates.onChange(counted);
  var removeThrower = bridge.updates.onChange(thrower);
  var removeAfter = bridge.updates.onChange(after);
  window.__pelvarUpdateState({ n: 1 });
  var removed = [removeFirst(), removeSecond(), removeThrower(), removeAfter()];
  var lonePush;
  try { lonePush = String(window.__pelvarUpdateState({ n: 2 })); } catch (e) { lonePush = 'threw ' + e; }
  seen.onChange = { calls: calls, removed: removed, lonePush: lonePush };

  step('windowOpen');
  // window.open: other origins go outside and give null; the rest reaches the page's own.
  external.length = 0;
  var openResults = {};
  openResults.absolute = String(window.open('http://127.0.0.1:5173/e2e/elsewhere?via=open'));
  openResults.externalAfterAbsolute = external.slice();
  try { window.open('relative/page.html'); } catch (e) {}
  try { window.open(); } catch (e) {}
  openResults.externalAfterOthers = external.slice();
  seen.windowOpen = openResults;

  step('clicks');
  // Link clicks, one synthetic click each. What the target sees is recorded; a last
  // bubbling listener keeps the page from following any of them.
  var area = document.getElementById('links');
  var clickCase = function (href, options) {
    options = options || {};
    var link = document.createElement('a');
    link.setAttribute('href', href);
    if (options.target) link.target = options.target;
    link.textContent = href;
    area.appendChild(link);
    var result = {};
    var atTarget = function (event) { result.preventedAtTarget = event.defaultPrevented; };
    var last = function (event) { result.preventedAtEnd = event.defaultPrevented; event.preventDefault(); };
    var early = function (event) { event.preventDefault(); };
    link.addEventListener('click', atTarget);
    window.addEventListener('click', last);
    if (options.cancelFirst) window.addEventListener('click', early, true);
    external.length = 0;
    link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0,
                                                 ctrlKey: !!options.ctrl, shiftKey: !!options.shift }));
    window.removeEventListener('click', last);
    window.removeEventListener('click', early, true);
    result.external = external.slice();
    return result;
  };
  seen.clicks = {
    fragment: clickCase('#part'),
    javascript: clickCase('javascript:void(0)'),
    upperJavascript: clickCase('JAVASCRIPT:void(0)'),
    sameOrigin: clickCase('/e2e/bridge/other.html'),
    crossOrigin: clickCase('http://127.0.0.1:5173/e2e/elsewhere?via=link'),
    mailto: clickCase('mailto:someone@example.invalid'),
    tel: clickCase('tel:+5511999999999'),
    alreadyCancelled: clickCase('http://127.0.0.1:5173/e2e/elsewhere?via=cancelled', { cancelFirst: true }),
    ctrlSameOrigin: clickCase('/e2e/bridge/other.html', { ctrl: true }),
    shiftSameOrigin: clickCase('/e2e/bridge/other.html', { shift: true })
  };

  step('shims');
  // The facilities' page scripts: alert shows nothing, confirm is refused, Notification
  // settles on "denied" and shows nothing.
  seen.alert = String(window.alert('nada'));
  seen.confirm = await settle(window.confirm('tem certeza?'));
  var permissionAsked = await settle(Notification.requestPermission());
  try { new Notification('não deve aparecer', { body: 'x' }); } catch (e) {}
  seen.notification = { permission: Notification.permission, asked: permissionAsked };

  step('report');
  // A marker after everything else: once it reaches the browser launcher, every earlier
  // open_external has been handled.
  bridge.openExternal('https://example.invalid/marker');
  await report('bridge', seen);

  // Last, because it leaves the page: a same-origin "_blank" link opens in place.
  clickCase('/e2e/bridge/landed.html?from=blank', { target: '_blank' });
})();
