"""TarvekInstrument in file-database mode on a copy of the demo bus: every attribute, command
and error as a PyTango client sees them, the FAULT and UNKNOWN states with their change
events, the bus device, several clients at once and the -nodb start."""
import subprocess
import sys
import time

import pytest
import tango

from conftest import BUS_DEVICE, SERVER, failure_of, wait_for

SCOPE = "lab/tarvek/scope"


def test_fixed_attributes_read_the_instrument(server):
    scope = server.device(SCOPE)
    assert scope.state() == tango.DevState.ON
    assert scope.status() == "Demo Scope DS-21 USB::0x5C1B::0x21::4711 (BenchScope) is connected"
    assert scope.Resource == "USB::0x5C1B::0x21::4711"
    assert scope.Model == "Demo Scope DS-21"
    assert scope.StatusWord == 1
    meter = server.device("lab/tarvek/meter")
    assert meter.StatusWord == 5  # ready, range overload
    assert meter.Model == "Demo Multimeter DM-41"
    assert meter.get_attribute_config("StatusWord").data_type == tango.CmdArgType.DevUShort


REGISTER_TYPES = [
    # attribute, Tango type, writable
    ("Firmware", tango.CmdArgType.DevUShort, False),
    ("Revision", tango.CmdArgType.DevString, False),
    ("VoltsPerDiv", tango.CmdArgType.DevULong, True),
    ("Offset", tango.CmdArgType.DevLong, True),
    ("Gain", tango.CmdArgType.DevFloat, True),
    ("Trim", tango.CmdArgType.DevShort, True),
    ("Small", tango.CmdArgType.DevUChar, True),
    ("Raw", tango.CmdArgType.DevString, True),
    ("Label", tango.CmdArgType.DevString, True),
    ("Mask", tango.CmdArgType.DevString, True),
    ("Word", tango.CmdArgType.DevShort, True),
    ("Half", tango.CmdArgType.DevUShort, True),
]


def test_register_attributes_are_typed_from_their_lines(server):
    scope = server.device(SCOPE)
    for name, data_type, writable in REGISTER_TYPES:
        config = scope.get_attribute_config(name)
        assert config.data_type == data_type, name
        expected = tango.AttrWriteType.READ_WRITE if writable else tango.AttrWriteType.READ
        assert config.writable == expected, name
    assert scope.get_attribute_config("VoltsPerDiv").unit == "mV"
    assert scope.Firmware == 1
    assert scope.Revision == "DS-21 rev B"
    assert scope.VoltsPerDiv == 500


REGISTER_WRITES = [
    # attribute, its register and channel, value written, bytes the register then holds,
    # value read back
    ("VoltsPerDiv", 0x100, 200, [200, 0, 0, 0], 200),
    ("Offset", 0x101, -5, [0xFB, 0xFF, 0xFF, 0xFF], -5),
    ("Gain", 0x102, 1.5, [0x00, 0x00, 0xC0, 0x3F], 1.5),
    ("Trim", 0x103, -12, [0xF4], -12),
    ("Small", 0x104, 255, [0xFF], 255),
    ("Raw", 0x105, "01 02 0a ff", [0x01, 0x02, 0x0A, 0xFF], "01 02 0a ff"),
    ("Label", 0x106, "abc", [0x61, 0x62, 0x63, 0, 0, 0, 0, 0], "abc"),
    ("Mask", 0x107, "00000101", [0x05], "00000101"),
    ("Word", 0x108, -2, [0xFE, 0xFF], -2),
    ("Half", 0x109, 65535, [0xFF, 0xFF], 65535),
]


@pytest.mark.parametrize("name,register,value,raw,readback", REGISTER_WRITES,
                         ids=[row[0] for row in REGISTER_WRITES])
def test_register_attribute_writes_the_register(server, name, register, value, raw, readback):
    scope = server.device(SCOPE)
    scope.write_attribute(name, value)
    assert scope.read_attribute(name).value == readback
    assert list(scope.ReadRegister([register, 1, len(raw)])) == raw


BAD_VALUES = [
    # attribute, value the format refuses
    ("Trim", 200),          # i8 is -128..127
    ("Raw", "zz"),          # not hex
    ("Raw", "01 02 03 04 05"),  # longer than hex/4
    ("Label", "nine char"),  # longer than text/8
    ("Mask", "2"),          # not bits
]


