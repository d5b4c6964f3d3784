"""Runs every test in a process of its own, on its own simulated bus and temporary stores.

The library reads TARVEK_SIMULATION and the store paths when it is loaded, so each test forks
before anything loads it: the child sets the environment, imports tarvek, runs the test and
sends its reports back; the parent ends a child that overruns its time limit.
"""

import json
import os
import select
import shutil
import signal
import subprocess
import time
from pathlib import Path
from typing import Callable, List

import pytest

# What the package imports from the standard library, imported once here rather than in
# every test's process.
import array  # noqa: F401
import collections  # noqa: F401
import ctypes  # noqa: F401
import enum  # noqa: F401
import math  # noqa: F401
import struct  # noqa: F401
import threading  # noqa: F401
import warnings  # noqa: F401
import weakref  # noqa: F401

SOURCE = Path(__file__).resolve().parents[2]
DEMO_BUS = SOURCE / "examples" / "demo-bus.yaml"
DEMO_MACHINE = SOURCE / "examples" / "demo-machine.reg"
HEADER = SOURCE / "include" / "tarvek" / "Tarvek.h"

# Longest a single test may take, set-up and tear-down included.
TEST_TIME_LIMIT = 60.0

# The line by which a test's process names its bus file to the parent.
BUS_FILE_KEY = "tarvek_bus_file"


def _reset_simulated_bus(bus_file: str) -> None:
    """Removes what a test's bus left in shared memory: its simulated instruments' state, which
    outlives the test's process, and the library's named mutexes of a process that ended while
    a thread was inside the library or was killed (a helper program of the build's tests)."""
    build = os.environ.get("TARVEK_PYTHON_BUILD_DIR")
    if not build:
        return
    subprocess.run([str(Path(build) / "tests" / "tarvek_remove_simulated_bus_objects"), bus_file],
                   capture_output=True, timeout=TEST_TIME_LIMIT, check=True)


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "bus(text): the simulated bus of the test (YAML)")


def pytest_sessionstart(session: pytest.Session) -> None:
    # Fix the base of tmp_path once, so that children share it instead of each making one.
    factory = getattr(session.config, "_tmp_path_factory", None)
    if factory is not None:
        factory.getbasetemp()


def _run_child(item: pytest.Item, write_end: int) -> None:
    """In the child: run the test's phases and write their reports as JSON lines."""
    from _pytest.runner import runtestprotocol

    with os.fdopen(write_end, "w") as pipe:
        for report in runtestprotocol(item, log=False, nextitem=None):
            data = item.config.hook.pytest_report_to_serializable(config=item.config, report=report)
            pipe.write(json.dumps(data) + "\n")
        bus_file = getattr(item, BUS_FILE_KEY, None)
        if bus_file is not None:
            pipe.write(json.dumps({BUS_FILE_KEY: bus_file}) + "\n")


def _read_reports(item: pytest.Item, pid: int, read_end: int) -> List[pytest.TestReport]:
    """In the parent: collect the child's reports; end it when it overruns the limit."""
    chunks = []
    deadline = time.monotonic() + TEST_TIME_LIMIT
    overran = False
    with os.fdopen(read_end, "rb") as pipe:
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                overran = True
                os.kill(pid, signal.SIGKILL)
                break
            ready, _, _ = select.select([pipe], [], [], remaining)
            if ready:
                chunk = os.read(pipe.fileno(), 65536)
                if not chunk:
                    break
                chunks.append(chunk)
    _, wait_status = os.waitpid(pid, 0)
    reports = []
    for line in b"".join(chunks).decode().splitlines():
        data = json.loads(line)
        if BUS_FILE_KEY in data:
            _reset_simulated_bus(data[BUS_FILE_KEY])
        else:
            reports.append(
                item.config.hook.pytest_report_from_serializable(config=item.config, data=data))
    if overran or not any(report.when == "teardown" for report in reports):
        why = (f"ran longer than {TEST_TIME_LIMIT:.0f} s and was killed" if overran
               else f"test process ended early (wait status {wait_status})")
        reports.append(pytest.TestReport(item.nodeid, item.location, {}, "failed", why, "call"))
    return reports


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_protocol(item: pytest.Item, nextitem: pytest.Item) -> bool:
    item.ihook.pytest_runtest_logstart(nodeid=item.nodeid, location=item.location)
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        code = 0
        try:
            _run_child(item, write_end)
        except BaseException:  # noqa: B902 - the child must never return into pytest
            code = 1
        finally:
            # The C library's exit, as a program's end: the loaded library unloads and removes
            # its named mutexes, and nothing of pytest (inherited from the parent) runs again.
            try:
                ctypes.CDLL(None).exit(code)
            finally:
                os._exit(code)  # only if the C library could not be reached
    os.close(write_end)
    for report in _read_reports(item, pid, read_end):
        item.ihook.pytest_runtest_logreport(report=report)
    item.ihook.pytest_runtest_logfinish(nodeid=item.nodeid, location=item.location)
    return True


class Bus:
    """The test's simulated-bus file and stores, in its temporary folder."""

    def __init__(self, folder: Path, text: str) -> None:
        self.path = folder / "bus.yaml"
        self.machine = folder / "machine.reg"
        self.user = folder / "user.reg"
        self.path.write_text(text)
        shutil.copyfile(DEMO_MACHINE, self.machine)

    def edit(self, change: Callable[[str], str]) -> None:
        """Rewrites the bus file whole (the library re-lists the bus about 100 ms later)."""
        scratch = self.path.with_suffix(".new")
        scratch.write_text(change(self.path.read_text()))
        os.replace(scratch, self.path)


@pytest.fixture
def bus(request: pytest.FixtureRequest, tmp_path: Path) -> Bus:
    """The demo bus and machine store (or the bus of the test's ``bus`` mark), copied."""
    mark = request.node.get_closest_marker("bus")
    bus = Bus(tmp_path, mark.args[0] if mark else DEMO_BUS.read_text())
    setattr(request.node, BUS_FILE_KEY, str(bus.path))  # for the reset after the test
    return bus


@pytest.fixture
def tarvek(bus: Bus, monkeypatch: pytest.MonkeyPatch):  # type: ignore[no-untyped-def]
    """The package, loaded in this test's own process over its own bus and stores."""
    monkeypatch.setenv("TARVEK_SIMULATION", str(bus.path))
    monkeypatch.setenv("TARVEK_MACHINE_REGISTRY", str(bus.machine))
    monkeypatch.setenv("TARVEK_USER_REGISTRY", str(bus.user))
    import tarvek as package

    return package


def check_rows(rows: List[tuple], check: Callable[..., None]) -> None:
    """Runs ``check(*row[1:])`` for every row of a table of cases, in one process, and fails
    with the name (row[0]) and the error of every row that failed."""
    failures = []
    for name, *arguments in rows:
        try:
            check(*arguments)
        except Exception as error:  # noqa: B902 - every failing row is reported
            failures.append(f"{name}: {type(error).__name__}: {error}")
    assert not failures, "\n".join(failures)


def _wait_until(condition: Callable[[], bool], limit: float = 10.0) -> bool:
    """Polls ``condition`` until it holds or ``limit`` seconds have passed."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


@pytest.fixture
def wait_until() -> Callable[..., bool]:
    """A bounded wait: wait_until(condition, limit=10.0) polls until the condition holds."""
    return _wait_until
