#!/usr/bin/python3
"""A stand-in for the GeoClue location service on a private message bus.

It owns org.freedesktop.GeoClue2 and answers the manager, client and location
interfaces as the service does: Manager.GetClient makes a client object whose
properties (DesktopId, RequestedAccuracyLevel, DistanceThreshold, ...) the
caller sets through org.freedesktop.DBus.Properties; Client.Start makes the
client active and, when the fake has a position, emits LocationUpdated with a
new location object at once; Client.Stop ends that.

Tests steer it through org.korvana.test.FakeGeoClue at /org/korvana/test/FakeGeoClue:
  Move(d latitude, d longitude) -> u   new position, sent to every active
                                       client; answers how many were told
  Calls() -> as                        every call and property write seen,
                                       in order ("Manager.GetClient",
                                       "Set DesktopId=korvana", "Client.Start")

Usage: fake_geoclue.py --address BUS [--lat D --lon D] [--refuse]
  --refuse  GetClient fails with org.freedesktop.DBus.Error.AccessDenied.
Prints "ready" on standard output once the name is owned.
"""
import argparse
import sys
import time

import dbus
import dbus.bus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.GeoClue2"
MANAGER_IFACE = "org.freedesktop.GeoClue2.Manager"
CLIENT_IFACE = "org.freedesktop.GeoClue2.Client"
LOCATION_IFACE = "org.freedesktop.GeoClue2.Location"
PROPS_IFACE = "org.freedesktop.DBus.Properties"
CONTROL_IFACE = "org.korvana.test.FakeGeoClue"

calls = []


