"""Library calls that wait without a time-out, cut into slices that let Ctrl-C through.

Without a time-out the library would wait in one call for good, and Python runs its signal
handlers only between calls, so Ctrl-C would not stop it. Such a call runs in slices of
WAIT_SLICE_MS instead, each a call of its own that comes back with a time-out while nothing
arrived.
"""

from typing import Callable, Protocol, TypeVar

__all__ = ["NO_TIMEOUT_MS", "WAIT_SLICE_MS", "wait_in_slices"]

# ZT_ATTR_TIMEOUT value that sets no limit.
NO_TIMEOUT_MS = 0xFFFFFFFF
# How long one library call of a wait without time-out lasts before Python looks at Ctrl-C.
WAIT_SLICE_MS = 200

Result = TypeVar("Result")


class _HasTimeout(Protocol):
    """What wait_in_slices needs of a session."""

    timeout_ms: int


def wait_in_slices(session: _HasTimeout, call: Callable[[], Result],
                   nothing_yet: Callable[[Result], bool]) -> Result:
    """Runs ``call``, a library call on ``session`` that waits up to its timeout_ms.

    A session without a time-out is given WAIT_SLICE_MS while ``call`` is repeated for as long
    as ``nothing_yet`` says that its result is a slice that ended with nothing delivered; the
    session gets its own time-out back, also when Ctrl-C ends the wait. Returns the first
    other result.
    """
    if session.timeout_ms != NO_TIMEOUT_MS:
        return call()
    session.timeout_ms = WAIT_SLICE_MS
    try:
        while True:
            result = call()
            if not nothing_yet(result):
                return result
    finally:
        session.timeout_ms = NO_TIMEOUT_MS

