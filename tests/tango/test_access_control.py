"""Tango's access control (Debian's tango-accesscontrol) with the server: a client whose user the
database marks read-only reads every attribute and can neither write a register nor run a
writing command. Against a real database (see conftest); the read-only client is a process of
the user `nobody`, since the access device decides by the client's user and address."""
import json
import subprocess
from pathlib import Path

import pytest
import tango

from conftest import Server, register_server, stop_process

ACCESS_CONTROL = Path("/usr/lib/tango/TangoAccessControl")
SERVICE = "AccessControl/tango:sys/access_control/1"
# Commands that change nothing on the instrument, allowed to read-only clients by the lab.
READING_COMMANDS = ["ReadRegister", "ReadData"]

# Runs as the read-only user: every attribute read, then each writing call tried.
CLIENT = r"""
import json, sys, tango
device = tango.DeviceProxy(sys.argv[1])
names = [a for a in device.get_attribute_list() if a not in ("State", "Status")]
alone = {name: repr(device.read_attribute(name).value) for name in names}
calls = {
    "write VoltsPerDiv": lambda: device.write_attribute("VoltsPerDiv", 7),
    "WriteRegister": lambda: device.WriteRegister([0x100, 1, 9, 0, 0, 0]),
    "SendCommand": lambda: device.SendCommand(1),
    "WriteData": lambda: device.WriteData(("0x66", b"x")),
    "FlushEvents": lambda: device.FlushEvents(),
    "ReadRegister": lambda: device.ReadRegister([0x100, 1, 4]),
    "State": lambda: device.state(),
}
outcomes = {}
for name, call in calls.items():
    try:
        call()
        outcomes[name] = "done"
    except tango.DevFailed as failure:
        outcomes[name] = failure.args[0].reason
print(json.dumps({"access": str(device.get_access_control()), "alone": alone,
                  "calls": outcomes}))
"""


@pytest.fixture
def access_control(lab_database):
    """TangoAccessControl running and named as the control system's access service; the user
    `nobody` may only read. Switched off again at the end."""
    if not ACCESS_CONTROL.exists():
        pytest.fail(f"{ACCESS_CONTROL} is missing (Debian package tango-accesscontrol)")
    # Debian 12's MariaDB gives a timestamp column no default (explicit_defaults_for_timestamp),
    # and the access tables' `updated` has none of its own: the access device's inserts fail.
    for table in ("access_address", "access_device"):
        lab_database.sql(f"ALTER TABLE tango.{table} MODIFY updated timestamp NOT NULL "
                         "DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP")
    # The access device itself must not be subject to access control (as its init script runs it).
    process = lab_database.start("accesscontrol", [str(ACCESS_CONTROL), "1"],
                                 env=dict(lab_database.environment, SUPER_TANGO="true"))
    database = tango.Database()
    device = tango.DeviceProxy("sys/access_control/1")
    device.AddAddressForUser(["nobody", "*.*.*.*"])
    device.AddDeviceForUser(["nobody", "*/*/*", "read"])
    database.put_class_property("TarvekInstrument", {"AllowedAccessCmd": READING_COMMANDS})
    database.put_property("CtrlSystem", {"Services": [SERVICE]})
    try:
        yield device
    finally:
        database.delete_property("CtrlSystem", ["Services"])
        database.delete_class_property("TarvekInstrument", ["AllowedAccessCmd"])
        device.RemoveUser("nobody")
        stop_process(process)


def test_a_read_only_client_reads_everything_and_writes_nothing(bench, lab_database,
                                                                access_control):
    bench.env["TANGO_HOST"] = lab_database.host
    register_server("access", {"lab/access/scope": "TarvekInstrument",
                               "lab/access/bus": "TarvekBus"},
                    {"lab/access/scope": {"Instrument": ["BenchScope"], "Registers": [
                        "Firmware 0x10 u16", "Revision 0x11 text/16",
                        "VoltsPerDiv 0x100:1 u32 rw mV"]}})
    server = Server(bench, ["access"])
    try:
        result = subprocess.run(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             "/usr/bin/python3", "-c", CLIENT, "lab/access/scope"],
            capture_output=True, text=True, timeout=120, cwd="/", env={
                "TANGO_HOST": lab_database.host, "PATH": "/usr/bin:/bin"})
        assert result.returncode == 0, result.stderr
        seen = json.loads(result.stdout)
        assert seen["access"] == "ACCESS_READ"
        assert {"Resource", "Model", "StatusWord", "Firmware", "Revision",
                "VoltsPerDiv"} <= set(seen["alone"])
        assert (seen["alone"]["Firmware"], seen["alone"]["VoltsPerDiv"]) == ("1", "500")
        assert seen["calls"] == {
            "write VoltsPerDiv": "API_ReadOnlyMode", "WriteRegister": "API_ReadOnlyMode",
            "SendCommand": "API_ReadOnlyMode", "WriteData": "API_ReadOnlyMode",
            "FlushEvents": "API_ReadOnlyMode", "ReadRegister": "done", "State": "done"}

        # Nothing reached the instrument; a client with write access (this one, root) writes.
        scope = tango.DeviceProxy("lab/access/scope")
        assert scope.get_access_control() == tango.AccessControlType.ACCESS_WRITE
        assert list(scope.ReadRegister([0x100, 1, 4])) == [0xF4, 0x01, 0, 0]  # 500
        scope.VoltsPerDiv = 250
        assert scope.VoltsPerDiv == 250
    finally:
        server.stop()
        tango.Database().delete_server("TarvekInstrument/access")
