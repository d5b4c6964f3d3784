"""Tango's Starter (Debian's tango-starter) runs the server as a lab's control system does: it
starts and stops it on request, and the server's own restarts keep its devices working. Against
a real database (see conftest); Starter and the servers it starts listen on 127.0.0.1 only."""
import secrets
import socket
from pathlib import Path

import pytest
import tango

from conftest import SERVER, register_server, wait_for, wait_until_serving

STARTER = Path("/usr/lib/tango/Starter")


def test_starter_starts_and_stops_the_server_and_restarts_keep_devices(
        bench, lab_database, tmp_path):
    if not STARTER.exists():
        pytest.fail(f"{STARTER} is missing (Debian package tango-starter; sudo ./dev deps)")
    # Starter takes any process of the server's program and instance for the server: the
    # instance is this test run's own.
    instance = f"starter-{secrets.token_hex(4)}"
    server = f"TarvekInstrument/{instance}"
    # Starter serves the machine it runs on: its instance is the host name.
    host = socket.gethostname().split(".")[0]
    logs = tmp_path / "starter-logs"
    logs.mkdir()
    starter_name = f"tango/admin/{host}"
    database = tango.Database()
    info = tango.DbDevInfo()
    info.name, info._class, info.server = starter_name, "Starter", f"Starter/{host}"
    database.add_server(f"Starter/{host}", [info])
    database.put_device_property(starter_name, {"StartDsPath": [str(SERVER.parent)],
                                                 "LogFileHome": [str(logs)]})
    register_server(instance, {"lab/starter/scope": "TarvekInstrument",
                                "lab/starter/bus": "TarvekBus"},
                    {"lab/starter/scope": {"Instrument": ["BenchScope"],
                                           "Registers": ["VoltsPerDiv 0x100:1 u32 rw mV"]}})
    server_info = tango.DbServerInfo()
    server_info.name, server_info.host, server_info.mode, server_info.level = (
        server, host, 1, 1)
    database.put_server_info(server_info)

    # omniORB takes its end point from the environment too: Starter and the servers it starts
    # (with its environment) listen on 127.0.0.1, at ports of the system's choosing.
    environment = dict(bench.env, TANGO_HOST=lab_database.host,
                       ORBendPoint="giop:tcp:127.0.0.1:")
    process = lab_database.start("starter", [str(STARTER), host], env=environment)
    try:
        starter = tango.DeviceProxy(starter_name)
        starter.DevStart(server)
        assert wait_for(lambda: server in starter.DevGetRunningServers(True),
                        30, 0.2), starter.DevReadLog(server)
        scope = tango.DeviceProxy("lab/starter/scope")
        wait_until_serving(scope)
        scope.VoltsPerDiv = 250

        admin = tango.DeviceProxy(f"dserver/{server}")
        wait_until_serving(admin)
        admin.DevRestart("lab/starter/scope")
        wait_until_serving(scope)
        assert scope.state() == tango.DevState.ON and scope.VoltsPerDiv == 250
        # RestartServer answers first and restarts the devices then: a register line added
        # before shows when the device has been made again.
        database.put_device_property("lab/starter/scope", {"Registers": [
            "VoltsPerDiv 0x100:1 u32 rw mV", "Firmware 0x10 u16"]})
        wait_until_serving(admin)
        admin.RestartServer()
        assert wait_for(lambda: has_attribute(scope, "Firmware"), 30, 0.1)
        assert scope.state() == tango.DevState.ON and scope.VoltsPerDiv == 250
        assert scope.Firmware == 1
        scope.VoltsPerDiv = 300
        assert scope.VoltsPerDiv == 300

        starter.DevStop(server)
        assert wait_for(lambda: server in starter.DevGetStopServers(True),
                        30, 0.2)
        with pytest.raises(tango.DevFailed):
            tango.DeviceProxy("lab/starter/scope").state()
    finally:
        # Whatever Starter still runs ends with it (DevStop above, or here).
        try:
            tango.DeviceProxy(starter_name).DevStop(server)
        except tango.DevFailed:
            pass
        wait_for(lambda: not answers(f"dserver/{server}"), 15, 0.2)
        process.terminate()
        process.wait(timeout=30)
        database.delete_server(server)
        database.delete_server(f"Starter/{host}")


def answers(name):
    try:
        tango.DeviceProxy(name).ping()
        return True
    except tango.DevFailed:
        return False


def has_attribute(device, name):
    try:
        return name in device.get_attribute_list()
    except tango.DevFailed:
        return False
