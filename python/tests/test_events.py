"""Events: draining the queue, waiting for one id, following new ones, flushing, and the
sessions whose event polling is switched off.

Catches: events lost or reordered by next_event(id=...), an iterator that never ends or ends
before the queue is empty, warnings of the library swallowed, waits without a bound, and a
wait without a time-out that Ctrl-C cannot end or that loses what comes meanwhile.
"""

import math
import os
import signal
import threading
import time

import pytest

METER = "USB::0x5C1B::0x41::5001"


def test_events_drain_the_queue_in_order(tarvek):
    with tarvek.open(METER) as meter:
        assert list(meter.events()) == [tarvek.Event(0x1234, 7, 3), tarvek.Event(0x0801, -12, 1)]
        assert list(meter.events()) == []


def test_next_event_with_an_id_keeps_the_events_it_passes(tarvek):
    with tarvek.open(METER) as meter:
        assert meter.next_event(id=0x0801, timeout=2) == tarvek.Event(0x0801, -12, 1)
        assert meter.next_event(timeout=2) == tarvek.Event(0x1234, 7, 3)
        started = time.monotonic()
        with pytest.raises(tarvek.Timeout) as raised:
            meter.next_event(timeout=0.2)
        assert 0.15 < time.monotonic() - started < 5
        assert "next_event()" in str(raised.value)


def test_events_follow_new_ones_until_the_time_out(tarvek):
    with tarvek.open("Generator") as reader, tarvek.open("Generator", wait_for_completion=0) as writer:
        list(reader.events())

        def write_later():
            time.sleep(0.2)
            # Without the completion wait, the completion event stays queued for the reader.
            writer.write_register(0x300, 7)

        thread = threading.Thread(target=write_later)
        thread.start()
        started = time.monotonic()
        received = list(reader.events(timeout=1.0, follow=True))
        thread.join(timeout=10)
        assert tarvek.Event(0x67FF, 1, 0x300) in received
        assert 0.9 < time.monotonic() - started < 5


# A meter whose interrupt pipe stays silent: each poll waits for the session's whole time-out,
# as a real instrument's does.
QUIET_METER_BUS = """
instruments:
  - product: 0x0041
    serial: "005001"
    interrupt_idle: timeout
"""


@pytest.mark.bus(QUIET_METER_BUS)
def test_next_event_without_time_out_lets_ctrl_c_through_and_loses_no_event(tarvek):
    with tarvek.open(METER, timeout=math.inf) as reader, \
            tarvek.open(METER, wait_for_completion=0) as writer:
        # The completion event of a write that comes while the reader waits is delivered.
        write = threading.Timer(0.5, writer.write_register, (0x300, 7))
        write.start()
        try:
            assert reader.next_event(timeout=math.inf) == tarvek.Event(0x67FF, 1, 0x300)
        finally:
            write.join(timeout=10)

        # A shorter wait of the call ends on time though the session has no time-out.
        started = time.monotonic()
        with pytest.raises(tarvek.Timeout):
            reader.next_event(timeout=0.3)
        assert 0.25 < time.monotonic() - started < 5

        interrupt = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
        started = time.monotonic()
        interrupt.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                reader.next_event(timeout=math.inf)
        finally:
            interrupt.cancel()
        assert time.monotonic() - started < 5
        assert reader.timeout_ms == 0xFFFFFFFF  # the slices leave the session as it was


def test_flush_events_discards_queued_and_kept_events(tarvek):
    with tarvek.open(METER) as meter:
        meter.next_event(id=0x0801, timeout=2)  # keeps 0x1234 aside
        assert meter.flush_events() is tarvek.Status.SUCCESS
        assert list(meter.events()) == []


def test_sessions_without_event_polling_warn(tarvek):
    with tarvek.open(METER, events_enabled=False) as meter:
        with pytest.warns(tarvek.TarvekWarning) as warned:
            assert list(meter.events()) == []
        assert warned[0].message.status is tarvek.Status.WARN_EVENTS_DISABLED
        with pytest.warns(tarvek.TarvekWarning):
            assert meter.next_event(timeout=5) is None
        assert meter.flush_events() is tarvek.Status.WARN_EVENTS_DISABLED
        meter.events_enabled = True
        assert len(list(meter.events())) == 2  # nothing was lost meanwhile


def test_events_of_a_closed_session_raise(tarvek):
    meter = tarvek.open(METER)
    meter.close()
    with pytest.raises(tarvek.InvalidObject):
        list(meter.events())
    with pytest.raises(tarvek.InvalidObject):
        meter.next_event()
    with pytest.raises(tarvek.InvalidObject):
        meter.flush_events()
