"""Tarvek64 from Python: list, find and open USB instrument modules of vendor 0x5C1B.

    import tarvek
    print(tarvek.instruments())
    with tarvek.open("BenchScope", timeout=2.0) as scope:
        firmware = scope.read_register(0x10, fmt="<H")
        for event in scope.events():
            print(event)

Importing the package loads libTarvek64 (see ``library_path()``); it raises ImportError
(LibraryNotFound) naming every place it looked when none loads. Every negative status of the
library raises a TarvekError subclass; calls run without holding the GIL.
"""

from ._native import LIBRARY_ENV, SONAME, LibraryNotFound
from ._runtime import LIBRARY_PATH
from ._events import Event
from .constants import Attribute, Status
from .errors import (
    ERROR_CLASSES,
    AllocationError,
    AttributeNotSupported,
    AttributeReadOnly,
    DeviceDisconnected,
    InvalidExpression,
    InvalidObject,
    InvalidResource,
    NoBulkEndpoint,
    NotAcknowledged,
    ParameterError,
    QueueEmpty,
    QueueOverflow,
    RawReadProtocol,
    ResourceNotFound,
    TarvekError,
    TarvekSystemError,
    TarvekWarning,
    Timeout,
    UserBufferTooSmall,
    error_text,
)
from .inventory import Instrument, find, instruments, update
from .session import DEFAULT_REGISTER_SIZE, MAX_READ_SIZE, Session, open

__version__ = "5.0.1"

__all__ = [
    "AllocationError",
    "Attribute",
    "AttributeNotSupported",
    "AttributeReadOnly",
    "DEFAULT_REGISTER_SIZE",
    "DeviceDisconnected",
    "ERROR_CLASSES",
    "Event",
    "Instrument",
    "InvalidExpression",
    "InvalidObject",
    "InvalidResource",
    "LIBRARY_ENV",
    "LibraryNotFound",
    "MAX_READ_SIZE",
    "NoBulkEndpoint",
    "NotAcknowledged",
    "ParameterError",
    "QueueEmpty",
    "QueueOverflow",
    "RawReadProtocol",
    "ResourceNotFound",
    "SONAME",
    "Session",
    "Status",
    "TarvekError",
    "TarvekSystemError",
    "TarvekWarning",
    "Timeout",
    "UserBufferTooSmall",
    "error_text",
    "find",
    "instruments",
    "library_path",
    "open",
    "update",
]


def library_path() -> str:
    """The path (or soname) from which libTarvek64 was loaded."""
    return LIBRARY_PATH
