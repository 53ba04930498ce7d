"""Page scenarios both programs must pass: the Linux program with its page in WebKitGTK
(test_scenarios.py) and pelvar.exe under Wine with its page in Chromium
(tests/windows/engine_under_wine.py). Each names the address the program opens, the report
its page posts to the development server, what that report must say, and the addresses the
browser launcher must have been given. Optional: `plan`, posted to the server's reports before
the program starts (what the page is to try); `args` and `env`, the first launch's arguments
and more of its environment; `second_launch`, the arguments of a second launch made once the
report `ready` is in, which must hand them over and end with 0; `redeemed`, the sign-in codes
the server's API must have redeemed; `records`, (report, index, fields) for reports that are
lists, checked once the list is that long; `absent`, reports nobody may have posted; `clicks`,
(report, count): the user clicks the middle of the window `count` times, each once the report's
`clicks` field says how many clicks the page has seen; `download`, (file name, (report, value)):
once the file is in the program's downloads folder, the value is posted under the report;
`save`, (file name, bytes): the page asks to save the bytes under that name once the test is
ready to answer the save dialog, and the file chosen there must hold them; `revealed`: the
saved file must have reached the file manager; `notified`, the (title, body) of the notifications
the desktop must have been asked to show, in order; `release`, the version of a signed release
the development server offers, which each runner publishes its own way with a stand-in for its
program's installer as the package: once the report is in, the program must have started that
installer with the package served, and ended. `expected` lists only the report's fields it
names; CHOSEN_PATH in it stands for the path chosen in the save dialog, as the program gives it.

Load recovery: `offline_at_start`, the server starts only once the program shows its own offline
page, and the report must then arrive by itself, nobody clicking anything (a plan is posted once
the server is up); `crash_renderer`, the name of a report: once it is in, the reports are
cleared, the process that renders the page is killed, and the row's report must come again from
the page the program reloads."""

import base64
import json
import time
import urllib.parse

from harness import http

# A page of another origin, which reports "startup" if it ever runs.
_OTHER = "http://127.0.0.1:5173/e2e/startup/"


def _quote(address):
    return urllib.parse.quote(address, safe="")


def refused(origin):
    """What the access page sees on an origin the access table does not grant."""
    seen = {"origin": origin, "bridge": "object", "notify": {"resolved": "<undefined>"},
            "unknown": {"rejected": "Command Notify not found", "type": "string"}}
    for key, command in (("state", "update_state"), ("check", "check_updates"), ("install", "install_update"),
                         ("saveFile", "save_file"), ("direct", "open_external")):
        seen[key] = {"rejected": f"Command {command} not allowed by ACL", "type": "string"}
    return seen


