"""Library calls that wait without a time-out, cut into slices that let Ctrl-C through.

Without a time-out the library would wait in one call for good, and Python runs its signal
handlers only between calls, so Ctrl-C would not stop it. Such a call runs in slices of
WAIT_SLICE_MS instead, each a call of its own that comes back with a time-out while nothing
arrived.

The slices run on a second library session of the same instrument, opened for the wait with
the waiting session's settings and a time-out of WAIT_SLICE_MS. The waiting session itself is
left alone: the time-out is a setting of the whole session, and other threads that use it
meanwhile must neither wait only WAIT_SLICE_MS nor have a time-out they set undone. Both
sessions share the instrument's event queue and its replies, so the wait receives what it
would have received on the waiting session.
"""

import ctypes
from typing import Callable, Protocol, TypeVar

from ._handles import close_handle
from ._runtime import LIBRARY
from .constants import Attribute
from .errors import error_for

__all__ = ["NO_TIMEOUT_MS", "WAIT_SLICE_MS", "wait_in_slices"]

# ZT_ATTR_TIMEOUT value that sets no limit.
NO_TIMEOUT_MS = 0xFFFFFFFF
# How long one library call of a wait without time-out lasts before Python looks at Ctrl-C.
WAIT_SLICE_MS = 200

# The settings of the waiting session that decide what a read or a poll does. The time-out is
# the slices' own; the user data and the read-only attributes do not matter to a transfer.
_TRANSFER_SETTINGS = (
    Attribute.WAIT_FOR_COMPLETION,
    Attribute.COMPLETION_EVENT_ID,
    Attribute.BULK_IN_ENDPOINT,
    Attribute.EVENT_HANDLING,
    Attribute.CHECK_ACKNOWLEDGE,
    Attribute.READ_MODE,
    Attribute.SKIP_COMPLETION_WAIT,
)

Result = TypeVar("Result")


class _Waiting(Protocol):
    """What wait_in_slices needs of a session."""

    _handle: int
    timeout_ms: int

    def _describe(self, action: str) -> str: ...


def _open_slice_session(session: _Waiting) -> int:
    """A second session on ``session``'s instrument with its transfer settings and a time-out
    of WAIT_SLICE_MS. Raises as the library's calls do."""

    def check(status: int) -> None:
        if status < 0:
            raise error_for(status, session._describe("a wait without time-out"))

    name = ctypes.create_string_buffer(256)
    check(LIBRARY.ZtGetAttribute(session._handle, Attribute.RESOURCE_NAME, name))
    handle = ctypes.c_int32(0)
    check(LIBRARY.ZtOpenDevice(name.value, ctypes.byref(handle)))
    try:
        value = (ctypes.c_int32 * 1)()
        for attribute in _TRANSFER_SETTINGS:
            check(LIBRARY.ZtGetAttribute(session._handle, attribute, value))
            # 16-bit settings are written into the low half of the 4 bytes.
            check(LIBRARY.ZtSetAttribute(handle.value, attribute, value[0] & 0xFFFF))
        check(LIBRARY.ZtSetAttribute(handle.value, Attribute.TIMEOUT, WAIT_SLICE_MS))
    except BaseException:
        close_handle(handle.value)
        raise
    return handle.value


def wait_in_slices(session: _Waiting, call: Callable[[int], Result],
                   nothing_yet: Callable[[Result], bool]) -> Result:
    """Runs ``call(handle)``, a library call that waits up to the session's timeout_ms.

    On a session with a time-out ``call`` gets the session's handle and runs once. On a
    session without one it gets the handle of a slice session (see above) and is repeated
    for as long as ``nothing_yet`` says that its result is a slice that ended with nothing
    delivered; the slice session is closed when the wait ends, also when Ctrl-C ends it.
    Returns the first other result.
    """
    if session.timeout_ms != NO_TIMEOUT_MS:
        return call(session._handle)
    handle = _open_slice_session(session)
    try:
        while True:
            result = call(handle)
            if not nothing_yet(result):
                return result
    finally:
        close_handle(handle)