class AccessDenied(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.AccessDenied"


class UnknownProperty(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.InvalidArgs"


class PropertyObject(dbus.service.Object):
    """An object with read-only and writable properties of one interface."""

    iface = ""
    writable = ()

    def __init__(self, conn, path, props):
        super().__init__(conn, path)
        self.props = props

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        if iface != self.iface or name not in self.props:
            raise UnknownProperty("no property %s.%s" % (iface, name))
        return self.props[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        if iface != self.iface:
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary(self.props, signature="sv")

    @dbus.service.method(PROPS_IFACE, in_signature="ssv")
    def Set(self, iface, name, value):
        if iface != self.iface or name not in self.writable:
            raise UnknownProperty("property %s.%s is not writable" % (iface, name))
        # Keep the declared type (the caller's variant carries it too).
        self.props[name] = type(self.props[name])(value)
        calls.append("Set %s=%s" % (name, value))
        self.PropertiesChanged(iface, {name: self.props[name]}, [])

    @dbus.service.signal(PROPS_IFACE, signature="sa{sv}as")
    def PropertiesChanged(self, iface, changed, invalidated):
        pass


class Location(PropertyObject):
    iface = LOCATION_IFACE

    def __init__(self, conn, path, lat, lon):
        now = time.time()
        super().__init__(conn, path, {
            "Latitude": dbus.Double(lat),
            "Longitude": dbus.Double(lon),
            "Accuracy": dbus.Double(1000.0),
            "Altitude": dbus.Double(-1.7976931348623157e308),
            "Speed": dbus.Double(-1.0),
            "Heading": dbus.Double(-1.0),
            "Description": dbus.String(""),
            "Timestamp": dbus.Struct((dbus.UInt64(int(now)), dbus.UInt64(int(now % 1 * 1e6))),
                                     signature="tt"),
        })


class Client(PropertyObject):
    iface = CLIENT_IFACE
    writable = ("DistanceThreshold", "TimeThreshold", "DesktopId", "RequestedAccuracyLevel")

    def __init__(self, service, path):
        super().__init__(service.conn, path, {
            "Location": dbus.ObjectPath("/"),
            "DistanceThreshold": dbus.UInt32(0),
            "TimeThreshold": dbus.UInt32(0),
            "DesktopId": dbus.String(""),
            "RequestedAccuracyLevel": dbus.UInt32(0),
            "Active": dbus.Boolean(False),
        })
        self.service = service

    @dbus.service.method(CLIENT_IFACE)
    def Start(self):
        calls.append("Client.Start")
        self.props["Active"] = dbus.Boolean(True)
        self.PropertiesChanged(CLIENT_IFACE, {"Active": self.props["Active"]}, [])
        if self.service.position is not None:
            # After the reply, as the service does once it has a fix.
            GLib.idle_add(lambda: self.update(*self.service.position) and False)

    @dbus.service.method(CLIENT_IFACE)
    def Stop(self):
        calls.append("Client.Stop")
        self.props["Active"] = dbus.Boolean(False)
        self.PropertiesChanged(CLIENT_IFACE, {"Active": self.props["Active"]}, [])

    @dbus.service.signal(CLIENT_IFACE, signature="oo")
    def LocationUpdated(self, old, new):
        pass

    def update(self, lat, lon):
        if not self.props["Active"]:
            return False
        path = self.service.new_location(lat, lon)
        old = self.props["Location"]
        self.props["Location"] = dbus.ObjectPath(path)
        self.PropertiesChanged(CLIENT_IFACE, {"Location": self.props["Location"]}, [])
        self.LocationUpdated(old, path)
        return True


class Manager(PropertyObject):
    iface = MANAGER_IFACE

    def __init__(self, service):
        super().__init__(service.conn, "/org/freedesktop/GeoClue2/Manager", {
            "InUse": dbus.Boolean(False),
            "AvailableAccuracyLevel": dbus.UInt32(8),
        })
        self.service = service

    @dbus.service.method(MANAGER_IFACE, out_signature="o")
    def GetClient(self):
        calls.append("Manager.GetClient")
        if self.service.refuse:
            raise AccessDenied("location access refused")
        return self.service.new_client()

    @dbus.service.method(MANAGER_IFACE, out_signature="o")
    def CreateClient(self):
        calls.append("Manager.CreateClient")
        if self.service.refuse:
            raise AccessDenied("location access refused")
        return self.service.new_client()

    @dbus.service.method(MANAGER_IFACE, in_signature="o")
    def DeleteClient(self, path):
        calls.append("Manager.DeleteClient")


class Control(dbus.service.Object):
    def __init__(self, service):
        super().__init__(service.conn, "/org/korvana/test/FakeGeoClue")
        self.service = service

    @dbus.service.method(CONTROL_IFACE, in_signature="dd", out_signature="u")
    def Move(self, lat, lon):
        self.service.position = (float(lat), float(lon))
        return dbus.UInt32(sum(1 for c in self.service.clients if c.update(lat, lon)))

    @dbus.service.method(CONTROL_IFACE, out_signature="as")
    def Calls(self):
        return dbus.Array(calls, signature="s")


class Service:
    def __init__(self, conn, position, refuse):
        self.conn = conn
        self.position = position
        self.refuse = refuse
        self.clients = []
        self.locations = []
        self.manager = Manager(self)
        self.control = Control(self)

    def new_client(self):
        client = Client(self, "/org/freedesktop/GeoClue2/Client/%d" % (len(self.clients) + 1))
        self.clients.append(client)
        return dbus.ObjectPath(client._object_path)

    def new_location(self, lat, lon):
        path = "/org/freedesktop/GeoClue2/Location/%d" % (len(self.locations) + 1)
        self.locations.append(Location(self.conn, path, lat, lon))
        return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--lat", type=float)
    parser.add_argument("--lon", type=float)
    parser.add_argument("--refuse", action="store_true")
    args = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    conn = dbus.bus.BusConnection(args.address)
    position = (args.lat, args.lon) if args.lat is not None and args.lon is not None else None
    service = Service(conn, position, args.refuse)
    name = dbus.service.BusName(BUS_NAME, conn, do_not_queue=True)
    loop = GLib.MainLoop()
    conn.call_on_disconnection(lambda _conn: loop.quit())
    print("ready", flush=True)
    loop.run()
    del name, service


if __name__ == "__main__":
    sys.exit(main())
