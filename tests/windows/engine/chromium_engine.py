"""The engine behind the WebView2 stand-in's engine mode: Debian's headless Chromium.

Each web view of the program under Wine connects to `address` (the stand-in's
PELVAR_WEBVIEW2_ENGINE) and gets a page of its own. The driver speaks the DevTools protocol
with Chromium over two pipes (--remote-debugging-pipe: commands on fd 3, answers on fd 4,
each message ended by a NUL) and one JSON object per line with the stand-in, which raises
the WebView2 events this reports on the program's UI thread. What each WebView2 member does
here follows the runtime's documentation; the stand-in's README says which page.

    with ChromiumEngine(folder) as engine:
        env = {"PELVAR_WEBVIEW2_ENGINE": engine.address, ...}
        ...
        engine.crash_renderer()
"""
import base64
import json
import os
import queue
import re
import selectors
import shutil
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

# COREWEBVIEW2_WEB_ERROR_STATUS for Chromium's network errors: the runtime is Chromium and
# reports the same failures under these names.
_STATUS_OF_ERROR = {
    "net::ERR_CERT_COMMON_NAME_INVALID": 1,
    "net::ERR_CERT_DATE_INVALID": 2,
    "net::ERR_CERT_REVOKED": 4,
    "net::ERR_CERT_AUTHORITY_INVALID": 5,
    "net::ERR_CERT_INVALID": 5,
    "net::ERR_ADDRESS_UNREACHABLE": 6,
    "net::ERR_TIMED_OUT": 7,
    "net::ERR_CONNECTION_TIMED_OUT": 7,
    "net::ERR_INVALID_RESPONSE": 8,
    "net::ERR_EMPTY_RESPONSE": 8,
    "net::ERR_CONNECTION_ABORTED": 9,
    "net::ERR_CONNECTION_RESET": 10,
    "net::ERR_CONNECTION_CLOSED": 11,
    "net::ERR_INTERNET_DISCONNECTED": 11,
    "net::ERR_CONNECTION_REFUSED": 12,
    "net::ERR_CONNECTION_FAILED": 12,
    "net::ERR_NAME_NOT_RESOLVED": 13,
    "net::ERR_ABORTED": 14,
    "net::ERR_TOO_MANY_REDIRECTS": 15,
}
UNEXPECTED_ERROR = 16
OPERATION_CANCELED = 14
RENDER_PROCESS_EXITED = 1

# window.chrome.webview as the runtime provides it, in every frame, before any other script.
# postMessage hands the value's JSON to the driver through a DevTools binding the shim takes
# away from the page; the driver learns the sending frame from the binding's context, never
# from the page. Messages from the program arrive as a MessageEvent whose data is the value.
_SHIM = r"""(function () {
  var send = window[BINDING];
  if (typeof send !== 'function') return;
  try { delete window[BINDING]; } catch (e) {}
  var events = new EventTarget();
  var webview = {
    postMessage: function (message) {
      var text = JSON.stringify(message);
      send(text === undefined ? 'null' : text);
    },
    addEventListener: function (type, listener, options) { events.addEventListener(type, listener, options); },
    removeEventListener: function (type, listener, options) { events.removeEventListener(type, listener, options); }
  };
  Object.defineProperty(window, DELIVER, {
    value: function (text) { events.dispatchEvent(new MessageEvent('message', { data: JSON.parse(text) })); }
  });
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
  // The top-level document's title, each time it changes.
  var title = window[TITLE];
  try { delete window[TITLE]; } catch (e) {}
  if (window !== window.top || typeof title !== 'function') return;
  var last = null;
  new MutationObserver(function () {
    if (document.title === last) return;
    last = document.title;
    title(last);
  }).observe(document, { subtree: true, childList: true, characterData: true });
})();
"""


def _attachment_name(headers):
    """The file name of an attachment answer, or None when the answer is a page."""
    for header in headers or []:
        if header["name"].lower() != "content-disposition":
            continue
        value = header["value"]
        if not value.strip().lower().startswith("attachment"):
            return None
        star = re.search(r"filename\*\s*=\s*(?:UTF-8'[^']*')?([^;]+)", value, re.I)
        if star:
            from urllib.parse import unquote
            return unquote(star.group(1).strip().strip('"'))
        plain = re.search(r'filename\s*=\s*"?([^";]+)"?', value, re.I)
        return plain.group(1) if plain else ""
    return None


def _header_list(text):
    """CreateWebResourceResponse's headers (one `Name: value` a line) as DevTools' list."""
    headers = []
    for line in text.replace("\r\n", "\n").split("\n"):
        name, colon, value = line.partition(":")
        if colon and name.strip():
            headers.append({"name": name.strip(), "value": value.strip()})
    return headers


