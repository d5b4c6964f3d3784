"""Runs the installed tarvek on a copy of the demo bus with temporary stores."""
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from demo_bench import DemoBench  # noqa: E402  (tests/ holds what the suites share)

PREFIX = Path(os.environ.get("TARVEK_CLI_PREFIX", ""))
TARVEK = PREFIX / "bin" / "tarvek"


class Bench(DemoBench):
    """A bus file and two hives of one test, and the program run against them."""

    def run(self, *args, stdin=None, timeout=60, **env):
        environment = dict(self.env, **env)
        return subprocess.run(
            [str(TARVEK), *args], input=stdin, capture_output=True, text=stdin is None or
            isinstance(stdin, str), env=environment, timeout=timeout)

    def start(self, *args):
        return subprocess.Popen([str(TARVEK), *args], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=self.env)


@pytest.fixture
def bench(tmp_path):
    assert TARVEK.exists(), f"{TARVEK} is not installed (run the cli.install test first)"
    bench = Bench(tmp_path)
    yield bench
    # The simulated instruments of the test's bus keep their state in shared memory.
    bench.run("sim", "reset")


def read_line(process, deadline, stream=None):
    """The next line that a running process writes on `stream` (its standard output unless
    given), or None after the deadline or at the stream's end. Reads byte by byte, past
    Python's buffer: lines that came in one piece would otherwise sit in that buffer, unseen by
    select."""
    import select
    descriptor = (stream or process.stdout).fileno()
    line = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([descriptor], [], [], 0.1)
        if not ready:
            continue
        byte = os.read(descriptor, 1)
        if not byte:
            break
        line += byte
        if byte == b"\n":
            return line.decode()
    return line.decode() or None
