#!/usr/bin/env python3
"""What the library adds to a Tango attribute read, and what the server costs while nobody
asks it anything.

Reads: a register attribute of TarvekInstrument (Firmware, a u16 register read from the
instrument on every request) against an attribute of the same server that the server answers
from memory (LastEvent, constant once the events waiting at the start are taken), read side by
side by a PyTango client on the same machine.

Idle: one server with a device for each of INSTRUMENTS simulated instruments (one register
line each) and no client, against the library alone on the same bus (`tarvek watch`), over
the same IDLE seconds, side by side: the CPU time each process takes (utime + stime).

Usage: bench/tango/bench_tango.py [--server PATH] [--cli PATH] [--rounds N] [--reads N]
                                  [--instruments N] [--idle SECONDS]
The programs are build/bin/TarvekInstrument and build/bin/tarvek of this checkout unless
given. The server runs from a file database on a copy of the demo bus (a bus of its own for
the idle part), on 127.0.0.1 at a free port. Each round times READS reads of one attribute,
then READS of the other, in short rounds so that both meet the same load of a busy machine;
the figures are the medians over the rounds of the wall-clock time per read, as the client
sees it, and of each round's ratio.
"""

import argparse
import os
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
RATIO_GOAL = 1.1
# What the server may add to the library's own idle cost, in per cent of a core.
IDLE_GOAL = 0.5


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", default=str(ROOT / "build" / "bin" / "TarvekInstrument"))
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--reads", type=int, default=100)
    parser.add_argument("--cli", default=str(ROOT / "build" / "bin" / "tarvek"))
    parser.add_argument("--instruments", type=int, default=256)
    parser.add_argument("--idle", type=float, default=10.0)
    return parser.parse_args()


def environment(folder: Path):
    return {"PATH": "/usr/bin:/bin", "TARVEK_SIMULATION": str(folder / "bus.yaml"),
            "TARVEK_MACHINE_REGISTRY": str(folder / "machine.reg"),
            "TARVEK_USER_REGISTRY": str(folder / "user.reg")}


def start_server(server: str, folder: Path, devices=None):
    """The server on the bus of `folder` with `devices` (name: properties)."""
    if devices is None:
        shutil.copyfile(ROOT / "examples" / "demo-bus.yaml", folder / "bus.yaml")
        # The events waiting on the demo scope are taken once at the start; no poll runs
        # during the measurement.
        devices = {DEVICE: {"Instrument": ["BenchScope"], "Registers": ["Firmware 0x10 u16"],
                            "EventPollingMs": ["3600000"]}}
    shutil.copyfile(ROOT / "examples" / "demo-machine.reg", folder / "machine.reg")
    database = folder / "bench.db"
    # A file database names a device of each class of the server.
    database.write_text("TarvekInstrument/bench/DEVICE/TarvekInstrument: "
                        + ", ".join(f'"{name}"' for name in devices) + "\n"
                        'TarvekInstrument/bench/DEVICE/TarvekBus: "bench/tarvek/bus"\n')
    for name, properties in devices.items():
        tango.Database(str(database)).put_device_property(name, properties)
    return run_server([server, "bench", f"-file={database}"], folder, environment(folder),
                      startup_seconds=120)


def run_server(command, folder: Path, env, startup_seconds: float):
    """Starts `command` listening on a free port of 127.0.0.1, its output in folder/server.log,
    and returns it with its port once it accepts requests; exits the bench when it does not."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    log_path = folder / "server.log"
    with log_path.open("w") as log:
        process = subprocess.Popen([*command, "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
                                   stdout=log, stderr=subprocess.STDOUT, env=env)
    deadline = time.monotonic() + startup_seconds
    while time.monotonic() < deadline and process.poll() is None:
        if "Ready to accept request" in log_path.read_text(errors="replace"):
            return process, port
        time.sleep(0.05)
    process.kill()
    sys.exit(f"{command[0]} did not start:\n{log_path.read_text(errors='replace')}")


def time_reads(device, attribute: str, reads: int) -> float:
    """Microseconds per read of `attribute`, wall clock."""
    start = time.perf_counter()
    for _ in range(reads):
        device.read_attribute(attribute)
    return (time.perf_counter() - start) / reads * 1e6


def cpu_seconds(pid: int) -> float:
    """The CPU time a process has taken so far (all its threads)."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def large_bus(folder: Path, count: int):
    """A bus of `count` simulated instruments, each with a firmware register."""
    lines = ["instruments:"]
    for index in range(count):
        lines += [f"  - product: 0x{0x100 + index % 0xF00:04X}", f'    serial: "{100000 + index}"',
                  f'    model: "Bench Module {index}"',
                  '    registers: {"0x0010": [0x01, 0x00], "0x0200": [0x01, 0x00]}']
    (folder / "bus.yaml").write_text("\n".join(lines) + "\n")
    return [f"USB::0x5C1B::0x{0x100 + index % 0xF00:X}::{100000 + index}"
            for index in range(count)]


def measure_idle(options):
    """CPU per cent of a core: the server with a device per instrument, and `tarvek watch`."""
    with tempfile.TemporaryDirectory(prefix="tarvek-tango-idle-") as name:
        folder = Path(name)
        resources = large_bus(folder, options.instruments)
        devices = {f"bench/idle/m{index:03d}": {"Instrument": [resource],
                                                 "Registers": ["Firmware 0x10 u16"]}
                   for index, resource in enumerate(resources)}
        server, port = start_server(options.server, folder, devices)
        watch = subprocess.Popen([options.cli, "watch"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, env=environment(folder))
        try:
            # Every device answers before the measurement starts.
            last = tango.DeviceProxy(
                f"tango://127.0.0.1:{port}/bench/idle/m{options.instruments - 1:03d}#dbase=no")
            assert last.state() == tango.DevState.ON, last.status()
            del last
            time.sleep(2)
            before = cpu_seconds(server.pid), cpu_seconds(watch.pid)
            time.sleep(options.idle)
            after = cpu_seconds(server.pid), cpu_seconds(watch.pid)
        finally:
            for process in (server, watch):
                process.terminate()
                process.wait(timeout=30)
    return [(b - a) / options.idle * 100 for a, b in zip(before, after)]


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

    server_idle, library_idle = measure_idle(options)
    added = server_idle - library_idle
    idle_verdict = "met" if added <= IDLE_GOAL else "MISSED"
    print()
    print(f"idle, {options.instruments} instruments, {options.idle:.0f} s{'% of a core':>22}")
    print(f"{'TarvekInstrument, a device each':<40}{server_idle:>12.2f}")
    print(f"{'tarvek watch (the library alone)':<40}{library_idle:>12.2f}")
    print(f"the server adds {added:.2f} % of a core (goal <= {IDLE_GOAL}): {idle_verdict}")
    return 0 if ratio <= RATIO_GOAL and added <= IDLE_GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
