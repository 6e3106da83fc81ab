#!/usr/bin/python3
"""A tray host of the tests' own on a session bus: owns org.kde.StatusNotifierWatcher (and, unless
told not to, org.freedesktop.Notifications), and writes one JSON line to standard output per
registration and per notification (once answered) and per dbusmenu LayoutUpdated signal, after a
first {"ready": true}. Runs until killed.

  sni_host.py [--no-notifications]     # DBUS_SESSION_BUS_ADDRESS names the bus
"""

import argparse
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = 'org.kde.StatusNotifierWatcher'
NOTIFICATIONS = 'org.freedesktop.Notifications'


def say(**event):
    print(json.dumps(event), flush=True)


def say_after_reply(**event):
    """Written once the method has returned and its reply is on its way."""
    GLib.idle_add(lambda: say(**event) and False)


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/StatusNotifierWatcher')
        self.items = []

    @dbus.service.method(WATCHER, in_signature='s', out_signature='', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.items.append(str(service))
        say_after_reply(registered=str(service), sender=str(sender))
        self.StatusNotifierItemRegistered(service)

    @dbus.service.method(WATCHER, in_signature='s', out_signature='')
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature='s')
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return {'RegisteredStatusNotifierItems': dbus.Array(self.items, signature='s'),
                'IsStatusNotifierHostRegistered': True, 'ProtocolVersion': dbus.Int32(0)}


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/org/freedesktop/Notifications')
        self.last = 0

    @dbus.service.method(NOTIFICATIONS, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        self.last += 1
        image = hints.get('image-data')
        say_after_reply(notify={'app_name': str(app_name), 'replaces_id': int(replaces_id), 'app_icon': str(app_icon),
                    'summary': str(summary), 'body': str(body), 'timeout': int(timeout),
                    'desktop_entry': str(hints.get('desktop-entry', '')),
                    'image': None if image is None else [int(v) for v in image[:6]] + [len(image[6])]})
        return dbus.UInt32(self.last)

    @dbus.service.method(NOTIFICATIONS, in_signature='', out_signature='as')
    def GetCapabilities(self):
        return ['body']


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--no-notifications', action='store_true')
    args = ap.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = [dbus.service.BusName(WATCHER, bus, do_not_queue=True), Watcher(bus)]
    if not args.no_notifications:
        keep += [dbus.service.BusName(NOTIFICATIONS, bus, do_not_queue=True), Notifications(bus)]
    # What a panel listens to, to fetch the menu again.
    bus.add_signal_receiver(lambda revision, parent, sender=None: say(layout_updated=int(revision), sender=str(sender)),
                            signal_name='LayoutUpdated', dbus_interface='com.canonical.dbusmenu',
                            sender_keyword='sender')
    say(ready=True)
    GLib.MainLoop().run()
    return 0


if __name__ == '__main__':
    sys.exit(main())
