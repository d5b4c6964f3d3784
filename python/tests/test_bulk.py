"""Bulk data: blocks written and read back (the simulated instruments loop them back), replies
read into the caller's own buffers.

Catches: bytes-like objects refused or copied to the wrong place, read_into that copies
through Python or writes past the reply, a too-small buffer not reported, time-outs that do
not surface as TimeoutError, a 64 KiB gathered reply cut short.
"""

import array

import pytest
from conftest import check_rows

PAYLOAD = bytes(range(256)) * 3


def test_read_the_waiting_reply_then_loopback(tarvek):
    with tarvek.open("Generator") as generator:
        assert generator.read(1) == b"DG-31 output 1000 Hz"
        assert generator.write(7, b"abc") is tarvek.Status.SUCCESS
        assert generator.read(7) == b"abc"


def test_write_takes_any_bytes_like_object(tarvek):
    with tarvek.open("Generator") as generator:
        def written(data, expected):
            generator.write(3, data)
            assert generator.read(3) == expected

        check_rows([
            ("bytes", PAYLOAD, PAYLOAD),
            ("bytearray", bytearray(PAYLOAD), PAYLOAD),
            ("memoryview slice", memoryview(PAYLOAD)[10:20], PAYLOAD[10:20]),
            ("writable memoryview slice", memoryview(bytearray(PAYLOAD))[5:9], PAYLOAD[5:9]),
            ("array of 16-bit", array.array("H", [0x0102, 0x0304]), b"\x02\x01\x04\x03"),
            ("non-contiguous view", memoryview(PAYLOAD)[::2], PAYLOAD[::2]),
            ("empty", b"", b""),
        ], written)


def test_read_into_fills_the_callers_buffer_in_place(tarvek):
    with tarvek.open("Generator") as generator:
        def fills(buffer, view):
            generator.write(5, PAYLOAD[:100])
            assert generator.read_into(5, buffer) == 100
            assert bytes(view[:100]) == PAYLOAD[:100]
            assert bytes(view[100:]) == b"\xee" * (len(view) - 100)

        backing = bytearray(b"\xee" * 300)
        check_rows([
            ("bytearray", bytearray(b"\xee" * 200), None),
            ("memoryview into the middle of a bytearray", memoryview(backing)[50:250], None),
            ("array", array.array("B", b"\xee" * 120), None),
        ], lambda buffer, _: fills(buffer, memoryview(buffer).cast("B")))
        assert backing[:50] == b"\xee" * 50 and backing[50:150] == PAYLOAD[:100]


def test_read_into_a_numpy_array(tarvek):
    numpy = pytest.importorskip("numpy")
    with tarvek.open("Generator") as generator:
        samples = numpy.arange(64, dtype="<f8")
        generator.write(2, samples)
        received = numpy.zeros((8, 8), dtype="<f8")
        assert generator.read_into(2, received) == samples.nbytes
        assert (received.ravel() == samples).all()


def test_read_into_refuses_read_only_and_scattered_buffers(tarvek):
    with tarvek.open("Generator") as generator:
        with pytest.raises(TypeError):
            generator.read_into(1, b"\x00" * 64)
        with pytest.raises(BufferError):
            generator.read_into(1, memoryview(bytearray(64))[::2])
        assert generator.read(1) == b"DG-31 output 1000 Hz"  # nothing was taken


def test_reply_longer_than_the_buffer(tarvek):
    with tarvek.open("Generator", timeout=0.3) as generator:
        # A read tries twice; two replies that are both too long fail both attempts.
        for _ in range(2):
            generator.write(4, PAYLOAD[:10])
        small = bytearray(4)
        with pytest.raises(tarvek.UserBufferTooSmall):
            generator.read_into(4, small)
        assert small == PAYLOAD[:4]
        for _ in range(2):
            generator.write(4, PAYLOAD[:10])
        with pytest.raises(tarvek.UserBufferTooSmall):
            generator.read(4, max_size=9)


def test_read_without_a_reply_times_out(tarvek):
    with tarvek.open("Generator", timeout=0.2) as generator:
        with pytest.raises(TimeoutError) as raised:
            generator.read(9)
        assert isinstance(raised.value, tarvek.Timeout)
        assert raised.value.status is tarvek.Status.ERROR_TIMEOUT


@pytest.mark.bus("""
instruments:
  - product: 0x0021
    serial: "004711"
    bulk_header: 8
""")
def test_gathered_64_kib_reply_into_a_bytearray(tarvek):
    block = bytes(range(251)) * 260 + bytes(148)  # 65408 bytes: 16 packets of 4088
    with tarvek.open("USB::0x5C1B::0x21::4711", gather=True) as scope:
        scope.write(6, block)
        received = bytearray(65535)
        assert scope.read_into(6, received) == len(block)
        assert received[: len(block)] == block


def test_a_block_too_long_to_write(tarvek):
    with tarvek.open("Generator") as generator:
        with pytest.raises(tarvek.UserBufferTooSmall):
            generator.write(1, bytes(65532))


@pytest.mark.bus("""
instruments:
  - product: 0x0061
    serial: "7"
    bulk: none
""")
def test_an_instrument_without_bulk_endpoints(tarvek):
    with tarvek.open("USB::0x5C1B::0x61::7", timeout=0.2) as device:
        with pytest.raises(tarvek.NoBulkEndpoint):
            device.write(1, b"x")
        with pytest.raises(tarvek.TarvekSystemError):
            device.read(1)


def test_the_demo_instruments_answer_a_first_read_as_written(tarvek):
    # A first user writes a block and reads it back with the default read mode; an 8-byte
    # packet header would hand back 4 bytes more than were written.
    for name in ("BenchScope", "Generator", "USB::0x5C1B::0x41::5001"):
        with tarvek.open(name, timeout=2.0) as instrument:
            instrument.read(1)  # the reply waiting from the start
            instrument.write(5, b"hello")
            assert instrument.read(5) == b"hello", name

