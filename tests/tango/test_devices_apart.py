"""Several TarvekInstrument devices of different models in one server, as a lab runs them: each
lists, reads and writes only its own registers, one attribute name stands for different
registers and formats on different devices, attributes read together each keep their own
value, a waiting ReadData leaves the device to other clients, and multi-packet replies come
back whole through ReadData with the read mode."""
import signal
import threading
import time

import pytest
import tango

from conftest import failure_of, wait_for

GENERATOR = "t/i/gen"
SCOPE = "t/i/scope"
METER = "t/i/meter"

# One name, "Temp", at a different register and in a different format on each device; Scratch
# only on the scope.
DEVICES = {
    GENERATOR: {
        "Instrument": ["USB::0x5C1B::0x31::4712"],
        "Registers": ["Temp 0x300 u16 rw", "Label 0x301 text/8 rw"],
    },
    SCOPE: {
        "Instrument": ["BenchScope"],
        "Registers": ["Temp 0x400 u16 rw", "Scratch 0x500 u16 rw", "Revision 0x11 text/16"],
    },
    METER: {
        "Instrument": ["USB::0x5C1B::0x0041::005001"],
        "Registers": ["Temp 0x400 f32 rw C", "Label 0x301 u8 rw"],
    },
}

# The fixed attributes of every instrument device.
FIXED = ["Resource", "Model", "StatusWord", "ReadMode", "LastEvent"]


@pytest.fixture
def lab(bench, start_server):
    # Every register the lines name holds a known value first, so that a read of the wrong
    # register shows.
    for instrument, register, value, kind in (
            ("USB::0x5C1B::0x31::4712", "0x300", "0x3333", "u16"),
            ("USB::0x5C1B::0x31::4712", "0x400", "0x4444", "u16"),
            ("USB::0x5C1B::0x31::4712", "0x500", "0x5555", "u16"),
            ("USB::0x5C1B::0x31::4712", "0x301", "gen", "text"),
            ("BenchScope", "0x300", "0x1300", "u16"),
            ("BenchScope", "0x400", "0x1400", "u16"),
            ("BenchScope", "0x500", "0x1500", "u16"),
            ("USB::0x5C1B::0x0041::005001", "0x300", "0x2300", "u16"),
            ("USB::0x5C1B::0x0041::005001", "0x400", "21.5", "f32"),
            ("USB::0x5C1B::0x0041::005001", "0x301", "7", "u8")):
        written = bench.tarvek("reg", "set", instrument, register, value, "--as", kind)
        assert written.returncode == 0, written.stderr
    return start_server(devices=DEVICES)


def own_attributes(device):
    return sorted(set(device.get_attribute_list()) - {"State", "Status"} - set(FIXED))


def test_each_device_lists_only_its_own_register_attributes(lab):
    assert own_attributes(lab.device(GENERATOR)) == ["Label", "Temp"]
    assert own_attributes(lab.device(SCOPE)) == ["Revision", "Scratch", "Temp"]
    assert own_attributes(lab.device(METER)) == ["Label", "Temp"]
    for name in (GENERATOR, SCOPE, METER):
        assert lab.device(name).state() == tango.DevState.ON, lab.device(name).status()


def test_a_register_another_device_declares_is_not_there(lab):
    generator = lab.device(GENERATOR)
    assert failure_of(lambda: generator.read_attribute("Scratch")).reason == "API_AttrNotFound"
    with pytest.raises(tango.DevFailed):
        generator.write_attribute("Scratch", 0xABCD)
    assert bytes(generator.ReadRegister([0x500, 0, 2])) == bytes([0x55, 0x55])


def test_one_name_reads_and_writes_each_devices_own_register(bench, lab):
    generator, scope, meter = (lab.device(name) for name in (GENERATOR, SCOPE, METER))
    assert generator.Temp == 0x3333
    assert scope.Temp == 0x1400
    assert meter.Temp == pytest.approx(21.5)
    assert generator.Label == "gen"
    assert meter.Label == 7

    scope.Temp = 0x55
    generator.Temp = 0x66
    meter.Temp = -3.25
    meter.Label = 9
    assert scope.Temp == 0x55 and generator.Temp == 0x66 and meter.Temp == pytest.approx(-3.25)
    scope_raw = bytes(scope.ReadRegister([0x400, 0, 2]))
    assert scope_raw == bytes([0x55, 0])
    assert bytes(scope.ReadRegister([0x300, 0, 2])) == bytes([0x00, 0x13])
    assert bytes(generator.ReadRegister([0x300, 0, 2])) == bytes([0x66, 0])
    assert bytes(generator.ReadRegister([0x400, 0, 2])) == bytes([0x44, 0x44])
    assert bytes(meter.ReadRegister([0x301, 0, 1])) == bytes([9])
    assert generator.Label == "gen"


def test_one_name_keeps_each_devices_type_and_unit(lab):
    generator, meter = lab.device(GENERATOR), lab.device(METER)
    assert generator.get_attribute_config("Temp").data_type == tango.CmdArgType.DevUShort
    assert meter.get_attribute_config("Temp").data_type == tango.CmdArgType.DevFloat
    assert meter.get_attribute_config("Temp").unit == "C"
    assert generator.get_attribute_config("Temp").unit in ("", "No unit")
    assert generator.get_attribute_config("Label").data_type == tango.CmdArgType.DevString
    assert meter.get_attribute_config("Label").data_type == tango.CmdArgType.DevUChar