@pytest.mark.parametrize("name,value", BAD_VALUES, ids=[f"{n}-{v}" for n, v in BAD_VALUES])
def test_register_attribute_refuses_a_value_its_format_cannot_hold(server, name, value):
    scope = server.device(SCOPE)
    error = failure_of(lambda: scope.write_attribute(name, value))
    assert error.reason == "TARVEK_BAD_VALUE"
    assert name in error.origin


def test_register_commands(server):
    scope = server.device(SCOPE)
    assert list(scope.ReadRegister([0x10, 0, 2])) == [1, 0]
    # A reply shorter than asked for is what the instrument sent.
    assert bytes(scope.ReadRegister([0x11, 0, 64])).rstrip(b"\0") == b"DS-21 rev B"
    scope.WriteRegister([0x100, 1, 0x2C, 0x01, 0, 0])
    assert scope.VoltsPerDiv == 300
    scope.SendCommand(0x500)
    scope.FlushEvents()


def test_bulk_commands(server):
    generator = server.device("lab/tarvek/generator")
    assert bytes(generator.ReadData(1)) == b"DG-31 output 1000 Hz"
    for class_text, class_id in (("0x66", 0x66), ("102", 102), ("0x7", 7)):
        generator.WriteData((class_text, b"block " + class_text.encode()))
        assert bytes(generator.ReadData(class_id)) == b"block " + class_text.encode()


ARGUMENT_ERRORS = [
    ("ReadRegister", [0x10, 0], "TARVEK_BAD_ARGUMENT"),
    ("ReadRegister", [0x10, 0, 2, 9], "TARVEK_BAD_ARGUMENT"),
    ("ReadRegister", [0x10, 0, -1], "TARVEK_BAD_ARGUMENT"),
    ("WriteRegister", [0x100], "TARVEK_BAD_ARGUMENT"),
    ("WriteRegister", [0x100, 1, 256], "TARVEK_BAD_ARGUMENT"),
    ("WriteRegister", [0x100, 1, -1], "TARVEK_BAD_ARGUMENT"),
    ("WriteData", ("zz", b"x"), "TARVEK_BAD_ARGUMENT"),
    ("WriteData", ("0x10000", b"x"), "TARVEK_BAD_ARGUMENT"),
    ("WriteData", ("", b"x"), "TARVEK_BAD_ARGUMENT"),
]


@pytest.mark.parametrize("command,argument,reason", ARGUMENT_ERRORS,
                         ids=[f"{c}-{a}" for c, a, _ in ARGUMENT_ERRORS])
def test_command_refuses_a_bad_argument(server, command, argument, reason):
    scope = server.device(SCOPE)
    error = failure_of(lambda: scope.command_inout(command, argument))
    assert error.reason == reason
    assert command in error.origin or command == "ReadRegister"


def test_library_failure_is_devfailed_with_status_name_text_and_call(server):
    meter = server.device("lab/tarvek/meter")
    # Register 0x99 of this model stalls: the library answers a system error.
    for call in (lambda: meter.Missing, lambda: meter.ReadRegister([0x99, 0, 2])):
        error = failure_of(call)
        assert error.reason == "ZT_ERROR_SYSTEM_ERROR"
        # The library's text, then what else the status means (a lock abandoned by a program
        # that ended, after which the next call goes on).
        assert error.desc.startswith("Unknown system error (miscellaneous error). Note: if a "
                                     "program ended while it held the instrument's access "
                                     "lock"), error.desc
        assert error.origin == 'ZtGetRegister("USB::0x5C1B::0x0041::005001", 0x99, 0)'


def test_a_bad_registers_line_faults_that_device_only(server):
    bad = server.device("lab/tarvek/bad")
    assert bad.state() == tango.DevState.FAULT
    status = bad.status()
    assert 'Registers line "Broken 0x10 u17"' in status
    assert '"u17" is not a format' in status
    assert "Firmware 0x10 u16" not in status
    assert failure_of(lambda: bad.Model).reason == "API_AttrNotAllowed"
    assert failure_of(lambda: bad.ReadRegister([0x10, 0, 2])).reason == "API_CommandNotAllowed"
    for name in ("lab/tarvek/scope", "lab/tarvek/generator", "lab/tarvek/meter"):
        assert server.device(name).state() == tango.DevState.ON, name


def test_an_instrument_that_names_nothing_is_a_fault(server):
    stranger = server.device("lab/tarvek/stranger")
    assert stranger.state() == tango.DevState.FAULT
    assert ('Instrument "NoSuchName" is neither a resource string nor a logical name of the '
            "machine store") in stranger.status()


