"""Closing session handles, also while their instrument is gone.

The library refuses to close a session while its instrument is away; such handles are kept
and closed at the next open() or update() after the instrument has come back.
"""

import threading
from typing import Set

from ._runtime import LIBRARY
from .constants import Status

__all__ = ["close_handle", "close_deferred"]

_deferred: Set[int] = set()
_deferred_lock = threading.Lock()


def close_handle(handle: int) -> int:
    """Closes a handle; one whose instrument is gone is kept to be closed later."""
    status = LIBRARY.ZtCloseDevice(handle)
    if status == Status.ERROR_DEVICE_DISCONNECTED:
        with _deferred_lock:
            _deferred.add(handle)
    return status


def close_deferred() -> None:
    """Closes the handles of collected or closed sessions whose instrument was gone then.

    A handle still refused (its instrument is away) stays for the next try. Raises nothing.
    """
    with _deferred_lock:
        handles = list(_deferred)
    for handle in handles:
        status = LIBRARY.ZtCloseDevice(handle)
        if status != Status.ERROR_DEVICE_DISCONNECTED:
            with _deferred_lock:
                _deferred.discard(handle)
