'''A python3-dbusmock template of fprintd on the system bus, for the host's fingerprint tests.

The manager starts with no reader. The test adds readers and scripts them through the mock interface
(org.freedesktop.DBus.Mock) of the manager object:

  AddDevice(name, fingers) -> path            a reader named name with these enrolled fingers
  SetEnrolledFingers(path, fingers)            replaces the enrolled set (an enrolment elsewhere)
  QueueVerifyStatus(path, results)             VerifyStatus results sent, 20 ms apart, after the next
                                               VerifyStart; a batch ends with the first result that
                                               ends a verification (match, no-match, disconnected,
                                               unknown-error), sent with done=true as fprintd does
  SetError(path, method, error)                every later call of method on path (or on the manager,
                                               for its own methods) fails with the D-Bus error name;
                                               an empty error name clears it
  CallCount(path, method) -> n                 how often method was called on path
  Vanish()                                     the service leaves the bus (the process ends)

Every call is logged, so GetMethodCalls on a device counts VerifyStop and Release. Claim fails with
AlreadyInUse while the reader is claimed, VerifyStart with ClaimDevice while it is not.
'''

import os

import dbus
from gi.repository import GLib

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'net.reactivated.Fprint'
MAIN_OBJ = '/net/reactivated/Fprint/Manager'
MAIN_IFACE = 'net.reactivated.Fprint.Manager'
DEVICE_IFACE = 'net.reactivated.Fprint.Device'
ERROR = 'net.reactivated.Fprint.Error.'
SYSTEM_BUS = True

_devices = []      # device paths in the order they were added
_errors = {}       # (path, method) -> D-Bus error name
_fingers = {}      # path -> enrolled finger names
_queued = {}       # path -> [(result, done)] still to send
_claimed = set()   # claimed device paths


def _fail_if_scripted(path, method):
    name = _errors.get((path, method))
    if name:
        raise dbus.exceptions.DBusException('scripted failure of ' + method, name=name)


def _get_default_device(self):
    _fail_if_scripted(MAIN_OBJ, 'GetDefaultDevice')
    if not _devices:
        raise dbus.exceptions.DBusException('No devices available', name=ERROR + 'NoSuchDevice')
    return dbus.ObjectPath(_devices[0])


def _get_devices(self):
    _fail_if_scripted(MAIN_OBJ, 'GetDevices')
    return dbus.Array([dbus.ObjectPath(p) for p in _devices], signature='o')


def _claim(self, username):
    _fail_if_scripted(self.__dbus_object_path__, 'Claim')
    if self.__dbus_object_path__ in _claimed:
        raise dbus.exceptions.DBusException('Device was already claimed', name=ERROR + 'AlreadyInUse')
    _claimed.add(self.__dbus_object_path__)


def _release(self):
    _fail_if_scripted(self.__dbus_object_path__, 'Release')
    if self.__dbus_object_path__ not in _claimed:
        raise dbus.exceptions.DBusException('Device was not claimed', name=ERROR + 'ClaimDevice')
    _claimed.discard(self.__dbus_object_path__)


def _list_enrolled_fingers(self, username):
    path = self.__dbus_object_path__
    _fail_if_scripted(path, 'ListEnrolledFingers')
    if not _fingers[path]:
        raise dbus.exceptions.DBusException('No fingerprints enrolled', name=ERROR + 'NoEnrolledPrints')
    return dbus.Array(_fingers[path], signature='s')


def _send_queued(device):
    path = device.__dbus_object_path__
    queue = _queued.get(path, [])
    if not queue:
        return False
    result, done = queue.pop(0)
    device.EmitSignal(DEVICE_IFACE, 'VerifyStatus', 'sb', [result, done])
    return not done and bool(queue)


def _verify_start(self, finger):
    path = self.__dbus_object_path__
    _fail_if_scripted(path, 'VerifyStart')
    if path not in _claimed:
        raise dbus.exceptions.DBusException('Device was not claimed', name=ERROR + 'ClaimDevice')
    if not _fingers[path]:
        raise dbus.exceptions.DBusException('No fingerprints enrolled', name=ERROR + 'NoEnrolledPrints')
    GLib.timeout_add(20, _send_queued, self)


def _verify_stop(self):
    _fail_if_scripted(self.__dbus_object_path__, 'VerifyStop')


def load(mock, parameters):
    mock.AddMethod(MAIN_IFACE, 'GetDefaultDevice', '', 'o', _get_default_device)
    mock.AddMethod(MAIN_IFACE, 'GetDevices', '', 'ao', _get_devices)


@dbus.service.method(MOCK_IFACE, in_signature='sas', out_signature='o')
def AddDevice(self, name, fingers):
    path = '/net/reactivated/Fprint/Device/%d' % len(_devices)
    self.AddObject(path, DEVICE_IFACE, {
        'name': dbus.String(name, variant_level=1),
        'scan-type': dbus.String('press', variant_level=1),
        'num-enroll-stages': dbus.Int32(5, variant_level=1),
        'finger-present': dbus.Boolean(False, variant_level=1),
        'finger-needed': dbus.Boolean(False, variant_level=1),
    }, [])
    device = mockobject.objects[path]
    device.AddMethod(DEVICE_IFACE, 'Claim', 's', '', _claim)
    device.AddMethod(DEVICE_IFACE, 'Release', '', '', _release)
    device.AddMethod(DEVICE_IFACE, 'VerifyStart', 's', '', _verify_start)
    device.AddMethod(DEVICE_IFACE, 'VerifyStop', '', '', _verify_stop)
    device.AddMethod(DEVICE_IFACE, 'ListEnrolledFingers', 's', 'as', _list_enrolled_fingers)
    _devices.append(path)
    _fingers[path] = [str(f) for f in fingers]
    return dbus.ObjectPath(path)


@dbus.service.method(MOCK_IFACE, in_signature='oas', out_signature='')
def SetEnrolledFingers(self, path, fingers):
    _fingers[str(path)] = [str(f) for f in fingers]


_FINAL = {'verify-match', 'verify-no-match', 'verify-disconnected', 'verify-unknown-error'}


@dbus.service.method(MOCK_IFACE, in_signature='oas', out_signature='')
def QueueVerifyStatus(self, path, results):
    _queued.setdefault(str(path), []).extend((str(r), str(r) in _FINAL) for r in results)


@dbus.service.method(MOCK_IFACE, in_signature='os', out_signature='u')
def CallCount(self, path, method):
    return dbus.UInt32(sum(1 for call in mockobject.objects[str(path)].call_log if call[1] == method))


@dbus.service.method(MOCK_IFACE, in_signature='oss', out_signature='')
def SetError(self, path, method, error):
    if error:
        _errors[(str(path), str(method))] = str(error)
    else:
        _errors.pop((str(path), str(method)), None)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
def Vanish(self):
    GLib.timeout_add(10, lambda: os._exit(0))