SCENARIOS = [
    {
        "name": "app_origin_commands",
        "server_port": 5173,
        "url": "http://localhost:5173/e2e/app-commands/",
        "report": "app-commands",
        "expected": {"origin": "http://localhost:5173", "version": "0.3.1",
                     "unknown": {"rejected": "Command Notify not found", "type": "string"},
                     "missing": {"rejected": "Command  not found", "type": "string"},
                     "opened": {"resolved": None}, "attended": {"resolved": None}},
        "browser": ["https://example.invalid/app-link"],
    },
    {
        "name": "loopback_address_refused",
        "server_port": 5173,
        "url": "http://127.0.0.1:5173/e2e/access/",
        "report": "access",
        "expected": refused("http://127.0.0.1:5173"),
        "browser": [],
    },
    {
        "name": "another_port_refused",
        "server_port": 5174,
        "url": "http://localhost:5174/e2e/access/",
        "report": "access",
        "expected": refused("http://localhost:5174"),
        "browser": [],
    },
    {
        "name": "frame_of_another_origin_refused",
        "server_port": 5173,
        "url": "http://localhost:5173/e2e/bridge-frame/",
        "report": "bridge-frame",
        "expected": {"ipc": "undefined", "bridge": "undefined", "topIpc": "SecurityError",
                     "topDocument": "SecurityError"},
        "browser": ["https://example.invalid/top-marker"],
    },
    {
        "name": "command_after_document_open",
        "server_port": 5173,
        "url": "http://localhost:5173/e2e/document-open/",
        "report": "document-open",
        "expected": {"bridge": "object", "version": "0.3.1"},
        "browser": [],
    },
    {
        "name": "other_origins_go_to_the_browser",
        "server_port": 5173,
        "plan": ("leave-plan", {"targets": ["mailto:someone@example.invalid", "pelvar://login?code=x",
                                            "http://127.0.0.1:5173/e2e/startup/?from=leave"]}),
        "url": "http://localhost:5173/e2e/leave/",
        "report": "leave-result",
        "expected": {"stayed": True, "href": "http://localhost:5173/e2e/leave/", "loads": 1},
        "browser": ["http://127.0.0.1:5173/e2e/startup/?from=leave"],
    },
    {
        "name": "redirects_and_form_posts_to_another_origin_go_to_the_browser",
        "server_port": 5173,
        # A form posting to another origin, and a same-origin link and form answered with a 307
        # to another origin (the form's method and body kept for the next hop).
        "plan": ("leave-plan", {"steps": [
            {"how": "form", "to": "http://127.0.0.1:5173/__report/leaked"},
            {"how": "location", "to": "http://localhost:5173/__redirect?code=307&to=" + _quote(_OTHER + "?via=link")},
            {"how": "form", "to": "http://localhost:5173/__redirect?code=307&to=" + _quote(_OTHER + "?via=form")}]}),
        "url": "http://localhost:5173/e2e/leave/",
        "report": "leave-result",
        "expected": {"stayed": True, "href": "http://localhost:5173/e2e/leave/", "loads": 1},
        "absent": ["leaked", "startup"],
        "browser": ["http://127.0.0.1:5173/__report/leaked", _OTHER + "?via=link", _OTHER + "?via=form"],
    },
    {
        "name": "frame_of_another_origin_shows",
        "server_port": 5173,
        "url": "http://localhost:5173/e2e/framed/",
        "report": "frame",
        "expected": {"origin": "http://127.0.0.1:5173", "top": False, "bridgeType": "undefined",
                     "ipcType": "undefined", "parentReachable": False},
        "browser": [],
    },
]

SCENARIOS += [
    {
        "name": "launch_link_signs_in",
        "server_port": 5173,
        "url": "http://localhost:5173/e2e/startup/",
        "args": ["pelvar://login?code=e2e-launch"],
        "env": {"PELVAR_API_URL": "http://localhost:5173/"},
        "report": "signed-in",
        "expected": {"href": "http://localhost:5173/e2e/signed-in/?code=e2e-launch"},
        "redeemed": ["e2e-launch"],
        "browser": [],
    },
    {
        "name": "second_launch_link_signs_in",
        "server_port": 5173,
        "url": "http://localhost:5173/e2e/startup/",
        "env": {"PELVAR_API_URL": "http://localhost:5173/"},
        "ready": "startup",
        "second_launch": ["pelvar://login?code=e2e-second"],
        "report": "signed-in",
        "expected": {"href": "http://localhost:5173/e2e/signed-in/?code=e2e-second"},
        "redeemed": ["e2e-second"],
        "browser": [],
    },
]

# Load recovery: the app's page appears by itself once its server comes up, and comes back
# after its renderer dies, the bridge in it again.
_STARTED = {"origin": "http://localhost:5173", "bridgeType": "object"}
SCENARIOS += [
    {
        "name": "offline_at_start_then_the_app_appears_by_itself",
        "server_port": 5173,
        "url": "http://localhost:5173/e2e/startup/",
        "offline_at_start": True,
        "report": "startup",
        "expected": _STARTED,
        "browser": [],
    },
    {
        "name": "a_crashed_renderer_reloads_the_page",
        "server_port": 5173,
        "url": "http://localhost:5173/e2e/startup/",
        "crash_renderer": "startup",
        "report": "startup",
        "expected": _STARTED,
        "browser": [],
    },
]

# install_update with nothing downloaded, then the first check of the cycle against the loopback
# release address, where the development server publishes no release.
_NOTHING_DOWNLOADED = {"version": "0.3.1", "status": "idle", "latest": None, "progress": None,
                       "error": "nenhuma atualização baixada", "downloadUrl": None, "checkedAt": None}
SCENARIOS.append({
    "name": "update_records_reach_the_page",
    "server_port": 5173,
    "plan": ("update-install-go", {}),
    "url": "http://localhost:5173/e2e/updates/",
    "report": "update-install-reply",
    "expected": {"resolved": _NOTHING_DOWNLOADED, "state": _NOTHING_DOWNLOADED,
                 "order": ["install_update", "update_state"]},
    "records": [("update-pushes", 0, _NOTHING_DOWNLOADED),
                ("update-pushes", 1, {"status": "checking", "error": None}),
                ("update-pushes", 2, {"status": "error",
                                      "error": "Could not fetch a valid release JSON from the remote"})],
    "browser": [],
})

