#!/usr/bin/env python3
"""A stand-in desktop notification server for tests, on the session bus
DBUS_SESSION_BUS_ADDRESS names.

It owns org.freedesktop.Notifications and answers Notify with a new id each
time, CloseNotification, GetCapabilities and GetServerInformation. Every
Notify and CloseNotification is appended to the record file as one JSON
line (flushed at once), so that a test can wait for it:

  {"call": "Notify", "app": ..., "replaces": 0, "summary": ..., "body": ..., "id": 1}
  {"call": "CloseNotification", "id": 1}

  fake_notifications.py --record FILE
"""
import argparse
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.record = record
        self.next_id = 0

    def write(self, entry):
        with open(self.record, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")
            f.flush()

    @dbus.service.method(SERVICE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.next_id += 1
        self.write({"call": "Notify", "app": str(app), "replaces": int(replaces), "summary": str(summary),
                    "body": str(body), "id": self.next_id})
        return dbus.UInt32(self.next_id)

    @dbus.service.method(SERVICE, in_signature="u")
    def CloseNotification(self, nid):
        self.write({"call": "CloseNotification", "id": int(nid)})

    @dbus.service.method(SERVICE, out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(["body"], signature="s")

    @dbus.service.method(SERVICE, out_signature="ssss")
    def GetServerInformation(self):
        return ("fake-notifications", "korvana tests", "1.0", "1.2")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, args.record)
    name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
    GLib.MainLoop().run()
    del server, name


if __name__ == "__main__":
    sys.exit(main())
