"""Status codes and session attribute ids of the library, as Python enumerations.

The values mirror the ``#define`` lines of ``tarvek/Tarvek.h``; the package's tests compare
the two, so that a change of the header fails them until this file follows.
"""

import enum

__all__ = ["Status", "Attribute"]


def _signed32(code: int) -> int:
    """The signed 32-bit value of a status code written as unsigned hexadecimal."""
    return code - (1 << 32) if code & 0x80000000 else code


class Status(enum.IntEnum):
    """A status code that the library returns (``ZT_`` + the member's name in the header).

    Negative values are errors, positive ones warnings; the C name is ``status.c_name``.
    """

    SUCCESS = 0x00000000
    ERROR_SYSTEM_ERROR = _signed32(0xBFFF0000)
    ERROR_NOT_INITIALIZED = _signed32(0xBFFF0001)
    ERROR_ALREADY_INITIALIZED = _signed32(0xBFFF0002)
    ERROR_ATTRIBUTE_NOT_SUPPORTED = _signed32(0xBFFF001D)
    ERROR_INVALID_OBJECT = _signed32(0xBFFF000E)
    ERROR_INVALID_RESOURCE = _signed32(0xBFFF0012)
    ERROR_RAW_READ_PROTOCOL = _signed32(0xBFFF0035)
    ERROR_ATTRIBUTE_READ_ONLY = _signed32(0xBFFF001F)
    ERROR_RESOURCE_NOT_FOUND = _signed32(0xBFFF0011)
    ERROR_TIMEOUT = _signed32(0xBFFF0015)
    ERROR_QUEUE_OVERFLOW = _signed32(0xBFFF002D)
    ERROR_QUEUE_EMPTY = _signed32(0xBFFF002E)
    ERROR_ALLOCATION = _signed32(0xBFFF003C)
    ERROR_NO_BULK_ENDPOINT = _signed32(0xBFFF002F)
    ERROR_USER_BUFFER = _signed32(0xBFFF0071)
    ERROR_DEVICE_DISCONNECTED = _signed32(0xBFFF003E)
    ERROR_EVENT_NOT_FOUND = _signed32(0xBFFF0004)
    ERROR_NOT_ACKNOWLEDGED = _signed32(0xBFFF000D)
    ERROR_PARAMETER1 = _signed32(0xBFFC0001)
    ERROR_PARAMETER2 = _signed32(0xBFFC0002)
    ERROR_PARAMETER3 = _signed32(0xBFFC0003)
    ERROR_PARAMETER4 = _signed32(0xBFFC0004)
    ERROR_PARAMETER5 = _signed32(0xBFFC0005)
    ERROR_PARAMETER6 = _signed32(0xBFFC0006)
    ERROR_PARAMETER7 = _signed32(0xBFFC0007)
    ERROR_PARAMETER8 = _signed32(0xBFFC0008)
    WARN_UNKNOWN_STATUS = 0x3FFF0085
    WARN_EVENTS_DISABLED = 0x3FFF0003
    WARN_RAW_READ_PROTOCOL = 0x3FFF0035
    ERROR_INVALID_EXPRESSION = _signed32(0xBFFF0010)
    ERROR_INDEX_RANGE = _signed32(0xBFFA0051)
    ERROR_NULL_POINTER = _signed32(0xBFFA0058)

    @property
    def c_name(self) -> str:
        """The name of the code in the C header, such as ``"ZT_ERROR_TIMEOUT"``."""
        return "ZT_" + self.name

    @property
    def is_error(self) -> bool:
        """Whether the code is an error (negative)."""
        return self.value < 0

    @property
    def is_warning(self) -> bool:
        """Whether the code is a warning (positive)."""
        return self.value > 0


class Attribute(enum.IntEnum):
    """A session attribute id (``ZT_ATTR_`` + the member's name in the header)."""

    USER_DATA = 1
    RESOURCE_NAME = 2
    TIMEOUT = 3
    VENDOR_ID = 4
    PRODUCT_ID = 5
    LIB_REVISION = 6
    MODEL_NAME = 7
    WAIT_FOR_COMPLETION = 8
    COMPLETION_EVENT_ID = 9
    BULK_IN_ENDPOINT = 10
    SNOOZE_TIMER = 11
    EVENT_HANDLING = 12
    CHECK_ACKNOWLEDGE = 13
    READ_MODE = 14
    SKIP_COMPLETION_WAIT = 101

    @property
    def c_name(self) -> str:
        """The name of the id in the C header, such as ``"ZT_ATTR_TIMEOUT"``."""
        return "ZT_ATTR_" + self.name