# check_updates once the first check has ended: its answer is the record that check leaves.
SCENARIOS.append({
    "name": "a_check_the_page_asks_for_answers_with_its_record",
    "server_port": 5173,
    "url": "http://localhost:5173/e2e/update-check/",
    "report": "update-check",
    "expected": {"checkedAt": "number", "reply": {"resolved": {
        **{key: value for key, value in _NOTHING_DOWNLOADED.items() if key != "checkedAt"},
        "status": "error", "error": "Could not fetch a valid release JSON from the remote"}}},
    "browser": [],
})

# New windows a frame of another origin asks for (the bridge sees none there): a pop-up
# nobody asked for opens nothing, a "_blank" link and a window.open from the user's clicks
# go to the browser.
SCENARIOS.append({
    "name": "new_windows_the_user_asked_for_go_to_the_browser",
    "server_port": 5173,
    "url": "http://localhost:5173/e2e/new-windows/",
    "clicks": ("new-windows-ready", 2),
    # Each click opens one address: the next click waits for it, so the order is the user's.
    "click_opens_browser": True,
    "report": "new-windows-done",
    "expected": {"clicks": 2},
    "browser": ["https://example.invalid/new-window?via=link", "https://example.invalid/new-window?via=open"],
})

# A link answered with an attachment: the file arrives, and the app's document is the one that
# started it, its load count and typed text kept. The Windows prefix, and its downloads folder,
# are kept between runs: a new name each run.
_EXPORT_NAME = f"relatório {time.time_ns()}.csv"
SCENARIOS.append({
    "name": "an_attachment_downloads_and_the_page_stays",
    "server_port": 5173,
    "plan": ("download-step-1", {"action": "link", "href": "/__download/export?" + urllib.parse.urlencode(
        {"bytes": "64", "name": _EXPORT_NAME})}),
    "url": "http://localhost:5173/e2e/download/",
    "download": (_EXPORT_NAME, ("download-step-2", {"action": "state"})),
    "report": "download-done-2",
    "expected": {"href": "http://localhost:5173/e2e/download/", "loads": 1, "typed": "estado da página"},
    "browser": [],
})


# A save sent in slices outlives what leaves its document in place: a move to a fragment, a
# window of the app's own origin opened from the user's click, an attachment the page
# downloads. A reload of the same address, fragment and all, is a new document: the transfer
# is gone with the old one.
_KEPT_EXPORT_NAME = f"guardado {time.time_ns()}.csv"
SCENARIOS.append({
    "name": "a_save_in_slices_lasts_as_long_as_its_document",
    "server_port": 5173,
    "plan": ("save-kept-plan", {"download": "/__download/export?" + urllib.parse.urlencode(
        {"bytes": "64", "name": _KEPT_EXPORT_NAME})}),
    "url": "http://localhost:5173/e2e/save-kept/",
    "clicks": ("save-kept-ready", 1),
    "download": (_KEPT_EXPORT_NAME, ("save-kept-downloaded", {"go": True})),
    "report": "save-kept",
    "expected": {"fragment": {"resolved": None}, "newWindow": {"resolved": None}, "download": {"resolved": None},
                 "reloaded": {"rejected": "transferência desconhecida", "type": "string"},
                 "href": "http://localhost:5173/e2e/save-kept/#secao", "loads": 2},
    "browser": [],
})

# Saved through the native save dialog, then shown in the file manager: a Portuguese name and
# bytes that are no text in any encoding.
_SAVED_NAME = "relatório de março.txt"
_SAVED_BYTES = "Relatório de março: €1.234,56 ação\n".encode() + bytes(range(256))
CHOSEN_PATH = "<the path chosen in the save dialog>"
SCENARIOS.append({
    "name": "a_file_saved_through_the_dialog_is_revealed",
    "server_port": 5173,
    "plan": ("save-reveal-plan", {"name": _SAVED_NAME, "data": base64.b64encode(_SAVED_BYTES).decode()}),
    "url": "http://localhost:5173/e2e/save-reveal/",
    "save": (_SAVED_NAME, _SAVED_BYTES),
    "revealed": True,
    "report": "save-reveal",
    "expected": {"saved": {"resolved": CHOSEN_PATH}, "reveal": "undefined"},
    "browser": [],
})


