"""Instruments that go and come back under an open session, and sessions shared by threads.

Catches: a session that stays broken after its instrument returns, closes lost while the
instrument is away (each would hold one of the library's 256 slots for good), calls that hold
the GIL while they wait in the library, results mixed up between threads.
"""

import threading
import time

import pytest

GENERATOR_SERIAL = 'serial: "004712"\n'


def _unplug(text):
    return text.replace(GENERATOR_SERIAL, GENERATOR_SERIAL + "    present: false\n")


def _replug(text):
    return text.replace(GENERATOR_SERIAL + "    present: false\n", GENERATOR_SERIAL)


def _raises_disconnected(tarvek, call):
    try:
        call()
    except tarvek.DeviceDisconnected:
        return True
    return False


def test_session_raises_disconnected_then_works_again(tarvek, bus, wait_until):
    with tarvek.open("Generator") as generator:
        generator.user_data = 42
        bus.edit(_unplug)
        # Attributes need no transfer: they fail once the library has re-listed the bus.
        assert wait_until(lambda: _raises_disconnected(tarvek, lambda: generator.user_data))
        for call in (lambda: generator.read_register(0x10), lambda: generator.user_data,
                     lambda: list(generator.events())):
            with pytest.raises(tarvek.DeviceDisconnected):
                call()
        bus.edit(_replug)
        assert wait_until(lambda: not _raises_disconnected(tarvek, generator.status))
        assert generator.read_register(0x10) == b"\x02\x01"
        assert generator.user_data == 42


def test_sessions_ended_while_away_are_closed_when_back(tarvek, bus, wait_until):
    from tarvek._runtime import LIBRARY

    closed = tarvek.open("Generator")
    collected = tarvek.open("Generator")
    handles = [closed.handle, collected.handle]
    bus.edit(_unplug)
    assert wait_until(lambda: _raises_disconnected(tarvek, lambda: closed.user_data))
    closed.close()  # the library refuses while the instrument is away; no error for that
    assert closed.closed
    del collected
    bus.edit(_replug)
    assert wait_until(lambda: len(tarvek.instruments()) == 4)
    tarvek.update()
    for handle in handles:
        assert LIBRARY.ZtCloseDevice(handle) == tarvek.Status.ERROR_INVALID_OBJECT


def test_a_waiting_read_does_not_block_other_threads(tarvek):
    # The bulk read lets capability reads through between its slices, and without the
    # completion wait they need nothing else the read holds: only the GIL could stop them.
    with tarvek.open("Generator", timeout=1.5, skip_completion_wait=True) as generator:
        read = {}

        def reader():
            read["start"] = time.monotonic()
            with pytest.raises(tarvek.Timeout):
                generator.read(9)
            read["end"] = time.monotonic()

        thread = threading.Thread(target=reader)
        thread.start()
        finished_calls = []
        while thread.is_alive():
            assert generator.caps(0x10) == b"\x02\x01"
            finished_calls.append(time.monotonic())
        thread.join(timeout=10)
        assert read["end"] - read["start"] >= 1.4
        during = [t for t in finished_calls if read["start"] + 0.2 < t < read["end"] - 0.2]
        assert len(during) >= 10, f"only {len(during)} calls ran while the read waited"


def test_two_threads_share_one_session(tarvek):
    errors = []
    with tarvek.open("Generator") as generator:
        def round_trips(register):
            try:
                for value in range(100):
                    generator.write_register(register, value * register)
                    assert generator.read_register(register, fmt="<I") == value * register
            except Exception as error:  # noqa: B902 - reported by the main thread
                errors.append(f"register 0x{register:X}: {error!r}")

        threads = [threading.Thread(target=round_trips, args=(register,)) for register in (0x401, 0x402)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=30)
        assert not any(thread.is_alive() for thread in threads)
    assert errors == []


def test_a_wait_without_time_out_leaves_the_sessions_time_out_to_other_threads(tarvek):
    # A read without a time-out waits in short slices. The slices used to set the shared
    # session's time-out to 200 ms meanwhile, so that the other threads' calls on the session
    # saw it (and failed after 200 ms), and the end of the wait wrote "none" back over a
    # time-out that another thread had set in the meantime.
    import math

    with tarvek.open("Generator", timeout=math.inf) as generator:
        read = {}

        def reader():
            read["reply"] = generator.read(9)

        thread = threading.Thread(target=reader)
        thread.start()
        try:
            seen = set()
            deadline = time.monotonic() + 0.8
            while time.monotonic() < deadline:
                seen.add(generator.timeout_ms)
                assert generator.read_register(0x10) == b"\x02\x01"
            assert seen == {0xFFFFFFFF}
            generator.timeout_ms = 5000
            time.sleep(0.5)  # several slices of the waiting read
            assert generator.timeout_ms == 5000
        finally:
            generator.write(9, b"the end of the wait")
            thread.join(timeout=10)
        assert read["reply"] == b"the end of the wait"
        assert generator.timeout_ms == 5000
