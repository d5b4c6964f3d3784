#!/usr/bin/env python3
"""What the library adds to a Tango attribute read: a register attribute of TarvekInstrument
(Firmware, a u16 register read from the instrument on every request) against an attribute of
the same server that the server answers from memory (LastEvent, constant once the events
waiting at the start are taken), read side by side by a PyTango client on the same machine.

Usage: bench/tango/bench_tango.py [--server PATH] [--rounds N] [--reads N]
The server is build/bin/TarvekInstrument of this checkout unless given. It runs from a file
database on a copy of the demo bus, on 127.0.0.1 at a free port. Each round times READS reads
of one attribute, then READS of the other, in short rounds so that both meet the same load of
a busy machine; the figures are the medians over the rounds of the wall-clock time per read,
as the client sees it, and of each round's ratio.
"""

import argparse
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import tango

ROOT = Path(__file__).resolve().parents[2]
DEVICE = "bench/tarvek/scope"
RATIO_GOAL = 1.2


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", default=str(ROOT / "build" / "bin" / "TarvekInstrument"))
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--reads", type=int, default=100)
    return parser.parse_args()


def start_server(server: str, folder: Path):
    shutil.copyfile(ROOT / "examples" / "demo-bus.yaml", folder / "bus.yaml")
    shutil.copyfile(ROOT / "examples" / "demo-machine.reg", folder / "machine.reg")
    database = folder / "bench.db"
    # A file database names a device of each class of the server.
    database.write_text(f'TarvekInstrument/bench/DEVICE/TarvekInstrument: "{DEVICE}"\n'
                        'TarvekInstrument/bench/DEVICE/TarvekBus: "bench/tarvek/bus"\n')
    # The events waiting on the demo scope are taken once at the start; no poll runs during
    # the measurement.
    tango.Database(str(database)).put_device_property(DEVICE, {
        "Instrument": ["BenchScope"], "Registers": ["Firmware 0x10 u16"],
        "EventPollingMs": ["3600000"]})
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    environment = {"PATH": "/usr/bin:/bin", "TARVEK_SIMULATION": str(folder / "bus.yaml"),
                   "TARVEK_MACHINE_REGISTRY": str(folder / "machine.reg"),
                   "TARVEK_USER_REGISTRY": str(folder / "user.reg")}
    log_path = folder / "server.log"
    with log_path.open("w") as log:
        process = subprocess.Popen(
            [server, "bench", f"-file={database}", "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
            stdout=log, stderr=subprocess.STDOUT, env=environment)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and process.poll() is None:
        if "Ready to accept request" in log_path.read_text(errors="replace"):
            return process, port
        time.sleep(0.05)
    process.kill()
    sys.exit(f"{server} did not start:\n{log_path.read_text(errors='replace')}")


def time_reads(device, attribute: str, reads: int) -> float:
    """Microseconds per read of `attribute`, wall clock."""
    start = time.perf_counter()
    for _ in range(reads):
        device.read_attribute(attribute)
    return (time.perf_counter() - start) / reads * 1e6


def main():
    options = arguments()
    with tempfile.TemporaryDirectory(prefix="tarvek-tango-bench-") as folder:
        process, port = start_server(options.server, Path(folder))
        try:
            device = tango.DeviceProxy(f"tango://127.0.0.1:{port}/{DEVICE}#dbase=no")
            while device.read_attribute("LastEvent").value is None:
                time.sleep(0.05)
            for attribute in ("Firmware", "LastEvent"):
                time_reads(device, attribute, 100)  # warm up the connection and the caches
            register, constant = [], []
            for _ in range(options.rounds):
                register.append(time_reads(device, "Firmware", options.reads))
                constant.append(time_reads(device, "LastEvent", options.reads))
        finally:
            process.terminate()
            process.wait(timeout=10)
    register_us, constant_us = statistics.median(register), statistics.median(constant)
    ratio = statistics.median(r / c for r, c in zip(register, constant))
    print(f"{'attribute':<40}{'us per read':>12}")
    print(f"{'register attribute (Firmware, u16)':<40}{register_us:>12.1f}")
    print(f"{'attribute from memory (LastEvent)':<40}{constant_us:>12.1f}")
    verdict = "met" if ratio <= RATIO_GOAL else "MISSED"
    print(f"ratio {ratio:.2f}, the median of the rounds' ratios (goal <= {RATIO_GOAL}): {verdict}")
    print(f"({options.rounds} rounds of {options.reads} reads each; medians)")
    return 0 if ratio <= RATIO_GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
