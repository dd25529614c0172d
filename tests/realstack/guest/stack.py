"""BlueZ on the system bus of the test guest: adapters, an agent that
accepts every pairing, discovery and pairing from the host's radio."""

import threading
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BLUEZ = "org.bluez"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
PROPS = "org.freedesktop.DBus.Properties"
AGENT_PATH = "/kvr/agent"


class Agent(dbus.service.Object):
    """NoInputNoOutput agent: says yes to every request."""

    @dbus.service.method("org.bluez.Agent1", in_signature="", out_signature="")
    def Release(self):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="os", out_signature="")
    def AuthorizeService(self, device, uuid):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="s")
    def RequestPinCode(self, device):
        return "0000"

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="u")
    def RequestPasskey(self, device):
        return dbus.UInt32(0)

    @dbus.service.method("org.bluez.Agent1", in_signature="ouq", out_signature="")
    def DisplayPasskey(self, device, passkey, entered):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="os", out_signature="")
    def DisplayPinCode(self, device, pincode):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="ou", out_signature="")
    def RequestConfirmation(self, device, passkey):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="o", out_signature="")
    def RequestAuthorization(self, device):
        pass

    @dbus.service.method("org.bluez.Agent1", in_signature="", out_signature="")
    def Cancel(self):
        pass


class Stack:
    def __init__(self, adapters=3, timeout=20.0):
        dbus.mainloop.glib.threads_init()
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        self.bus = dbus.SystemBus()
        self.loop = GLib.MainLoop()
        threading.Thread(target=self.loop.run, daemon=True).start()
        deadline = time.monotonic() + timeout
        while True:
            try:
                if len(self.adapters()) >= adapters:
                    break
            except dbus.DBusException:
                pass
            if time.monotonic() > deadline:
                raise RuntimeError("bluetoothd shows fewer than %d adapters" % adapters)
            time.sleep(0.2)
        self.agent = Agent(self.bus, AGENT_PATH)
        manager = dbus.Interface(self.bus.get_object(BLUEZ, "/org/bluez"), "org.bluez.AgentManager1")
        manager.RegisterAgent(AGENT_PATH, "NoInputNoOutput")
        manager.RequestDefaultAgent(AGENT_PATH)

    def objects(self):
        root = dbus.Interface(self.bus.get_object(BLUEZ, "/"), "org.freedesktop.DBus.ObjectManager")
        return root.GetManagedObjects()

    def adapters(self):
        return sorted(str(p) for p, ifaces in self.objects().items() if ADAPTER in ifaces)

    def _props(self, path):
        return dbus.Interface(self.bus.get_object(BLUEZ, path), PROPS)

    def get(self, path, interface, name):
        return self._props(path).Get(interface, name)

    def set(self, path, interface, name, value, timeout=10.0):
        # Around a power change, and for an adapter that has just come,
        # bluetoothd answers for a while as if the object had no properties.
        deadline = time.monotonic() + timeout
        while True:
            try:
                self._props(path).Set(interface, name, value)
                return
            except dbus.DBusException as e:
                if e.get_dbus_name() not in (
                    "org.freedesktop.DBus.Error.UnknownMethod",
                    "org.freedesktop.DBus.Error.UnknownObject",
                ) or time.monotonic() > deadline:
                    raise
                time.sleep(0.2)

    def address(self, adapter):
        return str(self.get(adapter, ADAPTER, "Address"))

    def setup_adapter(self, adapter, alias, discoverable):
        self.set(adapter, ADAPTER, "Powered", dbus.Boolean(True))
        self.set(adapter, ADAPTER, "Alias", dbus.String(alias))
        self.set(adapter, ADAPTER, "Pairable", dbus.Boolean(True))
        if discoverable:
            self.set(adapter, ADAPTER, "DiscoverableTimeout", dbus.UInt32(0))
            self.set(adapter, ADAPTER, "Discoverable", dbus.Boolean(True))

    def power(self, adapter, on, timeout=10.0):
        # Right after a power change bluetoothd may answer for a while as if
        # the adapter's object were not there; ask again until it takes.
        def powered():
            try:
                if bool(self.get(adapter, ADAPTER, "Powered")) == on:
                    return True
                self.set(adapter, ADAPTER, "Powered", dbus.Boolean(on))
            except dbus.DBusException as e:
                print("stack: power %s of %s: %s" % (on, adapter, e.get_dbus_name()), flush=True)
            return False

        wait_until(powered, timeout, step=0.25)

    @staticmethod
    def device_path(adapter, address):
        return adapter + "/dev_" + address.replace(":", "_")

    def device(self, adapter, address):
        """Properties of a device object of an adapter, or None."""
        return self.objects().get(dbus.ObjectPath(self.device_path(adapter, address)), {}).get(DEVICE)

    def discover(self, adapter, addresses, timeout=30.0):
        """Inquiry from the adapter until every address shows with a name."""
        iface = dbus.Interface(self.bus.get_object(BLUEZ, adapter), ADAPTER)
        iface.StartDiscovery()
        try:
            wait_until(
                lambda: all((self.device(adapter, a) or {}).get("Name") for a in addresses), timeout
            )
        finally:
            iface.StopDiscovery()

    def pair(self, adapter, address, trusted=True):
        path = self.device_path(adapter, address)
        device = dbus.Interface(self.bus.get_object(BLUEZ, path), DEVICE)
        device.Pair(timeout=30)
        if trusted:
            self.set(path, DEVICE, "Trusted", dbus.Boolean(True))

    def remove(self, adapter, address):
        iface = dbus.Interface(self.bus.get_object(BLUEZ, adapter), ADAPTER)
        iface.RemoveDevice(dbus.ObjectPath(self.device_path(adapter, address)))


def wait_until(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("condition not met within %.1f s" % timeout)
        time.sleep(step)