def test_an_event_period_that_is_no_number_is_a_fault(server):
    impatient = server.device("lab/tarvek/impatient")
    assert impatient.state() == tango.DevState.FAULT
    assert 'EventPollingMs "soon"' in impatient.status()


def subscribe(proxy, attribute, values):
    """Collects (arrival time, value) of every change event; errors as their reason."""
    def callback(event):
        values.append((time.monotonic(),
                       event.errors[0].reason if event.err else event.attr_value.value))
    return proxy.subscribe_event(attribute, tango.EventType.CHANGE_EVENT, callback)


def test_unplug_and_replug_change_the_state_with_events_within_a_second(bench, server):
    scope = server.device(SCOPE)
    meter = server.device("lab/tarvek/meter")
    states = []
    subscription = subscribe(scope, "State", states)
    assert wait_for(lambda: states, 5)[-1][1] == tango.DevState.ON

    unplugged_at = time.monotonic()
    bench.unplug("Demo Scope DS-21")
    assert wait_for(lambda: states[-1][1] == tango.DevState.UNKNOWN, 3)
    assert states[-1][0] - unplugged_at < 1.0
    status = scope.status()
    assert status.startswith("USB::0x5C1B::0x0021::004711 (BenchScope) is unplugged since 20")
    error = failure_of(lambda: scope.Firmware)
    assert error.reason == "ZT_ERROR_DEVICE_DISCONNECTED"
    assert meter.state() == tango.DevState.ON and meter.StatusWord == 5

    replugged_at = time.monotonic()
    bench.replug("Demo Scope DS-21")
    assert wait_for(lambda: states[-1][1] == tango.DevState.ON, 3)
    assert states[-1][0] - replugged_at < 1.0
    assert scope.Firmware == 1
    scope.unsubscribe_event(subscription)


def test_an_instrument_plugged_in_later_comes_on(bench, server):
    counter = server.device("lab/tarvek/counter")
    assert counter.state() == tango.DevState.UNKNOWN
    assert "USB::0x5C1B::0x0051::006000 (ShelfCounter) is unplugged since" in counter.status()
    assert failure_of(lambda: counter.Model).reason == "ZT_ERROR_RESOURCE_NOT_FOUND"
    bench.replug("Demo Counter DC-51")
    assert wait_for(lambda: counter.state() == tango.DevState.ON, 3)
    assert counter.Model == "Demo Counter DC-51"
    # EventPollingMs takes its waiting event: count reached 42.
    assert wait_for(lambda: list(counter.LastEvent if counter.LastEvent is not None else [])
                    == [0x0501, 42, 0], 3)


def test_last_event_has_a_change_event_for_every_event_taken(bench, server):
    scope = server.device(SCOPE)
    # The server takes the two waiting events at once (EventPollingMs 50).
    assert wait_for(lambda: list(scope.LastEvent) == [0x0202, 1, 1], 3)
    events = []
    subscription = subscribe(scope, "LastEvent", events)
    wait_for(lambda: events, 3)
    # A replugged instrument sends its events again: each comes as a change event, in order.
    bench.unplug("Demo Scope DS-21")
    assert wait_for(lambda: scope.state() == tango.DevState.UNKNOWN, 3)
    bench.replug("Demo Scope DS-21")
    assert wait_for(lambda: len(events) >= 3, 5)
    assert [list(value) for _, value in events[1:3]] == [[0x0201, 1, 1], [0x0202, 1, 1]]
    scope.unsubscribe_event(subscription)


def test_tangos_own_polling_and_events_work_on_register_attributes(server):
    scope = server.device(SCOPE)
    scope.poll_attribute("Firmware", 100)
    scope.poll_attribute("VoltsPerDiv", 100)
    config = scope.get_attribute_config("VoltsPerDiv")
    config.events.ch_event.abs_change = "1"
    config.events.arch_event.archive_abs_change = "1"
    scope.set_attribute_config(config)
    periodic, changes, archived = [], [], []
    subscriptions = [
        scope.subscribe_event("Firmware", tango.EventType.PERIODIC_EVENT,
                              lambda event: periodic.append(event.attr_value.value)),
        subscribe(scope, "VoltsPerDiv", changes),
        scope.subscribe_event("VoltsPerDiv", tango.EventType.ARCHIVE_EVENT,
                              lambda event: archived.append(event.attr_value.value)),
    ]
    assert wait_for(lambda: changes and archived, 3)
    scope.VoltsPerDiv = 7
    assert wait_for(lambda: changes[-1][1] == 7 and archived[-1] == 7, 3)
    assert wait_for(lambda: len(periodic) >= 2, 5) and set(periodic) == {1}
    for subscription in subscriptions:
        scope.unsubscribe_event(subscription)


