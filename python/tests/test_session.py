"""Opening and closing sessions: by resource string and logical name, as a context manager,
by the collector, and with attributes set at open.

Catches: sessions that leak a library slot, closed sessions that still reach an instrument,
open() errors without their class, attributes left half-applied.
"""

import gc
import math

import pytest
from conftest import check_rows


def _library(tarvek):
    from tarvek._runtime import LIBRARY

    return LIBRARY


OPEN_NAMES = [
    ("canonical", "USB::0x5C1B::0x21::4711"),
    ("lower case and zeros", "USB::0x5c1b::0x21::004711"),
    ("no 0x, a suffix", "USB::5C1B::21::4711::INSTR"),
    ("logical name", "BenchScope"),
    ("logical name in other case", "benchscope"),
    ("bytes", b"BenchScope"),
]


def test_open_by_resource_string_or_logical_name(tarvek):
    def opens(name):
        with tarvek.open(name) as scope:
            assert scope.resource_name == "USB::0x5C1B::0x21::4711"
            assert scope.model_name == "Demo Scope DS-21"

    check_rows(OPEN_NAMES, opens)


OPEN_ERRORS = [
    ("unparsable", "USB::zz", "InvalidResource"),
    ("not a resource though it says USB::", "MyUSB::Scope", "InvalidResource"),
    ("unknown name", "NoSuchName", "InvalidResource"),
    ("not on the bus", "USB::0x5C1B::0x21::1", "ResourceNotFound"),
    ("named but unplugged", "ShelfCounter", "ResourceNotFound"),
]


def test_open_errors(tarvek):
    def raises(name, error):
        with pytest.raises(getattr(tarvek, error)) as raised:
            tarvek.open(name)
        assert f"open({name!r})" in str(raised.value)

    check_rows(OPEN_ERRORS, raises)


NUL_TEXTS = [
    ("bytes name", lambda tarvek: tarvek.open(b"BenchScope\0junk")),
    ("text name", lambda tarvek: tarvek.open("BenchScope\0")),
    ("resource string", lambda tarvek: tarvek.open("USB::0x5C1B::0x21::4711\0x")),
    ("search expression", lambda tarvek: tarvek.find("*{Demo\0Scope}")),
]


def test_texts_with_nul_are_refused_not_cut(tarvek):
    # The library reads up to the first NUL: "BenchScope\0junk" would open BenchScope.
    def refuses(call):
        with pytest.raises(ValueError, match="cannot hold NUL"):
            call(tarvek)

    check_rows(NUL_TEXTS, refuses)


def test_context_manager_closes_the_session(tarvek):
    with tarvek.open("BenchScope") as scope:
        handle = scope.handle
        assert handle != 0
    assert scope.closed and scope.handle == 0
    assert _library(tarvek).ZtCloseDevice(handle) == tarvek.Status.ERROR_INVALID_OBJECT
    with pytest.raises(tarvek.InvalidObject):
        scope.read_register(0x10)
    scope.close()  # closing twice is harmless


def test_every_call_on_a_closed_session_raises_invalid_object(tarvek):
    scope = tarvek.open("BenchScope")
    scope.close()

    def invalid(call):
        with pytest.raises(tarvek.InvalidObject):
            call()

    check_rows([
        ("read_register", lambda: scope.read_register(0x10)),
        ("write_register", lambda: scope.write_register(0x10, 1)),
        ("command", lambda: scope.command(0x10)),
        ("status", scope.status),
        ("caps", lambda: scope.caps(0x10)),
        ("write", lambda: scope.write(1, b"x")),
        ("read", lambda: scope.read(1)),
        ("read_into", lambda: scope.read_into(1, bytearray(8))),
        ("get_attribute", lambda: scope.get_attribute(tarvek.Attribute.TIMEOUT)),
        ("set_attribute", lambda: scope.set_attribute(tarvek.Attribute.TIMEOUT, 5)),
        ("property", lambda: scope.model_name),
        ("events", lambda: list(scope.events())),
        ("next_event", lambda: scope.next_event(timeout=0)),
        ("flush_events", scope.flush_events),
    ], invalid)


def test_context_manager_closes_on_an_exception(tarvek):
    with pytest.raises(ZeroDivisionError):
        with tarvek.open("BenchScope") as scope:
            handle = scope.handle
            1 / 0
    assert _library(tarvek).ZtCloseDevice(handle) == tarvek.Status.ERROR_INVALID_OBJECT


def test_collected_session_is_closed(tarvek):
    scope = tarvek.open("BenchScope")
    handle = scope.handle
    del scope
    gc.collect()
    assert _library(tarvek).ZtCloseDevice(handle) == tarvek.Status.ERROR_INVALID_OBJECT


def test_collected_sessions_free_their_slots(tarvek):
    # 300 sessions, none closed by hand: more than the library's 256 slots.
    for _ in range(300):
        tarvek.open("BenchScope").status()


def test_the_257th_open_session_raises_allocation_error(tarvek):
    sessions = [tarvek.open("BenchScope") for _ in range(256)]
    with pytest.raises(tarvek.AllocationError):
        tarvek.open("BenchScope")
    sessions.pop().close()
    tarvek.open("BenchScope").close()


def test_open_sets_timeout_and_attributes(tarvek):
    with tarvek.open("Generator", timeout=2.5, events_enabled=False, gather=True,
                     user_data=-7) as generator:
        assert generator.timeout_ms == 2500
        assert generator.events_enabled is False
        assert generator.gather is True and generator.read_mode == 1
        assert generator.user_data == -7
    with tarvek.open("Generator", timeout=math.inf) as generator:
        assert generator.timeout_ms == 0xFFFFFFFF


BAD_SETTINGS = [
    ("unknown keyword", {"colour": 1}, TypeError),
    ("read-only property", {"model_name": "x"}, TypeError),
    ("negative timeout", {"timeout": -1}, ValueError),
    ("no such endpoint", {"bulk_in_endpoint": 0x82}, ValueError),
]


def test_open_refuses_bad_settings_and_leaves_no_session(tarvek):
    def refuses(keywords, error):
        with pytest.raises(error):
            tarvek.open("Generator", **keywords)

    check_rows(BAD_SETTINGS, refuses)
    gc.collect()
    # Every slot is still free: 256 sessions open.
    sessions = [tarvek.open("Generator") for _ in range(256)]
    assert len(sessions) == 256


def test_repr_names_the_session(tarvek):
    scope = tarvek.open("BenchScope")
    assert repr(scope).startswith("<tarvek.Session 'BenchScope' handle 0x")
    scope.close()
    assert repr(scope) == "<tarvek.Session 'BenchScope' closed>"



def test_a_read_without_time_out_lets_ctrl_c_through(tarvek):
    import os
    import signal
    import threading
    import time

    with tarvek.open("BenchScope", timeout=math.inf) as scope:
        interrupt = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
        started = time.monotonic()
        interrupt.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                scope.read(0x77)  # a class the scope never sends
        finally:
            interrupt.cancel()
        assert time.monotonic() - started < 5
        assert scope.timeout_ms == 0xFFFFFFFF  # the slices leave the session as it was
