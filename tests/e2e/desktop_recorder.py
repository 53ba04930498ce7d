"""Stands in for the desktop's notification server and file manager on a private session
bus, writing every call it receives as one JSON line. A test plays the user clicking a
notification through the recorder's own Click method, so the click comes from the
notification server's connection as a real one does."""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

LOG = sys.argv[1]


def record(entry):
    with open(LOG, "a") as f:
        f.write(json.dumps(entry) + "\n")


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        self.name = dbus.service.BusName("org.freedesktop.Notifications", bus)
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 1

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                         out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        record({"kind": "notify", "id": self.next_id, "app_name": str(app_name),
                "app_icon": str(app_icon), "summary": str(summary), "body": str(body),
                "actions": [str(a) for a in actions],
                "hints": {str(k): str(v) for k, v in hints.items()}})
        self.next_id += 1
        return self.next_id - 1

    @dbus.service.signal("org.freedesktop.Notifications", signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.method("org.pelvar.Recorder", in_signature="us")
    def Click(self, notification_id, action_key):
        self.ActionInvoked(notification_id, action_key)

    @dbus.service.method("org.freedesktop.Notifications", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method("org.freedesktop.Notifications", out_signature="ssss")
    def GetServerInformation(self):
        return ["recorder", "pelvar-tests", "1", "1.2"]

    @dbus.service.method("org.freedesktop.Notifications", in_signature="u")
    def CloseNotification(self, notification_id):
        pass


class FileManager(dbus.service.Object):
    def __init__(self, bus):
        self.name = dbus.service.BusName("org.freedesktop.FileManager1", bus)
        super().__init__(bus, "/org/freedesktop/FileManager1")

    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass")
    def ShowItems(self, uris, startup_id):
        record({"kind": "show-items", "uris": [str(u) for u in uris]})

    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass")
    def ShowFolders(self, uris, startup_id):
        record({"kind": "show-folders", "uris": [str(u) for u in uris]})


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = []
    if "notifications" in sys.argv[2:]:
        keep.append(Notifications(bus))
    if "filemanager" in sys.argv[2:]:
        keep.append(FileManager(bus))
    open(LOG, "a").close()
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