# Notifications the page shows, each reaching the desktop's notification service.
_NOTES = [["Exportação concluída", "relatório de março.txt está na pasta Downloads."],
          ["Atualização disponível", "A versão 0.4.0 será instalada ao reiniciar."]]
SCENARIOS.append({
    "name": "notifications_reach_the_desktop",
    "server_port": 5173,
    "plan": ("notify-plan", {"notes": _NOTES}),
    "url": "http://localhost:5173/e2e/notify/",
    "notified": [tuple(note) for note in _NOTES],
    "report": "notify-done",
    "expected": {"answers": [{"resolved": None}] * len(_NOTES)},
    "browser": [],
})


# The whole update cycle seen by the page: the check finds the release the development server
# offers, the download runs with rising progress, then the page asks to install it and the
# program starts its installer with the package it verified.
SCENARIOS.append({
    "name": "update_cycle_reaches_the_page_and_installs",
    "server_port": 5173,
    "url": "http://localhost:5173/e2e/update-cycle/",
    "release": "0.3.2",
    "report": "update-cycle",
    "expected": {"statuses": ["checking", "downloading", "downloaded"],
                 "progress": {"first": 0, "last": 100, "rising": True, "moves": True},
                 "last": {"version": "0.3.1", "status": "downloaded", "latest": "0.3.2", "progress": 100,
                          "error": None, "downloadUrl": None},
                 "checkedAt": "number"},
    "browser": [],
})


def save_through_the_dialog(server, scenario, answer_dialog):
    """Plays the scenario's save: once the page is ready, answer_dialog(name, ask) calls ask() to
    let the page ask, answers the save dialog it opens and returns (the file chosen, its path as
    the program gives it back). Returns the scenario's expected report with that path in place
    of CHOSEN_PATH, and the file chosen (None when the scenario saves nothing)."""
    expected = scenario["expected"]
    if "save" not in scenario:
        return expected, None
    server.wait_report("save-reveal-ready", timeout=120)
    chosen, as_given = answer_dialog(scenario["save"][0], lambda: server.post_report("save-reveal-go", {"go": True}))
    return json.loads(json.dumps(expected).replace(json.dumps(CHOSEN_PATH), json.dumps(as_given))), chosen


def after_download(server, scenario, downloaded, wait):
    """Once downloaded(name) says the scenario's file has arrived, posts what comes next."""
    if "download" in scenario:
        name, (report, value) = scenario["download"]
        wait(lambda: downloaded(name), f"the download of {name}")
        server.post_report(report, value)


def click_as_the_user(server, scenario, click, wait, opened):
    """Plays the scenario's user clicks: `click()` clicks the middle of the window, `wait(test,
    what)` waits until test() is true, `opened()` is how many addresses the browser got so far."""
    report, count = scenario.get("clicks", (None, 0))
    for seen in range(count):
        wait(lambda: (server.report(report) or {}).get("clicks") == seen, f"report {report} after {seen} clicks")
        if scenario.get("click_opens_browser"):
            # The engine hands a click's new window on by itself, after the page has gone on.
            wait(lambda: opened() >= seen, f"the browser opened for each of {seen} clicks")
        click()


def records(server, report, index):
    """The record at `index` of a report that is a list, once there is one."""
    seen = server.report(report)
    return seen[index] if isinstance(seen, list) and len(seen) > index else None


def named_fields(report, expected):
    """The report's fields that the scenario names (all of them when the report lacks one)."""
    if not isinstance(report, dict) or not set(expected) <= set(report):
        return report
    return {key: report[key] for key in expected}


def redeemed(server):
    """The sign-in codes the development server's API has redeemed."""
    status, body = http("GET", server.url("/__redeemed"))
    return json.loads(body) if status == 200 else None


def post_plan(server, scenario):
    """Gives the page its plan, when the scenario has one."""
    if "plan" in scenario:
        name, plan = scenario["plan"]
        server.post_report(name, plan)


def crash_the_renderer(server, scenario, crash, wait):
    """For a `crash_renderer` row: once its report is in, clears the reports and calls crash(),
    which kills the process that renders the page."""
    if "crash_renderer" in scenario:
        report = scenario["crash_renderer"]
        wait(lambda: server.report(report), f"report {report} before the crash")
        server.clear_reports()
        crash()
