#!/usr/bin/python3
"""pyusb doing the USB requests of bench/usb_requests_bench.cpp on the same emulated device.

Started by that benchmark under the usbfs emulation (umockdev's preload, its UMOCKDEV_DIR), not
by hand. Usage: pyusb_requests.py PRODUCT REGISTER CLASS. Reads one command per line on its
standard input and answers each with one line: "ok" (and, after a run, the microseconds per
operation) or "error TEXT". Commands: "claim", "release" (interface 0) and "NAME COUNT", which
runs operation NAME (write, read, poll, small, large) COUNT times. Ends at the end of its input.
"""

import sys
import time

VENDOR = 0x5C1B
REQUEST = 0x35
TIMEOUT_MS = 1000
SMALL_DATA = 60
LARGE_DATA = 60000


def answer(text: str) -> None:
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def block(size: int, data_class: int) -> bytes:
    """A block of `size` data bytes behind the 4-byte header: length, class, 0."""
    total = size + 4
    return bytes([total & 0xFF, total >> 8, data_class, 0]) + bytes([0x5A]) * size


def main() -> int:
    try:
        import usb.core
        import usb.util
    except ImportError:
        answer("error pyusb is not installed (Debian: python3-usb)")
        return 0
    product, register, data_class = (int(value) for value in sys.argv[1:4])
    device = usb.core.find(idVendor=VENDOR, idProduct=product)
    if device is None:
        answer("error the device is not found")
        return 0
    value = bytes([1, 2, 3, 4])
    interrupt = usb.util.create_buffer(4090)
    packet = usb.util.create_buffer(4096)
    small = block(SMALL_DATA, data_class)
    large = block(LARGE_DATA, data_class)

    def register_write():
        device.ctrl_transfer(0x40, REQUEST, register, 0, value, TIMEOUT_MS)
        device.read(0x83, interrupt, TIMEOUT_MS)

    def register_read():
        device.ctrl_transfer(0xC0, REQUEST, register, 0, 4, TIMEOUT_MS)
        device.read(0x83, interrupt, TIMEOUT_MS)

    def poll():
        device.read(0x83, interrupt, TIMEOUT_MS)

    def round_trip(data: bytes):
        device.write(0x02, data, TIMEOUT_MS)
        # Packets with the 8-byte header until one has bit 0 of its flags clear.
        while True:
            if device.read(0x81, packet, TIMEOUT_MS) < 8:
                raise RuntimeError("short packet")
            if not packet[6] & 1:
                return

    operations = {
        "write": register_write,
        "read": register_read,
        "poll": poll,
        "small": lambda: round_trip(small),
        "large": lambda: round_trip(large),
    }
    answer("ok")
    for line in sys.stdin:
        words = line.split()
        try:
            if words == ["claim"]:
                usb.util.claim_interface(device, 0)
                answer("ok")
            elif words == ["release"]:
                usb.util.release_interface(device, 0)
                answer("ok")
            else:
                operation, count = operations[words[0]], int(words[1])
                start = time.perf_counter_ns()
                for _ in range(count):
                    operation()
                answer(f"ok {(time.perf_counter_ns() - start) / count / 1000:.3f}")
        except (usb.core.USBError, RuntimeError, KeyError, IndexError, ValueError) as error:
            answer(f"error {error}")
    usb.util.dispose_resources(device)
    return 0


if __name__ == "__main__":
    sys.exit(main())
