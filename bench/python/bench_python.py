#!/usr/bin/env python3
"""What the Python package adds to a call of libTarvek64: the same calls timed from Python
and from C (c_reference.c, built here with cc), on the simulated demo bus.

Usage: bench/python/bench_python.py [--library PATH] [--rounds N] [--calls N]
The library is $TARVEK64_LIBRARY, else build/lib/libTarvek64.so.5 of this checkout. Times are
the calling thread's CPU time per call: for the short calls the median of ROUNDS rounds of
CALLS calls each, for the 64 KiB read the median of ROUNDS * CALLS / 20 reads timed one by one.
"""

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
GENERATOR = "USB::0x5C1B::0x31::4712"
SCOPE = "USB::0x5C1B::0x21::4711"
BLOCK_SIZE = 65408  # 16 packets of 4088 data bytes, as c_reference.c
BLOCK_CLASS = 6
OVERHEAD_GOAL_NS = 2000
READ_RATIO_GOAL = 1.2


def arguments() -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default = os.environ.get("TARVEK64_LIBRARY") or str(ROOT / "build" / "lib" / "libTarvek64.so.5")
    parser.add_argument("--library", default=default, help="path of libTarvek64.so.5")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--calls", type=int, default=20000)
    return parser.parse_args()


def prepare_bus(folder: Path) -> None:
    """The demo bus and machine store, copied, for this process and the C program."""
    shutil.copyfile(ROOT / "examples" / "demo-bus.yaml", folder / "bus.yaml")
    shutil.copyfile(ROOT / "examples" / "demo-machine.reg", folder / "machine.reg")
    os.environ["TARVEK_SIMULATION"] = str(folder / "bus.yaml")
    os.environ["TARVEK_MACHINE_REGISTRY"] = str(folder / "machine.reg")
    os.environ["TARVEK_USER_REGISTRY"] = str(folder / "user.reg")


def c_figures(library: str, folder: Path, rounds: int, calls: int) -> dict:
    """Builds and runs the C reference; returns its nanoseconds per call by name."""
    program = folder / "c_reference"
    subprocess.run(["cc", "-O2", "-std=c99", "-I", str(ROOT / "library" / "frame" / "include"),
                    str(Path(__file__).with_name("c_reference.c")), library,
                    f"-Wl,-rpath,{Path(library).resolve().parent}", "-o", str(program)], check=True)
    output = subprocess.run([str(program), str(rounds), str(calls)], check=True,
                            capture_output=True, text=True).stdout
    return {name: float(value) for name, value in (line.split() for line in output.splitlines())}


def per_call(call, rounds: int, calls: int) -> float:
    """Median over the rounds of the thread CPU time per call, in nanoseconds."""
    results = []
    for _ in range(rounds):
        start = time.thread_time_ns()
        for _ in range(calls):
            call()
        results.append((time.thread_time_ns() - start) / calls)
    return statistics.median(results)


def read_per_call(session, read, reads: int) -> tuple:
    """The median thread CPU time of ``read()`` of one 64 KiB reply, each read timed on its own
    as c_reference.c does; the write that makes each reply is not timed."""
    block = bytes([0x5A]) * BLOCK_SIZE
    clock = time.thread_time_ns
    spent = []
    for _ in range(reads):
        session.write(BLOCK_CLASS, block)
        start = clock()
        count = read()
        spent.append(clock() - start)
        assert count == BLOCK_SIZE
    spent.sort()
    return statistics.median(spent), spent[len(spent) // 10]


def main() -> int:
    options = arguments()
    with tempfile.TemporaryDirectory(prefix="tarvek-bench-") as scratch:
        folder = Path(scratch)
        prepare_bus(folder)
        os.environ["TARVEK64_LIBRARY"] = options.library
        c = c_figures(options.library, folder, options.rounds, options.calls)
        sys.path.insert(0, str(ROOT / "python"))
        import tarvek
        from tarvek._runtime import LIBRARY

        rounds, calls = options.rounds, options.calls
        with tarvek.open(GENERATOR) as generator, tarvek.open(SCOPE, gather=True) as scope:
            raw_value = ctypes.c_uint32()
            handle = generator.handle
            python = {
                "ctypes ZtGetAttribute": per_call(
                    lambda: LIBRARY.ZtGetAttribute(handle, 3, ctypes.byref(raw_value)), rounds, calls),
                "get_attribute(TIMEOUT)": per_call(
                    lambda: generator.get_attribute(tarvek.Attribute.TIMEOUT), rounds, calls),
                "timeout_ms": per_call(lambda: generator.timeout_ms, rounds, calls),
                "read_register(0x10, size=2)": per_call(
                    lambda: generator.read_register(0x10, size=2), rounds, calls),
                "read_register(0x10, fmt='<H')": per_call(
                    lambda: generator.read_register(0x10, fmt="<H"), rounds, calls),
            }
            reads = rounds * max(calls // 20, 1)
            reply = bytearray(65535)
            raw_reply = (ctypes.c_char * 65535)()
            scope_handle = scope.handle
            python["ctypes ZtReadData 64 KiB"] = read_per_call(
                scope, lambda: LIBRARY.ZtReadData(scope_handle, BLOCK_CLASS, raw_reply, 65535), reads)
            python["read_into 64 KiB"] = read_per_call(
                scope, lambda: scope.read_into(BLOCK_CLASS, reply), reads)
    rows = [
        ("ctypes ZtGetAttribute", "ZtGetAttribute"),
        ("get_attribute(TIMEOUT)", "ZtGetAttribute"),
        ("timeout_ms", "ZtGetAttribute"),
        ("read_register(0x10, size=2)", "ZtGetRegister"),
        ("read_register(0x10, fmt='<H')", "ZtGetRegister"),
    ]
    print(f"Python {sys.version.split()[0]}, library {options.library}")
    print(f"{'Python call':32} {'Python ns':>10} {'C call':16} {'C ns':>9} {'overhead ns':>12}  goal <= {OVERHEAD_GOAL_NS}")
    met = True
    for name, c_name in rows:
        overhead = python[name] - c[c_name]
        verdict = "met" if overhead <= OVERHEAD_GOAL_NS else "MISSED"
        met = met and (verdict == "met" or name.startswith("ctypes"))
        print(f"{name:32} {python[name]:10.0f} {c_name:16} {c[c_name]:9.0f} {overhead:12.0f}  {verdict}")
    for name in ("ctypes ZtReadData 64 KiB", "read_into 64 KiB"):
        (median, p10) = python[name]
        ratio = median / c["ZtReadData64KiB"]
        verdict = "met" if ratio <= READ_RATIO_GOAL else "MISSED"
        met = met and (verdict == "met" or name.startswith("ctypes"))
        print(f"{name:32} {median:10.0f} {'ZtReadData 64 KiB':16} {c['ZtReadData64KiB']:9.0f} "
              f"{'ratio %.2f' % ratio:>12}  goal <= {READ_RATIO_GOAL}: {verdict}")
        print(f"{'  fastest tenth':32} {p10:10.0f} {'':16} {c['ZtReadData64KiB.p10']:9.0f} "
              f"{'ratio %.2f' % (p10 / c['ZtReadData64KiB.p10']):>12}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
