"""End to end as labs deploy the server: a Tango database (MariaDB and DataBaseds from Debian's
packages), the server registered in it, clients finding its devices by name. The test runs a
MariaDB server and a DataBaseds of its own (a private data folder, free ports on 127.0.0.1),
so that it touches no database of the machine and leaves nothing behind."""
import subprocess

import pytest
import tango

from conftest import SERVER, Server


@pytest.fixture
def tango_host(lab_database):
    return lab_database.host, lab_database.sql


def test_registered_server_serves_its_devices_by_name(bench, tango_host):
    tango_host, sql = tango_host
    bench.env["TANGO_HOST"] = tango_host
    database = tango.Database()
    scope_info = tango.DbDevInfo()
    scope_info.name, scope_info._class, scope_info.server = (
        "lab/e2e/scope", "TarvekInstrument", "TarvekInstrument/e2e")
    bus_info = tango.DbDevInfo()
    bus_info.name, bus_info._class, bus_info.server = (
        "lab/e2e/bus", "TarvekBus", "TarvekInstrument/e2e")
    database.add_server("TarvekInstrument/e2e", [scope_info, bus_info])
    database.put_device_property("lab/e2e/scope", {
        "Instrument": ["BenchScope"],
        "Registers": ["Firmware 0x10 u16", "VoltsPerDiv 0x100:1 u32 rw mV"]})
    # The registration went to this test's database, nowhere else.
    assert "lab/e2e/scope" in sql(
        "SELECT name FROM tango.device WHERE server = 'TarvekInstrument/e2e'")

    # `TarvekInstrument -?` lists the instances that the database knows.
    listed = subprocess.run([str(SERVER), "-?"], capture_output=True, text=True,
                            env=bench.env, timeout=30)
    assert "e2e" in (listed.stdout + listed.stderr).split(), listed.stdout + listed.stderr

    server = Server(bench, ["e2e"])
    try:
        scope = tango.DeviceProxy("lab/e2e/scope")
        assert scope.state() == tango.DevState.ON
        assert scope.Firmware == 1
        scope.VoltsPerDiv = 250
        assert scope.VoltsPerDiv == 250
        assert bytes(scope.ReadData(1)).startswith(b"DS-21 trace 1")

        # The bus device adds one TarvekInstrument device per connected instrument ...
        bus = tango.DeviceProxy("lab/e2e/bus")
        added = list(bus.RegisterInstruments())
        generator_name = "lab/e2e/5C1B-0031-004712"
        assert generator_name in added and len(added) == 4
        assert database.get_device_info(generator_name).class_name == "TarvekInstrument"
        assert list(database.get_device_property(generator_name, "Instrument")["Instrument"]) \
            == ["USB::0x5C1B::0x31::4712"]
    finally:
        server.stop()

    # ... which the server serves from its next start.
    server = Server(bench, ["e2e"])
    try:
        generator = tango.DeviceProxy(generator_name)
        assert generator.state() == tango.DevState.ON
        assert generator.Model == "Demo Generator DG-31"
    finally:
        server.stop()
