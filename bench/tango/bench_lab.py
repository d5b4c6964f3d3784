#!/usr/bin/env python3
"""Lab scale: one TarvekInstrument server with a device per instrument of a bus of 256 simulated
instruments, each device with one register attribute that Tango polls every 100 ms with change
events; a PyTango client subscribed to the change events of all of them; another program (the
Python package over the library, in a process of its own) writing every register in turn.

Usage: bench/tango/bench_lab.py [--server PATH] [--library PATH] [--instruments N]
                                [--seconds S] [--write-period S]
As root: the run has a Tango database of its own (MariaDB and DataBaseds on free ports of
127.0.0.1, started as the Tango tests start theirs).
Measures the server's CPU time per second and its memory (resident set) over the run, and, for
every value written, the time from the end of the write (ZtSetRegister returned) to the change
event's arrival at the client. The goals: every write arrives, within 2 polling periods; the
memory does not grow between the first and the last minute.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import tango

ROOT = Path(__file__).resolve().parents[2]
# The tests' own Tango database (MariaDB and DataBaseds on free ports of 127.0.0.1): change
# events need one, since without it the client loses the server's heartbeat after 10 s.
sys.path.insert(0, str(ROOT / "tests" / "tango"))
from conftest import TangoDatabase  # noqa: E402
# The server's environment on a bus of a folder, and a process's CPU time, as the attribute
# read and idle benchmarks take them.
from bench_tango import cpu_seconds, environment, run_server  # noqa: E402
POLLING_MS = 100
REGISTER = 0x300

# The other program: opens every instrument, then writes each register once per period with
# a new value, printing when each write ended (CLOCK_MONOTONIC, which every process shares).
WRITER = r"""
import json, sys, time
import tarvek
resources, period, seconds = json.loads(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
sessions = [tarvek.open(resource) for resource in resources]
print(json.dumps({"ready": time.monotonic()}), flush=True)
end = time.monotonic() + seconds
value = 1
while time.monotonic() < end:
    start = time.monotonic()
    for index, session in enumerate(sessions):
        session.write_register(0x300, value, fmt="<H")
        print(json.dumps([index, value, time.monotonic()]), flush=True)
    value = value % 65535 + 1
    time.sleep(max(0.0, period - (time.monotonic() - start)))
"""


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", default=str(ROOT / "build" / "bin" / "TarvekInstrument"))
    parser.add_argument("--library", default=str(ROOT / "build" / "lib" / "libTarvek64.so.5"))
    parser.add_argument("--instruments", type=int, default=256)
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--write-period", type=float, default=2.0)
    return parser.parse_args()


def bus(folder: Path, count: int):
    """A bus of `count` simulated instruments, each with the register written here."""
    lines = ["instruments:"]
    for index in range(count):
        lines += [f"  - product: 0x{0x100 + index:04X}", f'    serial: "{200000 + index}"',
                  f'    model: "Lab Module {index}"',
                  '    registers: {"0x0010": [0x01, 0x00], "0x0200": [0x01, 0x00], '
                  '"0x0300": [0x00, 0x00]}']
    (folder / "bus.yaml").write_text("\n".join(lines) + "\n")
    return [f"USB::0x5C1B::0x{0x100 + index:X}::{200000 + index}" for index in range(count)]


def start_server(server: str, folder: Path, resources, tango_host):
    """The server, registered in the database of `tango_host`, with a device per instrument."""
    names = [f"lab/bench/m{index:03d}" for index in range(len(resources))]
    database = tango.Database()
    infos = []
    for name, class_name in [(name, "TarvekInstrument") for name in names] + [
            ("lab/bench/bus", "TarvekBus")]:
        info = tango.DbDevInfo()
        info.name, info._class, info.server = name, class_name, "TarvekInstrument/lab"
        infos.append(info)
    database.add_server("TarvekInstrument/lab", infos)
    for name, resource in zip(names, resources):
        database.put_device_property(name, {"Instrument": [resource],
                                            "Registers": ["Value 0x300 u16 rw"]})
    process, _ = run_server([server, "lab"], folder,
                            dict(environment(folder), TANGO_HOST=tango_host), startup_seconds=300)
    return process, names


def resident_kib(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def main():
    options = arguments()
    with tempfile.TemporaryDirectory(prefix="tarvek-tango-lab-") as name, \
            TangoDatabase(Path(name)) as lab_database:
        folder = Path(name)
        os.environ["TANGO_HOST"] = lab_database.host
        shutil.copyfile(ROOT / "examples" / "demo-machine.reg", folder / "machine.reg")
        resources = bus(folder, options.instruments)
        server, urls = start_server(options.server, folder, resources, lab_database.host)
        received = {index: [] for index in range(len(urls))}
        lock = threading.Lock()

        def on_change(index):
            def record(event):
                if not event.err and event.attr_value is not None:
                    with lock:
                        received[index].append((int(event.attr_value.value), time.monotonic()))
            return record

        proxies = []
        try:
            # Tango polls each register attribute and sends a change event on every change.
            for index, url in enumerate(urls):
                proxy = tango.DeviceProxy(url)
                proxy.set_timeout_millis(30000)
                config = proxy.get_attribute_config("Value")
                config.events.ch_event.abs_change = "1"
                proxy.set_attribute_config(config)
                proxy.poll_attribute("Value", POLLING_MS)
                proxy.subscribe_event("Value", tango.EventType.CHANGE_EVENT, on_change(index))
                proxies.append(proxy)
            writer = subprocess.Popen(
                ["/usr/bin/python3", "-c", WRITER, json.dumps(resources),
                 str(options.write_period), str(options.seconds)],
                stdout=subprocess.PIPE, text=True,
                env=dict(environment(folder), PYTHONPATH=str(ROOT / "python"),
                         TARVEK64_LIBRARY=options.library))
            samples = []  # (seconds since start, server CPU seconds, resident KiB)
            start = time.monotonic()
            next_sample = start

            def sample():
                samples.append((time.monotonic() - start, cpu_seconds(server.pid),
                                resident_kib(server.pid)))

            writes = []
            reader = threading.Thread(target=lambda: writes.extend(
                json.loads(line) for line in writer.stdout if line.startswith("[")))
            reader.start()
            while writer.poll() is None:
                if time.monotonic() >= next_sample:
                    sample()
                    next_sample += 10
                time.sleep(0.2)
            reader.join()
            time.sleep(3 * POLLING_MS / 1000)
            sample()
        finally:
            server.terminate()
            server.wait(timeout=60)

    latencies, missing = [], 0
    for index, value, written in writes:
        arrivals = [at for got, at in received[index] if got == value]
        if arrivals:
            latencies.append(max(0.0, arrivals[0] - written) * 1000)
        else:
            missing += 1
    duration = samples[-1][0] - samples[0][0]
    cpu_ms_per_s = (samples[-1][1] - samples[0][1]) / duration * 1000
    first_minute = [kib for at, _, kib in samples if at <= 60]
    last_minute = [kib for at, _, kib in samples if at >= samples[-1][0] - 60]
    late = sum(1 for latency in latencies if latency > 2 * POLLING_MS)
    print(f"instruments: {options.instruments}, run: {duration:.0f} s, "
          f"writes: {len(writes)}, events received: {sum(map(len, received.values()))}")
    print(f"server CPU: {cpu_ms_per_s:.0f} ms per s ({cpu_ms_per_s / 10:.1f} % of a core)")
    print(f"server memory: {max(first_minute) / 1024:.1f} MiB in the first minute, "
          f"{max(last_minute) / 1024:.1f} MiB in the last, "
          f"{max(kib for _, _, kib in samples) / 1024:.1f} MiB at most")
    if latencies:
        print(f"write to change event: median {statistics.median(latencies):.0f} ms, "
              f"max {max(latencies):.0f} ms, 99th percentile "
              f"{statistics.quantiles(latencies, n=100)[98]:.0f} ms")
    print(f"writes without their event: {missing}; later than 2 polling periods: {late}")
    growth = max(last_minute) - max(first_minute)
    met = missing == 0 and late == 0 and growth <= 1024
    print("goals (every write's event within 2 polling periods, no memory growth): "
          + ("met" if met else "MISSED"))
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
