"""Events of a session: the next one, all queued ones, following new ones, and flushing.

The library queues an instrument's events once per process, shared by all its sessions, and
fetches new ones only while a call polls. Events that next_event() passes over because they
have another id stay with the session, in their order, for its later calls.
"""

import collections
import ctypes
import math
import threading
import time
import warnings
from typing import Deque, Iterator, NamedTuple, Optional, Tuple

from ._runtime import LIBRARY
from ._sliced_wait import wait_in_slices
from .constants import Status
from .errors import Timeout, TarvekWarning, check, status_result

__all__ = ["Event", "EventAccess"]

# Written before each ZtHandleEvent: the library stores 0..65535 only when it delivers one
# (kNoEvent of tools/common/library_figures.h; tests/test_constants.py keeps them equal).
_NO_EVENT = -1
# Pause between polls while the queue is empty and the caller wants to wait for more.
DEFAULT_POLL_INTERVAL = 0.01


class Event(NamedTuple):
    """One instrument event: its id, its value (signed) and its qualifier."""

    id: int
    value: int
    qualifier: int

    def __repr__(self) -> str:
        return f"Event(id=0x{self.id:04X}, value={self.value}, qualifier=0x{self.qualifier:04X})"


class EventAccess:
    """The event methods of a Session."""

    _handle: int
    timeout_ms: int

    def __init__(self) -> None:
        self._passed_over: Deque[Event] = collections.deque()
        self._passed_over_lock = threading.Lock()

    def _describe(self, action: str) -> str:
        raise NotImplementedError

    def _take_passed_over(self, event_id: Optional[int]) -> Optional[Event]:
        """The oldest event kept by an earlier next_event() with a matching id, removed."""
        with self._passed_over_lock:
            for event in self._passed_over:
                if event_id is None or event.id == event_id:
                    self._passed_over.remove(event)
                    return event
        return None

    def _handle_event(self, operation: str,
                      deadline: Optional[float] = None) -> Tuple[Optional[Event], int]:
        """Polls once and takes the oldest queued event (ZtHandleEvent).

        On a session without a time-out the poll waits in slices that let Ctrl-C through,
        until an event comes or ``deadline`` (of time.monotonic(); None: none) has passed.
        Returns the event (None when none was queued) and the call's status. Raises for a
        failure that delivered nothing; warns when the poll lost or dropped events.
        """
        event_id = ctypes.c_int32(_NO_EVENT)
        value = ctypes.c_int32(0)
        qualifier = ctypes.c_int32(0)

        def poll(handle: int) -> int:
            return LIBRARY.ZtHandleEvent(
                handle, ctypes.byref(event_id), ctypes.byref(value), ctypes.byref(qualifier)
            )

        def nothing_yet(status: int) -> bool:
            # A slice that delivered an event ends the wait whatever its status says.
            return (status == Status.ERROR_TIMEOUT and event_id.value == _NO_EVENT
                    and (deadline is None or time.monotonic() < deadline))

        status = wait_in_slices(self, poll, nothing_yet)
        if event_id.value == _NO_EVENT:
            if status in (Status.ERROR_QUEUE_EMPTY, Status.WARN_EVENTS_DISABLED):
                return None, status
            check(status, operation)
            return None, status
        # An event came; a poll that timed out on a quiet pipe is the normal case then, but an
        # overflow or a malformed transfer means that events were lost.
        if status not in (Status.SUCCESS, Status.ERROR_TIMEOUT):
            warnings.warn(TarvekWarning(status, operation), stacklevel=3)
        return Event(event_id.value, value.value, qualifier.value), status

    def _next(self, operation: str,
              deadline: Optional[float]) -> Tuple[Optional[Event], bool]:
        """The next event for the session, and whether event polling is switched off."""
        event = self._take_passed_over(None)
        if event is not None:
            return event, False
        event, status = self._handle_event(operation, deadline)
        if status == Status.WARN_EVENTS_DISABLED:
            warnings.warn(TarvekWarning(status, operation), stacklevel=3)
            return None, True
        return event, False

    def next_event(
        self,
        id: Optional[int] = None,
        timeout: Optional[float] = None,
        poll_interval: float = DEFAULT_POLL_INTERVAL,
    ) -> Optional[Event]:
        """Waits for the next event, or the next one with event id ``id``.

        ``timeout`` in seconds (None: the session's timeout_ms, math.inf: no limit); one poll
        of a silent interrupt pipe may itself last timeout_ms, and on a session without a
        time-out polls in slices that let Ctrl-C through. Returns the Event; None, with a
        TarvekWarning, when event polling is switched off (events_enabled False). Raises
        Timeout when none came in time, DeviceDisconnected, InvalidObject.
        """
        operation = self._describe("next_event()" if id is None else f"next_event(id=0x{id:X})")
        wait = self.timeout_ms / 1000.0 if timeout is None else timeout
        deadline = time.monotonic() + wait
        kept = self._take_passed_over(id)
        if kept is not None:
            return kept
        while True:
            event, status = self._handle_event(operation, deadline)
            if status == Status.WARN_EVENTS_DISABLED:
                warnings.warn(TarvekWarning(status, operation), stacklevel=2)
                return None
            if event is not None:
                if id is None or event.id == id:
                    return event
                with self._passed_over_lock:
                    self._passed_over.append(event)
                continue
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise Timeout(Status.ERROR_TIMEOUT, operation)
            if not math.isinf(remaining):
                time.sleep(min(poll_interval, remaining))
            else:
                time.sleep(poll_interval)

    def events(
        self,
        timeout: Optional[float] = None,
        follow: bool = False,
        poll_interval: float = DEFAULT_POLL_INTERVAL,
    ) -> Iterator[Event]:
        """Iterates over the session's events, oldest first, removing each from the queue.

        Without ``follow`` the iteration ends when the queue is empty; with ``follow`` it
        waits for new events until ``timeout`` seconds have passed since it began (None: for
        ever). ``timeout`` also bounds a drain of an instrument that never stops reporting.
        Yields Event. Ends with a TarvekWarning when event polling is switched off. Raises
        DeviceDisconnected, InvalidObject.
        """
        operation = self._describe("events()")
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            event, disabled = self._next(operation, deadline)
            if disabled:
                return
            if event is not None:
                yield event
            elif not follow:
                return
            remaining = None if deadline is None else deadline - time.monotonic()
            if remaining is not None and remaining <= 0:
                return
            if event is None:
                time.sleep(poll_interval if remaining is None else min(poll_interval, remaining))

    def flush_events(self) -> Status:
        """Reads and discards every pending event (ZtFlushEventQueue) and those that
        next_event() kept.

        Returns Status.SUCCESS, or Status.WARN_EVENTS_DISABLED when polling is switched off
        (then nothing is discarded). Raises Timeout for an interrupt pipe that stays
        silent, DeviceDisconnected, InvalidObject, TarvekSystemError.
        """
        operation = self._describe("flush_events()")
        status = status_result(LIBRARY.ZtFlushEventQueue(self._handle), lambda: operation)
        if status == Status.SUCCESS:
            with self._passed_over_lock:
                self._passed_over.clear()
        return status