def test_init_and_restart_keep_each_devices_own_registers(lab):
    lab.device(METER).Init()
    lab.device(GENERATOR).Init()
    assert lab.device(METER).Temp == pytest.approx(21.5)
    assert lab.device(GENERATOR).Temp == 0x3333
    lab.device("dserver/TarvekInstrument/test").DevRestart(SCOPE)
    assert wait_for(lambda: _value(lab, SCOPE, "Temp") == 0x1400, 10)
    assert own_attributes(lab.device(SCOPE)) == ["Revision", "Scratch", "Temp"]
    assert own_attributes(lab.device(GENERATOR)) == ["Label", "Temp"]
    lab.device("dserver/TarvekInstrument/test").RestartServer()
    # The restart runs after the command has returned: a read may still reach the devices of
    # before, or meet the server between its two lives (TRANSIENT), so each check waits.
    assert wait_for(lambda: _value(lab, METER, "Temp") == pytest.approx(21.5), 10)
    assert wait_for(lambda: _value(lab, GENERATOR, "Temp") == 0x3333, 10)
    assert wait_for(lambda: _own_attributes(lab, GENERATOR) == ["Label", "Temp"], 10)
    assert lab.process.poll() is None


def _value(server, device, attribute):
    try:
        return server.device(device).read_attribute(attribute).value
    except tango.DevFailed:
        return None


def _own_attributes(server, device):
    try:
        return own_attributes(server.device(device))
    except tango.DevFailed:
        return None


def test_attributes_read_together_each_keep_their_own_value(lab):
    for name in (GENERATOR, SCOPE, METER):
        device = lab.device(name)
        attributes = FIXED[:-1] + own_attributes(device) + ["State", "Status"]
        alone = {attribute: device.read_attribute(attribute).value for attribute in attributes}
        for order in (attributes, attributes[::-1]):
            together = device.read_attributes(order)
            assert [reply.name for reply in together] == order
            for reply in together:
                assert not reply.has_failed, (name, reply.name)
                assert reply.value == alone[reply.name], (name, reply.name)


# The read of a reply that never comes waits for the session's time-out (10 s).
NO_REPLY_CLASS = 0x77


def start_waiting_read(server, name):
    """A ReadData on its own client that waits for a reply that never comes."""
    outcome = {}

    def wait():
        waiting = server.device(name, timeout_ms=30000)
        try:
            outcome["reply"] = waiting.ReadData(NO_REPLY_CLASS)
        except tango.DevFailed as failure:
            outcome["error"] = failure.args[0].reason

    thread = threading.Thread(target=wait, daemon=True)
    thread.start()
    time.sleep(0.5)  # the read is inside the library by now
    return thread, outcome


def test_a_waiting_read_data_leaves_the_device_to_other_clients(lab):
    thread, outcome = start_waiting_read(lab, GENERATOR)
    # Tango gives up on a device that does not answer after the client's time-out.
    other = lab.device(GENERATOR, timeout_ms=2000)
    for _ in range(3):
        assert other.state() == tango.DevState.ON
        replies = other.read_attributes(["Model", "Temp", "StatusWord"])
        assert [reply.value for reply in replies] == ["Demo Generator DG-31", 0x3333, 1]
        other.Temp = 0x3333
        assert list(other.ReadRegister([0x10, 0, 2])) == [2, 1]
    assert lab.device(SCOPE, timeout_ms=2000).Temp == 0x1400
    assert thread.is_alive(), "the read did not wait"
    thread.join(20)
    assert outcome == {"error": "ZT_ERROR_TIMEOUT"}


def test_the_server_stops_at_once_while_a_read_data_waits(lab):
    thread, _ = start_waiting_read(lab, GENERATOR)
    asked = time.monotonic()
    lab.process.send_signal(signal.SIGTERM)
    # The read waits 10 s; the server does not wait for it.
    lab.process.wait(timeout=5)
    stopped = time.monotonic() - asked
    assert stopped < 3, f"{stopped:.1f} s to stop"
    assert lab.process.returncode == 0, lab.output()
    thread.join(30)


# A reply of class 2 in three packets with 8-byte headers (length, class, continuation, flags;
# flags bit 0: more follow): "abcd", "efgh", "ij".
MULTI_PACKET = ["0c00 0200 0000 0100 6162 6364",
                "0c00 0200 0100 0100 6566 6768",
                "0a00 0200 0200 0000 696a"]


@pytest.fixture
def packets(bench, start_server):
    """The generator with two multi-packet replies waiting; the device asks for ReadMode 1."""
    bench.edit_bus('bulk_in: ["1800 0100 4447',
                   "bulk_in: [" + ", ".join(f'"{packet}"' for packet in MULTI_PACKET * 2)
                   + ', "1800 0100 4447')
    devices = {GENERATOR: dict(DEVICES[GENERATOR], ReadMode=["1"]),
               METER: DEVICES[METER]}
    return start_server(devices=devices)


def test_read_mode_gathers_a_multi_packet_reply_whole(packets):
    generator = packets.device(GENERATOR)
    assert generator.ReadMode == 1
    assert bytes(generator.ReadData(2)) == b"abcdefghij"
    # Single packets: each read takes one packet, its 8-byte header's last four bytes before
    # the data.
    generator.ReadMode = 0
    assert generator.ReadMode == 0
    assert bytes(generator.ReadData(2)) == bytes([0, 0, 1, 0]) + b"abcd"
    assert packets.device(METER).ReadMode == 0


def test_read_mode_refuses_other_values(packets):
    generator = packets.device(GENERATOR)
    assert failure_of(lambda: generator.write_attribute("ReadMode", 2)).reason \
        == "API_WAttrOutsideLimit"
    assert generator.ReadMode == 1


def test_a_read_mode_property_that_is_no_mode_is_a_fault(start_server):
    server = start_server(devices={GENERATOR: dict(DEVICES[GENERATOR], ReadMode=["gather"])})
    generator = server.device(GENERATOR)
    assert generator.state() == tango.DevState.FAULT
    assert 'ReadMode "gather"' in generator.status()
