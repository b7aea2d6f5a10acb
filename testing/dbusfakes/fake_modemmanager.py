#!/usr/bin/env python3
"""A stand-in ModemManager for tests, on the bus DBUS_SYSTEM_BUS_ADDRESS names.

It owns org.freedesktop.ModemManager1 and exports the object manager with at
most one modem; the modem's "Sim" property points to one SIM object whose
"OperatorIdentifier" is the one given.

  fake_modemmanager.py --sim 26201   a modem with a SIM of that identifier
  fake_modemmanager.py --no-sim      a modem without a SIM ("Sim" is "/")
  fake_modemmanager.py --no-modem    the manager with no modem at all
"""
import argparse
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SERVICE = "org.freedesktop.ModemManager1"
MANAGER_PATH = "/org/freedesktop/ModemManager1"
MODEM_PATH = MANAGER_PATH + "/Modem/0"
SIM_PATH = MANAGER_PATH + "/SIM/0"
MODEM_IFACE = SERVICE + ".Modem"
SIM_IFACE = SERVICE + ".Sim"
PROPS_IFACE = "org.freedesktop.DBus.Properties"
OM_IFACE = "org.freedesktop.DBus.ObjectManager"


class PropertyObject(dbus.service.Object):
    """An object with one interface whose properties are read-only values."""

    def __init__(self, bus, path, iface, props):
        super().__init__(bus, path)
        self.iface = iface
        self.props = props

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, iface, name):
        if iface != self.iface or name not in self.props:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return self.props[name]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        if iface != self.iface:
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary(self.props, signature="sv")


class Manager(PropertyObject):
    def __init__(self, bus, managed):
        super().__init__(bus, MANAGER_PATH, SERVICE, {"Version": dbus.String("1.20.4")})
        self.managed = managed

    @dbus.service.method(OM_IFACE, out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        out = dbus.Dictionary({}, signature="oa{sa{sv}}")
        for obj in self.managed:
            out[dbus.ObjectPath(obj.__dbus_object_path__)] = dbus.Dictionary(
                {obj.iface: dbus.Dictionary(obj.props, signature="sv")}, signature="sa{sv}")
        return out


def main():
    parser = argparse.ArgumentParser()
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--sim")
    group.add_argument("--no-sim", action="store_true")
    group.add_argument("--no-modem", action="store_true")
    args = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    managed = []
    if not args.no_modem:
        sim_path = SIM_PATH if args.sim is not None else "/"
        if args.sim is not None:
            # The SIM is reached by its path, not through the object manager.
            PropertyObject(bus, SIM_PATH, SIM_IFACE, {
                "OperatorIdentifier": dbus.String(args.sim),
                "OperatorName": dbus.String("Test Operator"),
                "Imsi": dbus.String(args.sim + "0123456789"[:15 - len(args.sim)]),
                "SimIdentifier": dbus.String("8949000000000000001"),
                "Active": dbus.Boolean(True),
            })
        managed.append(PropertyObject(bus, MODEM_PATH, MODEM_IFACE, {
            "Sim": dbus.ObjectPath(sim_path),
            "SimSlots": dbus.Array([dbus.ObjectPath(sim_path)] if args.sim is not None else [], signature="o"),
            "PrimarySimSlot": dbus.UInt32(1 if args.sim is not None else 0),
            "Manufacturer": dbus.String("Test"),
            "Model": dbus.String("Fake LTE"),
            "State": dbus.Int32(8),
        }))
    manager = Manager(bus, managed)
    # Owning the name last: a client that sees the owner finds every object.
    name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
    GLib.MainLoop().run()
    del manager, name


if __name__ == "__main__":
    sys.exit(main())