class _Page:
    """One web view of the program: a page target and the connection of its stand-in."""

    def __init__(self, engine, connection):
        self.engine = engine
        self.connection = connection
        self.buffer = b""
        self.target = None
        self.session = None
        self.waiting = []           # the stand-in's requests held until Chromium has answered
        self.busy = 0               # answers Chromium owes before the next request may go
        self.scripts = {}           # the program's scripts by id, in order
        self.script_ids = {}        # (id, session) -> the DevTools identifier
        self.sessions = set()       # frame sessions of other processes
        self.contexts = {}          # (session, context id) -> frame id
        self.frame_urls = {}
        self.documents = 0
        self.current = None         # the main-frame navigation loading
        self.failures = {}          # navigation -> status of its failed request
        self.finished = set()       # navigations the stand-in was told the end of
        self.by_key = {}            # network request -> navigation
        self.held = {}              # request key -> paused request waiting for the answer
        self.gestures = {}          # network request -> whether a user gesture started it
        self.html = {}              # navigation -> NavigateToString's content
        self.title = None

    def tell(self, event, **fields):
        line = json.dumps({"event": event, **fields}, ensure_ascii=False, separators=(",", ":")) + "\n"
        self.engine.trace("to-standin", line.strip())
        try:
            self.connection.sendall(line.encode())
        except OSError:
            pass


