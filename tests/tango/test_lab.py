"""A lab of several machines in one Tango database: one server instance per machine, each on its
own bus (a bus file stands in for a machine's instruments), each registering the devices of its
own instruments. Runs against a real database (MariaDB and DataBaseds, see conftest)."""
import pytest
import tango

from conftest import Server, failure_of, register_server, wait_until_serving

# The second machine's instruments: other models and serial numbers than the demo bus.
SECOND_BUS = """instruments:
  - product: 0x0041
    serial: "007001"
    model: "Demo Multimeter DM-41"
    registers:
      "0x0010": [0x01, 0x00]
      "0x0200": [0x05, 0x00]
  - product: 0x0051
    serial: "007002"
    model: "Demo Counter DC-51"
    registers:
      "0x0010": [0x01, 0x00]
      "0x0200": [0x01, 0x00]
"""


def start_machine(make_bench, lab_database, instance, bus_device, bus_text=None):
    """One machine of the lab: its bus, its server instance with only the bus device."""
    bench = make_bench(instance)
    if bus_text is not None:
        bench.bus.write_text(bus_text)
    bench.env["TANGO_HOST"] = lab_database.host
    register_server(instance, {bus_device: "TarvekBus"})
    return bench, Server(bench, [instance])


def remove_servers(*instances):
    database = tango.Database()
    for instance in instances:
        server = f"TarvekInstrument/{instance}"
        for name in database.get_device_class_list(server)[::2]:
            if not name.startswith("dserver/"):
                database.delete_device(name)
        database.delete_server(server)


@pytest.fixture
def lab(make_bench, lab_database):
    """Starts machines; stops their servers and removes them from the database at the end."""
    started = []

    def start(instance, bus_device, bus_text=None):
        started.append((instance, *start_machine(make_bench, lab_database, instance, bus_device,
                                                 bus_text)))
        return started[-1][2]

    yield start
    for _, _, server in started:
        server.stop()
    remove_servers(*(instance for instance, _, _ in started))


def test_every_machine_registers_its_own_instruments_and_a_client_finds_all(lab):
    first = lab("pc1", "lab/pc1/bus")
    second = lab("pc2", "lab/pc2/bus", SECOND_BUS)
    first_names = list(tango.DeviceProxy("lab/pc1/bus").RegisterInstruments())
    second_names = list(tango.DeviceProxy("lab/pc2/bus").RegisterInstruments())
    assert len(first_names) == 4 and len(second_names) == 2
    assert not set(first_names) & set(second_names)

    database = tango.Database()
    for server, names in ((first, first_names), (second, second_names)):
        for name in names:
            assert database.get_device_info(name).ds_full_name == \
                f"TarvekInstrument/{server.process.args[1]}"
        tango.DeviceProxy(f"dserver/TarvekInstrument/{server.process.args[1]}").RestartServer()
    for name in first_names + second_names:
        wait_until_serving(tango.DeviceProxy(name))

    # A client anywhere in the lab lists every instrument through the database alone.
    listed = sorted(database.get_device_exported_for_class("TarvekInstrument"))
    assert listed == sorted(first_names + second_names)
    resources = {}
    for name in listed:
        device = tango.DeviceProxy(name)
        assert device.state() == tango.DevState.ON, device.status()
        resources[name] = device.Resource
    assert resources["lab/pc2/5C1B-0041-007001"] == "USB::0x5C1B::0x41::7001"
    assert resources["lab/pc1/5C1B-0041-005001"] == "USB::0x5C1B::0x41::5001"
    assert tango.DeviceProxy("lab/pc2/5C1B-0051-007002").Model == "Demo Counter DC-51"


def test_a_machine_does_not_take_over_the_devices_of_another(lab):
    # Both bus devices in one family, and the same instruments on both buses (a copied bus
    # file, or an instrument moved to another machine): the names meet.
    lab("pc3", "lab/shared/bus-pc3")
    lab("pc4", "lab/shared/bus-pc4")
    names = list(tango.DeviceProxy("lab/shared/bus-pc3").RegisterInstruments())
    error = failure_of(tango.DeviceProxy("lab/shared/bus-pc4").RegisterInstruments)
    assert error.reason == "TARVEK_DEVICE_TAKEN"
    assert "lab/shared/5C1B-0021-004711" in error.desc and "TarvekInstrument/pc3" in error.desc
    database = tango.Database()
    for name in names:
        assert database.get_device_info(name).ds_full_name == "TarvekInstrument/pc3"
    # Nothing was added for the refused machine.
    assert list(database.get_device_class_list("TarvekInstrument/pc4")[::2]) == \
        ["dserver/TarvekInstrument/pc4", "lab/shared/bus-pc4"]
