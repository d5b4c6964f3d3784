"""Register attributes that describe themselves from their Registers line: description,
display format, limits that Tango itself enforces, and change and archive events that work
without configuration in Jive, with the polling period the line gives."""

import pytest
import tango

from conftest import failure_of, wait_for

METER = "t/p/meter"

DEVICES = {
    METER: {
        "Instrument": ["USB::0x5C1B::0x0041::005001"],
        "Registers": [
            "Temp 0x400 f32 rw C min=-50 max=150 format=%6.2f change=0.5 poll=100 "
            "# Heater temperature",
            "Count 0x401 u16 rw poll=100",
            "Plain 0x402 u16 rw",
            "Level 0x10 u16 rw memorized",
            "Word 0x200 u16 rw",
        ],
    },
}


@pytest.fixture
def meter(bench, start_server):
    for register, value, kind in (("0x400", "21.5", "f32"), ("0x401", "3", "u16"),
                                  ("0x402", "4", "u16")):
        written = bench.tarvek("reg", "set", "USB::0x5C1B::0x0041::005001", register, value,
                               "--as", kind)
        assert written.returncode == 0, written.stderr
    return start_server(devices=DEVICES).device(METER)


def test_the_line_describes_the_attribute(meter):
    temp = meter.get_attribute_config_ex("Temp")[0]
    assert temp.description == "Heater temperature"
    assert temp.format == "%6.2f"
    assert (temp.min_value, temp.max_value) == ("-50", "150")
    assert temp.unit == "C"
    assert temp.events.ch_event.abs_change == "0.5"
    plain = meter.get_attribute_config_ex("Plain")[0]
    assert plain.description == "register 0x0402 channel 0, u16"
    # Integers make an event on every change without a word on the line.
    assert plain.events.ch_event.abs_change == "1"
    assert plain.events.arch_event.archive_abs_change == "1"


@pytest.mark.parametrize("value", [-50.5, 151])
def test_tango_refuses_a_value_outside_the_limits(meter, value):
    assert failure_of(lambda: meter.write_attribute("Temp", value)).reason \
        == "API_WAttrOutsideLimit"
    assert meter.Temp == pytest.approx(21.5)


def test_change_and_archive_events_come_without_configuration(bench, meter):
    """Polled as the line says (poll=100): a change written by another program arrives as a
    change and an archive event, with no threshold set in Jive."""
    changes, archived = [], []
    subscriptions = [
        meter.subscribe_event("Count", tango.EventType.CHANGE_EVENT,
                              lambda event: changes.append(event.attr_value.value
                                                           if not event.err else event.errors)),
        meter.subscribe_event("Count", tango.EventType.ARCHIVE_EVENT,
                              lambda event: archived.append(event.attr_value.value
                                                            if not event.err else event.errors)),
    ]
    assert wait_for(lambda: changes and archived, 5)
    assert changes[0] == 3, changes  # an error event shows its errors
    written = bench.tarvek("reg", "set", "USB::0x5C1B::0x0041::005001", "0x401", "9",
                           "--as", "u16")
    assert written.returncode == 0, written.stderr
    assert wait_for(lambda: changes[-1] == 9 and archived[-1] == 9, 5), (changes, archived)
    for subscription in subscriptions:
        meter.unsubscribe_event(subscription)
    assert meter.get_attribute_poll_period("Count") == 100
    assert meter.get_attribute_poll_period("Plain") == 0


def set_register(bench, register, value):
    written = bench.tarvek("reg", "set", "USB::0x5C1B::0x0041::005001", register, str(value),
                           "--as", "u16")
    assert written.returncode == 0, written.stderr


def test_a_memorized_line_writes_its_last_value_back_after_a_replug_and_an_init(
        bench, meter):
    """A replugged instrument starts from its own contents (the bus file's: firmware 0x0103,
    status word 5); the memorized line's last value is written back, the other is not."""
    meter.Level = 77
    meter.Word = 88
    bench.edit_bus('model: "Demo Multimeter DM-41"\n',
                   'model: "Demo Multimeter DM-41"\n    present: false\n')
    assert wait_for(lambda: meter.state() == tango.DevState.UNKNOWN, 5)
    bench.edit_bus('model: "Demo Multimeter DM-41"\n    present: false\n',
                   'model: "Demo Multimeter DM-41"\n')
    assert wait_for(lambda: meter.state() == tango.DevState.ON, 5)
    assert wait_for(lambda: meter.Level == 77, 5), (bench.folder / "tango.db").read_text()
    assert meter.Word == 5  # not memorized: as the instrument starts

    set_register(bench, "0x10", 8)
    meter.Init()
    assert meter.Level == 77