def test_event_taking_never_takes_the_completion_of_a_write(server):
    """The server takes events on a thread of its own while clients write registers, through
    the device that takes them and through another device on the same instrument (whose
    sessions share one event queue): a completion event taken as an ordinary event would leave
    the write waiting for it until the session time-out (ZT_ERROR_TIMEOUT after 10 s)."""
    busy = server.device("lab/tarvek/busy")
    generator = server.device("lab/tarvek/generator")
    failures = []
    for value in range(1000):
        try:
            (busy if value % 2 else generator).Frequency = value
        except tango.DevFailed as failure:
            failures.append(failure.args[0].reason)
    assert failures == []
    assert busy.Frequency == 999 and generator.Frequency == 999


def test_events_are_left_to_other_programs_without_polling(server):
    meter = server.device("lab/tarvek/meter")  # no EventPollingMs
    time.sleep(0.3)
    assert meter.LastEvent is None or list(meter.LastEvent) == []


CLIENT = """
import sys, tango
device = tango.DeviceProxy(sys.argv[1])
for round in range(60):
    device.write_attribute(sys.argv[2], int(sys.argv[3]) + round)
    assert device.Firmware == 1
    assert device.read_attribute(sys.argv[2]).value == int(sys.argv[3]) + round
print("done")
"""


