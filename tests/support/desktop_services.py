#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Stand-ins for the desktop services that cannot run in a test: logind's
Manager on a private "system" bus; the inhibit portal and a notification
server on a private session bus. Each call, each released inhibitor and each
LauncherEntry signal is one JSON line in the log. Prints "ready" once every
name is owned.

usage: desktop_services.py SYSTEM_ADDRESS SESSION_ADDRESS LOG [--no-logind] [--no-portal]
"""
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

system_address, session_address, log_path = sys.argv[1:4]
flags = set(sys.argv[4:])
log_file = open(log_path, "a", buffering=1)


def log(event, **fields):
    log_file.write(json.dumps({"event": event, **fields}, default=str) + "\n")


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int64, dbus.Int32, dbus.UInt32, dbus.Byte)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Array):
        return [plain(v) for v in value]
    return str(value)


class Logind(dbus.service.Object):
    """Hands out the write end of a pipe; its read end sees the release."""

    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read_end, write_end = os.pipe()
        log("inhibit", what=what, who=who, why=why, mode=mode)

        def released(fd, condition):
            os.close(fd)
            log("released", by="logind")
            return False

        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_ERR, released)
        fd = dbus.types.UnixFd(write_end)
        os.close(write_end)
        return fd


class PortalRequest(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method("org.freedesktop.portal.Request", in_signature="", out_signature="")
    def Close(self):
        log("released", by="portal")
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus
        self.count = 0

    @dbus.service.method("org.freedesktop.portal.Inhibit", in_signature="sua{sv}", out_signature="o")
    def Inhibit(self, window, flags, options):
        self.count += 1
        log("portal-inhibit", flags=int(flags), reason=str(options.get("reason", "")))
        path = "/org/freedesktop/portal/desktop/request/test/t%d" % self.count
        PortalRequest(self.bus, path)
        return dbus.ObjectPath(path)


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.count = 0

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        # A notice that replaces one keeps its id, as servers do.
        if replaces == 0:
            self.count += 1
        id = int(replaces) if replaces != 0 else self.count
        log("notify", id=id, replaces=int(replaces), app=app, icon=icon, summary=summary,
            body=body, actions=plain(actions), hints=plain(hints))
        return dbus.UInt32(id)

    @dbus.service.method("org.freedesktop.Notifications", in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.signal("org.freedesktop.Notifications", signature="us")
    def ActionInvoked(self, id, key):
        pass

    # The test's own way of clicking an action.
    @dbus.service.method("io.github.videoconverter.Test", in_signature="us", out_signature="")
    def Invoke(self, id, key):
        self.ActionInvoked(id, key)


def on_icon(app, properties):
    log("icon", app=str(app), properties=plain(properties))


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
system = dbus.bus.BusConnection(system_address)
session = dbus.bus.BusConnection(session_address)
keep = []
if "--no-logind" not in flags:
    keep.append(dbus.service.BusName("org.freedesktop.login1", system))
    keep.append(Logind(system))
if "--no-portal" not in flags:
    keep.append(dbus.service.BusName("org.freedesktop.portal.Desktop", session))
    keep.append(Portal(session))
keep.append(dbus.service.BusName("org.freedesktop.Notifications", session))
keep.append(Notifications(session))
session.add_signal_receiver(on_icon, signal_name="Update",
                            dbus_interface="com.canonical.Unity.LauncherEntry")
print("ready", flush=True)
GLib.MainLoop().run()
