"""Registers, commands, the status word and capabilities on the demo instruments.

Catches: replies cut to the wrong length, struct formats unpacked from short replies, ints
written in the wrong width or byte order, bytes-like objects refused or copied wrongly,
warnings of the library lost, errors without their class.
"""

import array
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest
from conftest import check_rows


def test_read_register_bytes_text_and_channel(tarvek):
    with tarvek.open("BenchScope") as scope:
        assert scope.read_register(0x10) == b"\x01\x00"
        assert scope.read_register(0x11) == b"DS-21 rev B"
        assert scope.read_register(0x11, size=5) == b"DS-21"
        assert scope.read_register(0x100, channel=1, fmt="<i") == 500


FORMATS = [
    ("one value", "<H", 1),
    ("one byte", "<B", 1),
    ("several values", "<BB", (1, 0)),
]


def test_read_register_with_a_format(tarvek):
    with tarvek.open("BenchScope") as scope:
        def reads(fmt, expected):
            assert scope.read_register(0x10, fmt=fmt) == expected

        check_rows(FORMATS, reads)


def test_read_register_refuses_a_reply_shorter_than_its_format(tarvek):
    with tarvek.open("BenchScope") as scope:
        with pytest.raises(ValueError, match="2 byte.s. received, format '<I' needs 4"):
            scope.read_register(0x10, size=8, fmt="<I")


WRITES = [
    ("int as 4 bytes", 1234, None, b"\xd2\x04\x00\x00"),
    ("negative int", -2, None, b"\xfe\xff\xff\xff"),
    ("format", 0x1234, "<H", b"\x34\x12"),
    ("format of several", (1, 2), "<BH", b"\x01\x02\x00"),
    ("bytes", b"abc", None, b"abc"),
    ("bytearray", bytearray(b"xyz"), None, b"xyz"),
    ("memoryview slice", memoryview(b"0123456789")[2:5], None, b"234"),
    ("array", array.array("H", [1, 2]), None, b"\x01\x00\x02\x00"),
    ("empty", b"", None, None),
]


def test_write_register_then_read_back(tarvek):
    with tarvek.open("Generator") as generator:
        def writes(data, fmt, stored):
            assert generator.write_register(0x300, data, fmt=fmt) is tarvek.Status.SUCCESS
            if stored is not None:  # a write without data is a command: nothing is kept
                assert generator.read_register(0x300) == stored

        check_rows(WRITES, writes)


def test_write_register_refuses_an_int_wider_than_4_bytes(tarvek):
    with tarvek.open("Generator") as generator:
        with pytest.raises(OverflowError):
            generator.write_register(0x300, 1 << 32)


def test_write_without_completion_events_returns_the_warning(tarvek):
    with tarvek.open("Generator", events_enabled=False) as generator:
        assert generator.write_register(0x300, 5) is tarvek.Status.WARN_EVENTS_DISABLED
        assert generator.command(0x301) is tarvek.Status.WARN_EVENTS_DISABLED
        assert generator.read_register(0x300, fmt="<I") == 5


def test_command_and_status_word(tarvek):
    with tarvek.open("USB::0x5C1B::0x41::5001") as meter:
        assert meter.command(0x42) is tarvek.Status.SUCCESS
        assert meter.status() == 0x0005


def test_caps_reads_the_shared_number_space(tarvek):
    with tarvek.open("BenchScope") as scope:
        assert scope.caps(0x11) == b"DS-21 rev B"
        assert scope.caps(0x10, fmt="<H") == 1


def test_a_register_the_instrument_lacks_raises_system_error(tarvek):
    with tarvek.open("USB::0x5C1B::0x41::5001") as meter:
        for call in (lambda: meter.read_register(0x99), lambda: meter.caps(0x99)):
            with pytest.raises(tarvek.TarvekSystemError) as raised:
                call()
            assert raised.value.status is tarvek.Status.ERROR_SYSTEM_ERROR
            assert "0x99" in str(raised.value)


def test_a_lock_abandoned_by_a_killed_program_is_named_once(tarvek):
    # A write of a register that stalls holds the meter's access lock while the library
    # retries it; killed there, the writer leaves the lock abandoned, and the next call fails
    # once for it.
    package = Path(tarvek.__file__).resolve().parents[1]
    writer = subprocess.Popen(
        [sys.executable, "-c",
         "import tarvek; meter = tarvek.open('USB::0x5C1B::0x41::5001', timeout=5); "
         "print('writing', flush=True); meter.write_register(0x99, b'\\x01')"],
        env=dict(os.environ, PYTHONPATH=str(package)), stdout=subprocess.PIPE, text=True)
    assert writer.stdout.readline() == "writing\n"  # however long the start took
    time.sleep(0.5)
    writer.kill()
    writer.wait()
    with tarvek.open("USB::0x5C1B::0x41::5001") as meter:
        with pytest.raises(tarvek.TarvekSystemError) as raised:
            meter.status()
        assert ("the lock was abandoned: this one call failed for it and the next call goes on"
                in str(raised.value))
        assert meter.status() == 0x0005


@pytest.mark.bus("""
instruments:
  - product: 0x0061
    serial: "7"
    acknowledge: 2
    registers: {"0x0010": [1, 0]}
""")
def test_unacknowledged_write_raises_when_checked(tarvek):
    with tarvek.open("USB::0x5C1B::0x61::7") as device:
        assert device.write_register(0x10, 1) is tarvek.Status.SUCCESS
        device.check_acknowledge = True
        with pytest.raises(tarvek.NotAcknowledged):
            device.write_register(0x10, 1)


@pytest.mark.bus("""
instruments:
  - product: 0x0061
    serial: "7"
    interrupt_idle: timeout
    registers: {"0x0010": [1, 0]}
""")
def test_a_missing_completion_event_raises_timeout(tarvek):
    with tarvek.open("USB::0x5C1B::0x61::7", timeout=0.1, wait_for_completion=1) as device:
        device.completion_event_id = 0x1111  # completions never carry this id
        with pytest.raises(TimeoutError):
            device.write_register(0x10, 1)