def test_two_clients_at_once(server):
    """Two client processes write and read different registers of one device meanwhile."""
    url = f"tango://127.0.0.1:{server.port}/{SCOPE}#dbase=no"
    clients = [subprocess.Popen([sys.executable, "-c", CLIENT, url, name, start],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
               for name, start in (("VoltsPerDiv", "1000"), ("Half", "2000"))]
    for client in clients:
        out, err = client.communicate(timeout=60)
        assert client.returncode == 0 and out.strip() == "done", err
    scope = server.device(SCOPE)
    assert scope.VoltsPerDiv == 1059 and scope.Half == 2059


def test_a_register_written_by_another_program_shows_in_the_attribute(bench, server):
    scope = server.device(SCOPE)
    assert scope.VoltsPerDiv == 500
    written = bench.tarvek("reg", "set", "BenchScope", "0x100", "750", "--channel", "1",
                           "--as", "u32")
    assert written.returncode == 0, written.stderr
    assert scope.VoltsPerDiv == 750


def test_bus_device_lists_instruments_with_a_change_event_on_hot_plug(bench, server):
    bus = server.device(BUS_DEVICE)
    assert list(bus.Instruments) == ["USB::0x5C1B::0x9::100", "USB::0x5C1B::0x21::4711",
                                     "USB::0x5C1B::0x31::4712", "USB::0x5C1B::0x41::5001"]
    assert list(bus.Models) == ["Demo Carrier MC-8", "Demo Scope DS-21",
                                "Demo Generator DG-31", "Demo Multimeter DM-41"]
    lists = []
    models = []
    subscription = subscribe(bus, "Instruments", lists)
    model_subscription = subscribe(bus, "Models", models)
    wait_for(lambda: lists and models, 3)
    plugged_at = time.monotonic()
    bench.replug("Demo Counter DC-51")
    assert wait_for(lambda: "USB::0x5C1B::0x51::6000" in lists[-1][1], 3)
    assert lists[-1][0] - plugged_at < 1.0
    assert wait_for(lambda: "Demo Counter DC-51" in models[-1][1], 3)
    bench.unplug("Demo Scope DS-21")
    assert wait_for(lambda: "USB::0x5C1B::0x21::4711" not in lists[-1][1], 3)
    bus.unsubscribe_event(subscription)
    bus.unsubscribe_event(model_subscription)


def test_an_empty_bus_is_one_change_event(bench, server):
    bus = server.device(BUS_DEVICE)
    lists = []
    subscription = subscribe(bus, "Instruments", lists)
    wait_for(lambda: lists, 3)
    (bench.folder / "empty.yaml").write_text("instruments: []\n")
    (bench.folder / "empty.yaml").replace(bench.bus)
    assert wait_for(lambda: lists[-1][1] is None or len(lists[-1][1]) == 0, 3)
    time.sleep(0.5)
    empty = [value for _, value in lists if value is None or len(value) == 0]
    assert len(empty) == 1, f"{len(empty)} change events for one change"
    bus.unsubscribe_event(subscription)


def test_register_instruments_needs_a_database_it_can_write(start_server):
    server = start_server("nodbbus", "-nodb", "-dlist", "lab/nodb/BenchScope")
    bus = server.device("tarvek/bus/nodbbus")
    assert failure_of(bus.RegisterInstruments).reason == "TARVEK_NO_DATABASE"


def test_without_a_database_the_device_member_names_the_instrument(start_server):
    server = start_server("nodb", "-nodb", "-dlist", "lab/nodb/BenchScope,lab/nodb/Nothing")
    scope = server.device("lab/nodb/BenchScope")
    assert scope.info().dev_class == "TarvekInstrument"
    assert scope.state() == tango.DevState.ON
    assert scope.Model == "Demo Scope DS-21"
    assert server.device("lab/nodb/Nothing").state() == tango.DevState.FAULT
    assert len(server.device("tarvek/bus/nodb").Instruments) == 4


def test_server_usage_names_the_start_forms(bench):
    shown = subprocess.run([str(SERVER)], capture_output=True, text=True, env=bench.env,
                           timeout=30)
    assert shown.returncode != 0
    assert "-nodb [-dlist <device name list>]" in shown.stdout + shown.stderr


def test_init_and_restart_server_keep_the_devices_serving(server):
    """Init and the admin device's RestartServer take the devices apart and make them again
    (register attributes included); the server must survive both."""
    scope = server.device(SCOPE)
    scope.Init()
    assert scope.Firmware == 1 and scope.state() == tango.DevState.ON
    server.device("dserver/TarvekInstrument/test").RestartServer()
    # The devices come back after a moment; clients reconnect meanwhile. The restart runs after
    # the command has returned, so a read may still reach the devices of before or meet the
    # server between its two lives: every read waits.
    assert wait_for(lambda: server.process.poll() is not None
                    or (_value(server, "VoltsPerDiv") == 500
                        and _value(server, "Firmware") == 1), 10)
    assert server.process.poll() is None, "the server died on RestartServer"


def _value(server, attribute):
    """The attribute's value, or None while the device does not answer."""
    try:
        return server.device(SCOPE).read_attribute(attribute).value
    except tango.DevFailed:
        return None


def test_the_class_describes_itself_to_tangos_tools(server):
    """Jive's wizard lists the device properties with their descriptions, the class names its
    guide, and GUIs keep the raw writes for their expert view."""
    admin = server.device("dserver/TarvekInstrument/test")
    wizard = list(admin.QueryWizardDevProperty("TarvekInstrument"))
    # name, description, default: three strings per property.
    properties = {wizard[index]: (wizard[index + 1], wizard[index + 2])
                  for index in range(0, len(wizard), 3)}
    assert set(properties) == {"Instrument", "Registers", "EventPollingMs", "ReadMode"}
    assert "resource string" in properties["Instrument"][0]
    assert "FORMAT one of hex/N u8 u16 u32 i8 i16 i32 f32 text/N bits/N." in \
        properties["Registers"][0]
    assert properties["ReadMode"][1] == "0"
    scope = server.device(SCOPE)
    assert "file:///" in scope.info().doc_url  # Tango puts "Doc URL = " before it
    assert scope.info().doc_url.endswith("/doc/tarvek-tango/tango.md")
    levels = {command: scope.command_query(command).disp_level
              for command in ("ReadRegister", "WriteRegister", "WriteData", "ReadData")}
    assert levels == {"ReadRegister": tango.DispLevel.OPERATOR,
                      "WriteRegister": tango.DispLevel.EXPERT,
                      "WriteData": tango.DispLevel.EXPERT,
                      "ReadData": tango.DispLevel.OPERATOR}


@pytest.mark.parametrize("option", ["--help", "--version"])
def test_help_and_version_like_the_other_programs(option):
    shown = subprocess.run([str(SERVER), option], capture_output=True, text=True, timeout=30)
    assert shown.returncode == 0 and shown.stderr == ""
    if option == "--version":
        assert shown.stdout.startswith("TarvekInstrument ") and "Tango 9." in shown.stdout
    else:
        assert shown.stdout.startswith("Usage: TarvekInstrument INSTANCE")
        assert "-nodb -dlist" in shown.stdout
