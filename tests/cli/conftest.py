"""Runs the installed tarvek on a copy of the demo bus with temporary stores."""
import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

PREFIX = Path(os.environ.get("TARVEK_CLI_PREFIX", ""))
SOURCE = Path(os.environ.get("TARVEK_SOURCE_DIR", Path(__file__).resolve().parents[2]))
TARVEK = PREFIX / "bin" / "tarvek"


class Bench:
    """A bus file and two hives of one test, and the program run against them."""

    def __init__(self, folder: Path):
        self.folder = folder
        self.bus = folder / "bus.yaml"
        self.machine = folder / "machine.reg"
        self.user = folder / "user.reg"
        shutil.copy(SOURCE / "examples" / "demo-bus.yaml", self.bus)
        shutil.copy(SOURCE / "examples" / "demo-machine.reg", self.machine)
        self.env = dict(os.environ)
        self.env.update(
            TARVEK_SIMULATION=str(self.bus),
            TARVEK_MACHINE_REGISTRY=str(self.machine),
            TARVEK_USER_REGISTRY=str(self.user),
        )

    def run(self, *args, stdin=None, timeout=60, **env):
        environment = dict(self.env, **env)
        return subprocess.run(
            [str(TARVEK), *args], input=stdin, capture_output=True, text=stdin is None or
            isinstance(stdin, str), env=environment, timeout=timeout)

    def start(self, *args):
        return subprocess.Popen([str(TARVEK), *args], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=self.env)

    def edit_bus(self, old: str, new: str):
        """Changes the bus file in one step, as an editor that replaces the file does."""
        text = self.bus.read_text()
        assert old in text
        scratch = self.folder / "bus.yaml.new"
        scratch.write_text(text.replace(old, new, 1))
        os.replace(scratch, self.bus)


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
