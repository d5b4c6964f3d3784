"""Exceptions for the library's negative statuses, a warning for its positive ones.

Every error status becomes a TarvekError, or the subclass that the table ``ERROR_CLASSES``
gives for it, so that callers can catch what they can handle (``except tarvek.Timeout``)
and still see the library's own code and text.
"""

import ctypes
from typing import Callable, Dict, Type, Union, cast

from ._runtime import LIBRARY
from .constants import Status

__all__ = [
    "AllocationError",
    "AttributeNotSupported",
    "AttributeReadOnly",
    "DeviceDisconnected",
    "ERROR_CLASSES",
    "InvalidExpression",
    "InvalidObject",
    "InvalidResource",
    "NoBulkEndpoint",
    "NotAcknowledged",
    "ParameterError",
    "QueueEmpty",
    "QueueOverflow",
    "RawReadProtocol",
    "ResourceNotFound",
    "TarvekError",
    "TarvekSystemError",
    "TarvekWarning",
    "Timeout",
    "UserBufferTooSmall",
    "as_status",
    "check",
    "error_for",
    "status_result",
    "error_text",
    "status_name",
]

# Every text of the library fits 256 bytes with its zero.
_TEXT_SIZE = 256


def error_text(status: int) -> str:
    """The library's message text for a status code (ZtGetErrorString).

    Returns the text; an unknown code gives "Unknown Error 0x..." . Raises nothing.
    """
    buffer = ctypes.create_string_buffer(_TEXT_SIZE)
    LIBRARY.ZtGetErrorString(int(status), buffer, _TEXT_SIZE)
    return buffer.value.decode("latin-1")


def status_name(status: int) -> str:
    """The header's name of a status code, such as ``"ZT_ERROR_TIMEOUT"``.

    Returns the name, or the code in hexadecimal (``"0x12345678"``) for an unknown one.
    """
    try:
        return Status(status).c_name
    except ValueError:
        return f"0x{status & 0xFFFFFFFF:08X}"


_STATUSES: Dict[int, Status] = {member.value: member for member in Status}


def as_status(status: int) -> Union[Status, int]:
    """The Status member for a known code, else the plain number (a dictionary lookup: an
    enumeration call costs more than a call of the library)."""
    return _STATUSES.get(status, status)


class TarvekError(Exception):
    """A call of the library failed with a negative status.

    Attributes: ``status`` (a Status member, or the number for a code the package does not
    know), ``name`` (the header's name), ``text`` (the library's message text),
    ``operation`` (what was being done, such as ``"open('BenchScope')"``) and ``hint`` (what
    the status may mean beyond that text, empty for most).
    """

    hint = ""

    def __init__(self, status: int, operation: str = "") -> None:
        self.status = as_status(status)
        self.name = status_name(status)
        self.text = error_text(status)
        self.operation = operation
        super().__init__(str(self))

    def __str__(self) -> str:
        where = f"{self.operation}: " if self.operation else ""
        hint = f"; {self.hint}" if self.hint else ""
        return f"{where}{self.text} [{self.name}]{hint}"

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (type(self), (int(self.status), self.operation))


class TarvekSystemError(TarvekError):
    """ZT_ERROR_SYSTEM_ERROR: the transfer or a system call failed, the instrument refused the
    request, or the call found the instrument's access lock abandoned by a program that ended
    while holding it (then only this call fails and the next goes on)."""

    # The command line, the monitor and the Tango server say the same.
    hint = ("if a program ended while it held the instrument's access lock (killed, or "
            "crashed), the lock was abandoned: this one call failed for it and the next call "
            "goes on; otherwise the transfer failed or the instrument refused the request")


class InvalidObject(TarvekError):
    """ZT_ERROR_INVALID_OBJECT: the session is closed, or the handle is unknown."""


class InvalidResource(TarvekError):
    """ZT_ERROR_INVALID_RESOURCE: the resource string does not parse, or the name is unknown."""


class ResourceNotFound(TarvekError):
    """ZT_ERROR_RESOURCE_NOT_FOUND: no listed instrument matches."""


class DeviceDisconnected(TarvekError, ConnectionError):
    """ZT_ERROR_DEVICE_DISCONNECTED: the instrument is gone; the session works again once it
    is back and listed."""


class Timeout(TarvekError, TimeoutError):
    """ZT_ERROR_TIMEOUT: no answer within the session's time-out, or the instrument was busy."""


class UserBufferTooSmall(TarvekError):
    """ZT_ERROR_USER_BUFFER: the reply is longer than the buffer (which holds its first bytes),
    or a block to write is too long."""


