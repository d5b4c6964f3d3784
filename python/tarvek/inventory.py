"""The instruments on the bus: the library's device list, its update, and resource search."""

import ctypes
import threading
from typing import List, NamedTuple, Optional

from ._runtime import LIBRARY
from .constants import Status
from .errors import check, error_for, status_result
from .session import close_deferred

__all__ = ["Instrument", "find", "instruments", "update"]

# ZtFindRsrc and ZtFindNext write entries into 256 bytes.
_ENTRY_SIZE = 256

# The library keeps one find list per process: one search at a time hands out its entries.
_find_lock = threading.Lock()


class Instrument(NamedTuple):
    """One listed instrument module.

    ``resource`` is the canonical resource string "USB::0x%X::0x%X::%d", the form of a
    session's resource_name; ``carrier_number`` is the serial number of the module carrier
    it sits in (0 when none is known; a carrier gives its own).
    """

    resource: str
    vendor_id: int
    product_id: int
    serial_number: int
    carrier_number: int

    def __repr__(self) -> str:
        return (f"Instrument(resource={self.resource!r}, vendor_id=0x{self.vendor_id:X}, "
                f"product_id=0x{self.product_id:X}, serial_number={self.serial_number}, "
                f"carrier_number={self.carrier_number})")


def instruments() -> List[Instrument]:
    """The instruments of the library's device list, in its order (ZtGetDeviceInfo).

    The library keeps the list current by itself; update() rescans at once. Returns the
    list. Raises nothing.
    """
    found: List[Instrument] = []
    ids = [ctypes.c_int32(0) for _ in range(4)]
    for index in range(LIBRARY.ZtGetDeviceCount()):
        status = LIBRARY.ZtGetDeviceInfo(index, *(ctypes.byref(value) for value in ids))
        if status == Status.ERROR_PARAMETER1:
            break  # the list shrank meanwhile
        vendor, product, serial, carrier = (value.value for value in ids)
        resource = f"USB::0x{vendor & 0xFFFFFFFF:X}::0x{product & 0xFFFFFFFF:X}::{serial}"
        found.append(Instrument(resource, vendor, product, serial, carrier))
    return found


def update() -> Status:
    """Rescans the bus and re-binds every open session (ZtUpdateDeviceList); then closes
    sessions whose close waited for their instrument to come back.

    Returns Status.SUCCESS. Raises Timeout when another thread or process kept the bus scan
    for more than 1000 ms, TarvekSystemError when that wait failed.
    """
    status = status_result(LIBRARY.ZtUpdateDeviceList(), lambda: "update()")
    close_deferred()
    return status


def find(expression: Optional[str] = None) -> List[str]:
    """The resource strings of the instruments that match a search expression, after a
    rescan (ZtFindRsrc, then ZtFindNext for every further match).

    ``expression``: such as "USB::0x5C1B::0x21::*" or "*{Demo Scope}"; None or "" matches
    all. Returns the matches ("USB::0x%X::0x%X::%u"), empty when none match. Raises
    InvalidExpression for a malformed expression.
    """
    if expression is not None and "\0" in expression:
        raise ValueError(f"find({expression!r}): an expression cannot hold NUL")
    text = None if expression is None else ctypes.create_string_buffer(expression.encode("utf-8"))
    entry = ctypes.create_string_buffer(_ENTRY_SIZE)
    handle = ctypes.c_int32(0)
    count = ctypes.c_int32(0)
    operation = f"find({expression!r})"
    with _find_lock:
        status = LIBRARY.ZtFindRsrc(text, ctypes.byref(handle), ctypes.byref(count), entry)
        if status == Status.ERROR_RESOURCE_NOT_FOUND:
            return []
        if status < 0:
            raise error_for(status, operation)
        matches = [entry.value.decode("latin-1")]
        for _ in range(1, count.value):
            status = LIBRARY.ZtFindNext(handle, entry)
            if status == Status.ERROR_RESOURCE_NOT_FOUND:
                break
            check(status, operation)
            matches.append(entry.value.decode("latin-1"))
    return matches
