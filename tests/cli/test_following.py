"""The commands that run until stopped: they see the bus change under them, end at their
bounds, and end cleanly on SIGINT. Every wait is bounded."""
import json
import signal
import time

from conftest import read_line

DEADLINE = 20  # seconds; the watcher reacts within about 100 ms


def started(bench, *args):
    """tarvek running `args`, returned once it has printed its first line: it has then taken
    its first look at the bus and catches SIGINT. A loaded machine may take seconds to get
    there, so a test that changed the bus or sent a signal after a fixed pause would race."""
    process = bench.start(*args)
    line = read_line(process, time.monotonic() + DEADLINE)
    if line is None:
        process.kill()
        raise AssertionError(f"{args} printed nothing: {process.communicate()[1]}")
    return process, line


def test_watch_sees_arrival_and_removal(bench):
    present = len(json.loads(bench.run("list", "--json").stdout))
    watch, _ = started(bench, "watch", "--json", "--initial", "--count", str(present + 2),
                       "--timeout", str(DEADLINE))
    try:
        deadline = time.monotonic() + DEADLINE
        for _ in range(present - 1):
            assert json.loads(read_line(watch, deadline))["change"] == "present"
        bench.edit_bus("\n    present: false", "\n    present: true")
        arrived = json.loads(read_line(watch, deadline))
        assert (arrived["change"], arrived["resource"], arrived["model"]) == (
            "arrived", "USB::0x5C1B::0x0051::006000", "Demo Counter DC-51")
        assert "time" in arrived
        bench.edit_bus('serial: "005001"', 'serial: "005001"\n    present: false')
        removed = json.loads(read_line(watch, deadline))
        assert (removed["change"], removed["serial"]) == ("removed", 5001)
        assert watch.wait(timeout=DEADLINE) == 0
    finally:
        watch.kill()


def test_events_follow_waits_for_the_instrument_to_come_back(bench):
    follow, line = started(bench, "events", "Generator", "--follow", "--json", "--count", "2",
                           "--timeout", str(DEADLINE), "--interval-ms", "20")
    try:
        deadline = time.monotonic() + DEADLINE
        first = json.loads(line)
        assert (first["event_id"], first["value"]) == (0x0301, 1000)
        # Unplugged and back: the instrument arrives anew with the events of the file. It comes
        # back once the follower has seen it go.
        bench.edit_bus('serial: "004712"', 'serial: "004712"\n    present: false')
        for said in iter(lambda: read_line(follow, deadline, follow.stderr), None):
            if "waiting for the instrument to come back" in said:
                break
        else:
            raise AssertionError("the follower did not see the instrument go")
        bench.edit_bus('serial: "004712"\n    present: false', 'serial: "004712"')
        second = json.loads(read_line(follow, deadline))
        assert (second["event_id"], second["value"]) == (0x0301, 1000)
        assert follow.wait(timeout=DEADLINE) == 0
    finally:
        follow.kill()


def interrupt(process, args):
    """Ctrl-C: the command ends cleanly, with status 0."""
    process.send_signal(signal.SIGINT)
    assert process.wait(timeout=DEADLINE) == 0, args
    process.stdout.close()
    process.stderr.close()


def test_interrupt_ends_follow_and_watch_cleanly(bench):
    for args in (["watch", "--initial"], ["events", "BenchScope", "--follow"]):
        process, _ = started(bench, *args)
        interrupt(process, args)


def test_timeout_bounds_a_quiet_watch(bench):
    started = time.monotonic()
    assert bench.run("watch", "--timeout", "0.5", timeout=DEADLINE).returncode == 0
    assert time.monotonic() - started < DEADLINE


def test_timeouts_past_the_clock_do_not_end_at_once(bench):
    for args in (["watch", "--initial", "--timeout", "1e10"],
                 ["events", "BenchScope", "--follow", "--timeout", "1e300"],
                 ["watch", "--initial", "--timeout", "inf"]):
        process, _ = started(bench, *args)
        time.sleep(1)
        assert process.poll() is None, args
        interrupt(process, args)


def test_a_slow_register_write_says_on_a_terminal_that_it_still_waits(bench):
    import os
    import pty
    import subprocess
    from conftest import TARVEK
    controller, terminal = pty.openpty()
    try:
        process = subprocess.Popen(
            [str(TARVEK), "reg", "set", "USB::0x5C1B::0x41::5001", "0x99", "01", "--timeout-ms",
             "100"], stdout=subprocess.PIPE, stderr=terminal, env=bench.env)
        os.close(terminal)
        assert process.wait(timeout=DEADLINE) == 1
        process.stdout.close()
        said = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal's other side is closed: all is read
                break
            if not chunk:
                break
            said += chunk
    finally:
        os.close(controller)
    text = said.decode()
    assert 'tarvek: note: ZtSetRegister("USB::0x5C1B::0x41::5001") is still waiting' in text, text
    assert text.count("still waiting") == 1