class RawReadProtocol(TarvekError):
    """ZT_ERROR_RAW_READ_PROTOCOL: a bulk reply was shorter than it declared."""


class NoBulkEndpoint(TarvekError):
    """ZT_ERROR_NO_BULK_ENDPOINT: the instrument has no bulk OUT endpoint."""


class NotAcknowledged(TarvekError):
    """ZT_ERROR_NOT_ACKNOWLEDGED: the instrument did not acknowledge the transaction."""


class QueueOverflow(TarvekError):
    """ZT_ERROR_QUEUE_OVERFLOW: the event queue is full; further events were dropped."""


class QueueEmpty(TarvekError):
    """ZT_ERROR_QUEUE_EMPTY: no event is queued."""


class AttributeNotSupported(TarvekError):
    """ZT_ERROR_ATTRIBUTE_NOT_SUPPORTED: the attribute id is not defined."""


class AttributeReadOnly(TarvekError):
    """ZT_ERROR_ATTRIBUTE_READ_ONLY: the attribute cannot be set."""


class InvalidExpression(TarvekError):
    """ZT_ERROR_INVALID_EXPRESSION: the search expression is malformed."""


class AllocationError(TarvekError):
    """ZT_ERROR_ALLOCATION: all 256 sessions of the process are open."""


class ParameterError(TarvekError):
    """ZT_ERROR_PARAMETER1 to ZT_ERROR_PARAMETER8: a parameter is out of range."""


ERROR_CLASSES: Dict[Status, Type[TarvekError]] = {
    Status.ERROR_SYSTEM_ERROR: TarvekSystemError,
    Status.ERROR_INVALID_OBJECT: InvalidObject,
    Status.ERROR_INVALID_RESOURCE: InvalidResource,
    Status.ERROR_RESOURCE_NOT_FOUND: ResourceNotFound,
    Status.ERROR_DEVICE_DISCONNECTED: DeviceDisconnected,
    Status.ERROR_TIMEOUT: Timeout,
    Status.ERROR_USER_BUFFER: UserBufferTooSmall,
    Status.ERROR_RAW_READ_PROTOCOL: RawReadProtocol,
    Status.ERROR_NO_BULK_ENDPOINT: NoBulkEndpoint,
    Status.ERROR_NOT_ACKNOWLEDGED: NotAcknowledged,
    Status.ERROR_QUEUE_OVERFLOW: QueueOverflow,
    Status.ERROR_QUEUE_EMPTY: QueueEmpty,
    Status.ERROR_ATTRIBUTE_NOT_SUPPORTED: AttributeNotSupported,
    Status.ERROR_ATTRIBUTE_READ_ONLY: AttributeReadOnly,
    Status.ERROR_INVALID_EXPRESSION: InvalidExpression,
    Status.ERROR_ALLOCATION: AllocationError,
    Status.ERROR_PARAMETER1: ParameterError,
    Status.ERROR_PARAMETER2: ParameterError,
    Status.ERROR_PARAMETER3: ParameterError,
    Status.ERROR_PARAMETER4: ParameterError,
    Status.ERROR_PARAMETER5: ParameterError,
    Status.ERROR_PARAMETER6: ParameterError,
    Status.ERROR_PARAMETER7: ParameterError,
    Status.ERROR_PARAMETER8: ParameterError,
}


def error_for(status: int, operation: str = "") -> TarvekError:
    """The exception for a negative status: the class of ERROR_CLASSES, else TarvekError."""
    return ERROR_CLASSES.get(as_status(status), TarvekError)(status, operation)


def status_result(result: int, describe: Callable[[], str]) -> Status:
    """The Status of a call that returns success or a warning.

    Returns the Status (the library returns only the header's warnings). Raises the
    exception of error_for for an error; ``describe()`` makes its operation text only then.
    """
    if result < 0:
        raise error_for(result, describe())
    return cast(Status, as_status(result))


def check(result: int, operation: str = "") -> int:
    """Passes a non-negative result (success, a warning, a count) through.

    Returns the result. Raises the exception of error_for for a negative one.
    """
    if result < 0:
        raise error_for(result, operation)
    return result


class TarvekWarning(UserWarning):
    """A warning status that a call could not return, such as ZT_WARN_EVENTS_DISABLED.

    Attributes as TarvekError: ``status``, ``name`` and ``text``.
    """

    def __init__(self, status: int, operation: str = "") -> None:
        self.status = as_status(status)
        self.name = status_name(status)
        self.text = error_text(status)
        self.operation = operation
        super().__init__(f"{operation}: {self.text} [{self.name}]" if operation else self.text)