class ChromiumEngine:
    def __init__(self, folder, chromium=None):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.chromium = chromium or shutil.which("chromium")
        self.pages = []
        self._next = 0
        self._replies = {}
        self._chunks = b""
        self._tasks = queue.Queue()
        self._nonce = os.urandom(6).hex()
        self._binding = "__webview_post_" + self._nonce
        self._deliver = "__webview_deliver_" + self._nonce
        self._title = "__webview_title_" + self._nonce
        self._trace = open(self.folder / "engine-trace.log", "a", encoding="utf-8")
        self._start()

    # --- Life ---

    def _start(self):
        profile = self.folder / "chromium-profile"
        shutil.rmtree(profile, ignore_errors=True)
        to_chromium_r, self._to_chromium = os.pipe()
        self._from_chromium, from_chromium_w = os.pipe()

        def fds_3_and_4():
            # Out of the way first, so neither end lands on the other's number.
            a, b = os.dup(to_chromium_r) + 100, os.dup(from_chromium_w) + 100
            os.dup2(to_chromium_r, a)
            os.dup2(from_chromium_w, b)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self._output = open(self.folder / "chromium.out", "ab")
        self.process = subprocess.Popen(
            [self.chromium, "--headless", "--no-sandbox", "--remote-debugging-pipe", "--no-first-run",
             "--no-default-browser-check", "--disable-gpu", "--disable-extensions", "--site-per-process",
             "--disable-features=Translate,MediaRouter", "--password-store=basic", "--use-mock-keychain",
             f"--user-data-dir={profile}", "about:blank"],
            pass_fds=(3, 4), preexec_fn=fds_3_and_4, stdin=subprocess.DEVNULL,
            stdout=self._output, stderr=subprocess.STDOUT, start_new_session=True)
        os.close(to_chromium_r)
        os.close(from_chromium_w)
        self._server = socket.socket()
        self._server.bind(("127.0.0.1", 0))
        self._server.listen(8)
        self.address = f"tcp:127.0.0.1:{self._server.getsockname()[1]}"
        self._wake_r, self._wake_w = os.pipe()
        self._selector = selectors.DefaultSelector()
        self._selector.register(self._from_chromium, selectors.EVENT_READ, self._read_chromium)
        self._selector.register(self._server, selectors.EVENT_READ, self._accept)
        self._selector.register(self._wake_r, selectors.EVENT_READ, self._run_tasks)
        self._running = True
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()
        self._send("Target.setDiscoverTargets", {"discover": True})

    def close(self):
        self._running = False
        os.write(self._wake_w, b"x")
        self._thread.join(10)
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait(10)
        self._output.close()
        self._server.close()
        self._trace.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def trace(self, kind, text):
        self._trace.write(f"{time.monotonic():.3f} {kind} {text[:2000]}\n")
        self._trace.flush()

    # --- What a test asks ---

    def call(self, function):
        """Runs function(engine) on the driver's thread and returns its result."""
        done = queue.Queue()
        self._tasks.put(lambda: done.put(function(self)))
        os.write(self._wake_w, b"x")
        return done.get(timeout=30)

    def crash_renderer(self, index=-1):
        """Ends the renderer of a web view's page, as a crash would."""
        self.call(lambda engine: engine._send("Page.crash", {}, engine.pages[index].session))

    def click_middle(self, index=-1):
        """A click of the primary button in the middle of a web view, as the user's own: the
        browser routes it to whichever frame is there and grants that frame the gesture."""
        width, height = self.evaluate("[window.innerWidth, window.innerHeight]", index)

        def press(engine):
            for kind in ("mousePressed", "mouseReleased"):
                engine._send("Input.dispatchMouseEvent", {"type": kind, "x": width / 2, "y": height / 2,
                                                          "button": "left", "buttons": 1, "clickCount": 1},
                             engine.pages[index].session)
        self.call(press)

    def evaluate(self, expression, index=-1):
        """The value of an expression in a web view's top-level document (for a test's checks)."""
        answer = queue.Queue()

        def run(engine):
            engine._send("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                         engine.pages[index].session, lambda result: answer.put(result))
        self.call(run)
        result = answer.get(timeout=30)
        return result.get("result", {}).get("value")

    # --- The loop ---

    def _loop(self):
        while self._running:
            for key, _ in self._selector.select(1.0):
                key.data(key.fileobj)

    def _run_tasks(self, _):
        os.read(self._wake_r, 4096)
        while not self._tasks.empty():
            self._tasks.get()()

    def _send(self, method, params=None, session=None, then=None):
        self._next += 1
        message = {"id": self._next, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        if then:
            self._replies[self._next] = then
        text = json.dumps(message)
        self.trace("to-chromium", text)
        os.write(self._to_chromium, text.encode() + b"\0")

    def _read_chromium(self, fd):
        data = os.read(fd, 1 << 20)
        if not data:
            self._selector.unregister(fd)
            return
        self._chunks += data
        while b"\0" in self._chunks:
            text, self._chunks = self._chunks.split(b"\0", 1)
            self.trace("from-chromium", text.decode(errors="replace"))
            message = json.loads(text)
            if "id" in message:
                then = self._replies.pop(message["id"], None)
                if then:
                    then(message.get("result", {"error": message.get("error")}))
            else:
                self._event(message["method"], message.get("params", {}), message.get("sessionId"))

    def _accept(self, server):
        connection, _ = server.accept()
        page = _Page(self, connection)
        self.pages.append(page)
        self._selector.register(connection, selectors.EVENT_READ, lambda c: self._read_standin(page))
        self._send("Target.createTarget", {"url": "about:blank"}, then=lambda result: self._created(page, result))

    def _created(self, page, result):
        page.target = result["targetId"]
        self._send("Target.attachToTarget", {"targetId": page.target, "flatten": True},
                   then=lambda answer: self._attached(page, answer["sessionId"]))

    def _attached(self, page, session):
        page.session = session
        self._prepare(page, session, main=True)
        self._drain(page)

    def _held(self, page):
        """A callback for a command the stand-in's next requests must wait for: Chromium runs
        a session's commands concurrently (a navigation overtakes Page.enable), so the
        driver orders them itself."""
        page.busy += 1

        def answered(result):
            page.busy -= 1
            if result.get("error"):
                self.trace("error", json.dumps(result))
            self._drain(page)
        return answered

    def _drain(self, page):
        while page.session and page.busy == 0 and page.waiting:
            self._from_standin(page, page.waiting.pop(0))

    def _prepare(self, page, session, main):
        """Every frame's session: the port, the program's scripts and the frames inside it."""
        shim = (_SHIM.replace("BINDING", json.dumps(self._binding)).replace("DELIVER", json.dumps(self._deliver))
                .replace("TITLE", json.dumps(self._title)))
        held = (lambda: self._held(page)) if main else (lambda: None)
        self._send("Runtime.addBinding", {"name": self._binding}, session, held())
        self._send("Runtime.addBinding", {"name": self._title}, session, held())
        self._send("Page.enable", {}, session, held())
        self._send("Runtime.enable", {}, session, held())
        self._send("Page.addScriptToEvaluateOnNewDocument", {"source": shim}, session, held())
        for script_id, source in page.scripts.items():
            self._add_script(page, session, script_id, source)
        if main:
            self._send("Network.enable", {}, session, held())
            self._send("Fetch.enable", {"patterns": [
                {"urlPattern": "*", "resourceType": "Document", "requestStage": "Request"},
                {"urlPattern": "*", "resourceType": "Document", "requestStage": "Response"}]}, session, held())
        self._send("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": True, "flatten": True},
                   session, held())

    def _add_script(self, page, session, script_id, source):
        answered = self._held(page) if session == page.session else None

        def keep(result):
            page.script_ids[(script_id, session)] = result.get("identifier")
            if answered:
                answered(result)
        self._send("Page.addScriptToEvaluateOnNewDocument", {"source": source}, session, keep)

    # --- The stand-in's requests ---

    def _read_standin(self, page):
        try:
            data = page.connection.recv(1 << 20)
        except OSError:
            data = b""
        if not data:
            self._selector.unregister(page.connection)
            page.connection.close()
            if page.target:
                self._send("Target.closeTarget", {"targetId": page.target})
            return
        page.buffer += data
        while b"\n" in page.buffer:
            line, page.buffer = page.buffer.split(b"\n", 1)
            self.trace("from-standin", line.decode(errors="replace"))
            page.waiting.append(json.loads(line))
        self._drain(page)

    def _from_standin(self, page, request):
        op = request.get("op")
        session = page.session
        if op == "add_script":
            page.scripts[request["id"]] = request["script"]
            for each in [session, *page.sessions]:
                self._add_script(page, each, request["id"], request["script"])
        elif op == "remove_script":
            page.scripts.pop(request["id"], None)
            for each in [session, *page.sessions]:
                identifier = page.script_ids.pop((request["id"], each), None)
                if identifier:
                    self._send("Page.removeScriptToEvaluateOnNewDocument", {"identifier": identifier}, each)
        elif op == "navigate":
            self._send("Page.navigate", {"url": request["uri"]}, session)
        elif op == "navigate_to_string":
            page.current = request["navigation"]
            page.html[page.current] = request["html"]
            self._send("Page.navigate", {"url": "about:blank"}, session)
        elif op == "reload":
            self._send("Page.reload", {}, session)
        elif op == "execute":
            self._send("Runtime.evaluate", {"expression": request["script"], "returnByValue": True}, session,
                       lambda result: page.tell("ExecuteScriptCompleted", id=request["id"],
                                                result=self._script_result(result)))
        elif op == "post":
            # Meant for the document the program knew of: dropped once another has committed.
            if request["document"] != page.documents:
                self.trace("dropped", json.dumps(request))
                return
            expression = f"window[{json.dumps(self._deliver)}]({json.dumps(request['json'])})"
            self._send("Runtime.evaluate", {"expression": expression}, session)
        elif op == "starting_answer":
            self._answered(page, request)

    @staticmethod
    def _script_result(result):
        if "exceptionDetails" in result or "result" not in result:
            return "null"
        value = result["result"]
        if "value" not in value:
            return "null"
        return json.dumps(value["value"], ensure_ascii=False, separators=(",", ":"))

    def _answered(self, page, answer):
        paused = page.held.pop(answer["key"], None)
        if paused is None:
            return
        navigation = answer["navigation"]
        if answer["cancel"]:
            page.finished.add(navigation)
            self._send("Fetch.failRequest", {"requestId": paused, "errorReason": "Aborted"}, page.session)
            return
        page.by_key[answer["key"]] = navigation
        page.current = navigation
        page.failures.pop(navigation, None)
        response = answer.get("response")
        if response is None:
            self._send("Fetch.continueRequest", {"requestId": paused}, page.session)
            return
        # The program's WebResourceRequested handler answered: that is the document, and
        # nothing leaves for the network.
        fulfil = {"requestId": paused, "responseCode": response["status"],
                  "responseHeaders": _header_list(response["headers"]), "body": response["body"]}
        if response["reason"]:
            fulfil["responsePhrase"] = response["reason"]
        self._send("Fetch.fulfillRequest", fulfil, page.session)

    # --- Chromium's events ---

    def _page_of(self, session):
        if session is None:
            return None
        for page in self.pages:
            if page.session == session or session in page.sessions:
                return page
        return None

    def _event(self, method, params, session):
        if method == "Target.targetInfoChanged":
            info = params["targetInfo"]
            for page in self.pages:
                if page.target == info["targetId"] and page.session and info["title"] != page.title:
                    page.title = info["title"]
                    page.tell("DocumentTitleChanged", title=info["title"])
            return
        if method == "Target.targetCreated":
            info = params["targetInfo"]
            # The program's handler decides about new windows: none opens in the engine.
            opener = info.get("openerId")
            if info["type"] == "page" and opener and any(page.target == opener for page in self.pages):
                self._send("Target.closeTarget", {"targetId": info["targetId"]})
            return
        page = self._page_of(session)
        if page is None:
            return
        main = session == page.session
        if method == "Target.attachedToTarget":
            child = params["sessionId"]
            page.sessions.add(child)
            self._prepare(page, child, main=False)
            self._send("Runtime.runIfWaitingForDebugger", {}, child)
        elif method == "Target.detachedFromTarget":
            page.sessions.discard(params.get("sessionId"))
        elif method == "Runtime.executionContextCreated":
            context = params["context"]
            page.contexts[(session, context["id"])] = context.get("auxData", {}).get("frameId")
        elif method == "Runtime.bindingCalled" and params["name"] == self._binding:
            frame = page.contexts.get((session, params["executionContextId"]))
            # Only the top-level document's messages raise WebMessageReceived.
            if main and frame == page.target:
                page.tell("WebMessageReceived", source=page.frame_urls.get(frame, ""), json=params["payload"])
        elif method == "Runtime.bindingCalled" and params["name"] == self._title:
            frame = page.contexts.get((session, params["executionContextId"]))
            # An empty title leaves Chromium's default, which targetInfoChanged reports.
            if main and frame == page.target and params["payload"] and params["payload"] != page.title:
                page.title = params["payload"]
                page.tell("DocumentTitleChanged", title=page.title)
        elif method == "Page.windowOpen":
            page.tell("NewWindowRequested", uri=params["url"], user_initiated=params.get("userGesture", False))
        elif method == "Inspector.targetCrashed" and main:
            page.tell("ProcessFailed", kind=RENDER_PROCESS_EXITED)
        elif not main:
            if method == "Page.frameNavigated":
                page.frame_urls[params["frame"]["id"]] = params["frame"]["url"]
        elif method == "Network.requestWillBeSent":
            if params.get("type") == "Document":
                page.gestures[params["requestId"]] = params.get("hasUserGesture", False)
        elif method == "Fetch.requestPaused":
            self._paused(page, params)
        elif method == "Network.loadingFailed":
            navigation = page.by_key.get(params["requestId"])
            if navigation is None or navigation in page.finished:
                return
            status = _STATUS_OF_ERROR.get(params.get("errorText"), UNEXPECTED_ERROR)
            page.failures[navigation] = status
            if status == OPERATION_CANCELED and page.current == navigation:
                # Stopped or replaced: no error page follows.
                page.current = None
                self._finish(page, navigation, False, status)
        elif method == "Page.frameNavigated":
            frame = params["frame"]
            page.frame_urls[frame["id"]] = frame["url"]
            if frame.get("parentId"):
                return
            page.documents += 1
            navigation = page.current or 0
            error_page = bool(frame.get("unreachableUrl"))
            page.tell("Committed", navigation=navigation, uri=frame.get("unreachableUrl") or frame["url"],
                      error_page=error_page)
            if navigation in page.html:
                html = page.html.pop(navigation)
                page.current = None
                self._send("Page.setDocumentContent", {"frameId": frame["id"], "html": html}, page.session,
                           lambda _: self._finish(page, navigation, True, 0))
        elif method == "Page.loadEventFired":
            navigation = page.current
            if navigation is None:
                return
            page.current = None
            status = page.failures.pop(navigation, None)
            self._finish(page, navigation, status is None, status or 0)

    def _finish(self, page, navigation, success, status):
        if navigation in page.finished:
            return
        page.finished.add(navigation)
        page.tell("NavigationCompleted", navigation=navigation, success=success, status=status)

    def _paused(self, page, params):
        request = params["requestId"]
        if params.get("frameId") != page.target:
            self._send("Fetch.continueRequest", {"requestId": request}, page.session)
            return
        key = params.get("networkId") or request
        if "responseStatusCode" not in params and "responseErrorReason" not in params:
            # Held until the program's handlers have answered NavigationStarting.
            page.held[key] = request
            page.tell("NavigationStarting", key=key, uri=params["request"]["url"],
                      user_initiated=page.gestures.get(key, False))
            return
        name = _attachment_name(params.get("responseHeaders"))
        navigation = page.by_key.get(key)
        if name is None or navigation is None:
            self._send("Fetch.continueRequest", {"requestId": request}, page.session)
            return
        url = params["request"]["url"]
        if not name:
            name = url.split("?")[0].rstrip("/").rsplit("/", 1)[-1]

        def body(result):
            data = result.get("body", "")
            content = base64.b64decode(data) if result.get("base64Encoded") else data.encode()
            page.finished.add(navigation)
            if page.current == navigation:
                page.current = None
            self._send("Fetch.failRequest", {"requestId": request, "errorReason": "Aborted"}, page.session)
            page.tell("Download", navigation=navigation, uri=url, file_name=name,
                      content=content.decode("utf-8", errors="replace"))
        self._send("Fetch.getResponseBody", {"requestId": request}, page.session, body)
