"""A session on one instrument: registers, commands, bulk data, and the end of the session.

Sessions close when their ``with`` block ends, on close(), or when they are collected. The
library refuses to close a session while its instrument is gone; such handles are closed
later, at the next open() or update() after the instrument has come back.
"""

import ctypes
import math
import struct
import threading
import weakref
from typing import Any, Dict, Optional, Tuple, Union

from ._attributes import WRITABLE_PROPERTIES, AttributeAccess
from ._buffers import INT32_MAX, char_array, readable, writable
from ._handles import close_deferred, close_handle
from ._events import EventAccess
from ._runtime import LIBRARY
from ._sliced_wait import NO_TIMEOUT_MS, wait_in_slices
from .constants import Attribute, Status
from .errors import check, error_for, status_result

__all__ = ["DEFAULT_REGISTER_SIZE", "MAX_READ_SIZE", "Session", "open", "close_deferred"]

# Room for a register or capability read when the caller names no size.
DEFAULT_REGISTER_SIZE = 256
# The longest reply that ZtReadData can deliver (kLargestReply of tools/common/library_figures.h;
# tests/test_constants.py keeps them equal).
MAX_READ_SIZE = 65535

Value = Union[bytes, int, float, Tuple[Any, ...]]

def _timeout_ms(seconds: float) -> int:
    """ZT_ATTR_TIMEOUT for a time-out in seconds; math.inf sets none."""
    if math.isinf(seconds) and seconds > 0:
        return NO_TIMEOUT_MS
    milliseconds = round(seconds * 1000)
    if not 0 <= milliseconds < NO_TIMEOUT_MS:
        raise ValueError(f"time-out {seconds!r} s is out of range")
    return milliseconds


_layouts: Dict[str, struct.Struct] = {}


def _layout(fmt: str) -> struct.Struct:
    """The compiled struct format (compiled once per format)."""
    layout = _layouts.get(fmt)
    if layout is None:
        layout = _layouts[fmt] = struct.Struct(fmt)
    return layout


def _register_bytes(data: Any, fmt: Optional[str]) -> Any:
    """The bytes of a register value: packed by ``fmt``, an int as 4 bytes little-endian,
    or any bytes-like object as it is."""
    if fmt is not None:
        return struct.pack(fmt, *data) if isinstance(data, tuple) else struct.pack(fmt, data)
    if isinstance(data, int):
        if not -(1 << 31) <= data < (1 << 32):
            raise OverflowError(f"{data} does not fit 4 bytes; give a struct format")
        return data.to_bytes(4, "little", signed=data < 0)
    return data


class Session(AttributeAccess, EventAccess):
    """An open session on one instrument; made by tarvek.open().

    A context manager: the session closes at the end of the ``with`` block. May be shared by
    threads; each call runs in the library without holding Python's GIL.
    """

    def __init__(self, handle: int, opened_as: str) -> None:
        EventAccess.__init__(self)
        self._handle = handle
        self._opened_as = opened_as
        self._close_lock = threading.Lock()
        self._finalizer = weakref.finalize(self, close_handle, handle)

    @property
    def handle(self) -> int:
        """The library's session handle; 0 once the session is closed."""
        return self._handle

    @property
    def closed(self) -> bool:
        """Whether close() has run."""
        return self._handle == 0

    def _describe(self, action: str) -> str:
        return f"{action} on {self._opened_as}"

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"handle 0x{self._handle & 0xFFFFFFFF:X}"
        return f"<tarvek.Session {self._opened_as!r} {state}>"

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def close(self) -> None:
        """Ends the session; later calls on it raise InvalidObject. Closing twice is harmless.

        While the instrument is gone the library keeps the session open; it is then closed
        at the first open() or update() after the instrument is back. Raises InvalidObject
        when the library does not know the handle.
        """
        with self._close_lock:
            handle, self._handle = self._handle, 0
            if handle == 0:
                return
            self._finalizer.detach()
        status = close_handle(handle)
        if status != Status.ERROR_DEVICE_DISCONNECTED:
            check(status, self._describe("close()"))

    # ---- registers and commands ------------------------------------------------------------

    def _read_small(self, function: Any, name: str, number: int, size: Optional[int],
                    channel: int, fmt: Optional[str]) -> Value:
        """ZtGetRegister or ZtGetDeviceCaps into a buffer of ``size`` bytes."""
        layout = None if fmt is None else _layout(fmt)
        if size is None:
            size = DEFAULT_REGISTER_SIZE if layout is None else layout.size
        elif not 0 <= size <= INT32_MAX:
            raise ValueError(f"size {size} is out of range")
        reply = char_array(size)()
        count = function(self._handle, number, channel, reply, size)
        if count < 0:
            raise error_for(count, self._describe(f"{name}(0x{number:X}, channel={channel})"))
        if layout is None:
            return reply[:count]
        if count < layout.size:
            raise ValueError(f"{self._describe(f'{name}(0x{number:X}, channel={channel})')}: "
                             f"{count} byte(s) received, format {fmt!r} needs {layout.size}")
        values = layout.unpack_from(reply)
        return values[0] if len(values) == 1 else values

    def read_register(self, register_id: int, size: Optional[int] = None, channel: int = 0,
                      fmt: Optional[str] = None) -> Value:
        """Reads register ``register_id`` of ``channel`` (ZtGetRegister).

        ``size``: the most bytes to read (default: the size of ``fmt``, else 256). Returns
        the bytes received, or with a struct format ``fmt`` (such as "<H") its value (a
        tuple for several). Raises ValueError when the reply is shorter than ``fmt``,
        Timeout, DeviceDisconnected, TarvekSystemError (a register the instrument does not
        have), NotAcknowledged, InvalidObject.
        """
        return self._read_small(LIBRARY.ZtGetRegister, "read_register", register_id, size,
                                channel, fmt)

    def caps(self, caps_id: int, size: Optional[int] = None, channel: int = 0,
             fmt: Optional[str] = None) -> Value:
        """Reads capability ``caps_id`` (ZtGetDeviceCaps); it waits for the instrument as
        read_register does.

        Returns and raises as read_register.
        """
        return self._read_small(LIBRARY.ZtGetDeviceCaps, "caps", caps_id, size, channel, fmt)

    def write_register(self, register_id: int, data: Any, channel: int = 0,
                       fmt: Optional[str] = None) -> Status:
        """Writes register ``register_id`` of ``channel`` and awaits its completion
        (ZtSetRegister).

        ``data``: any bytes-like object; a value packed with struct format ``fmt``; or an
        int without ``fmt``, written as 4 bytes little-endian. Returns Status.SUCCESS, or
        Status.WARN_EVENTS_DISABLED when the completion could not be awaited. Raises
        Timeout, NotAcknowledged, DeviceDisconnected, TarvekSystemError, UserBufferTooSmall
        (more than 65535 bytes), InvalidObject.
        """
        pointer, size = readable(_register_bytes(data, fmt))
        result = LIBRARY.ZtSetRegister(self._handle, register_id, channel, pointer,
                                       size if size <= INT32_MAX else INT32_MAX)
        return status_result(result, lambda: self._describe(
            f"write_register(0x{register_id:X}, channel={channel})"))

    def command(self, command_id: int) -> Status:
        """Sends command ``command_id``, a register write without data (ZtSendCommand).

        Returns and raises as write_register.
        """
        result = LIBRARY.ZtSendCommand(self._handle, command_id)
        return status_result(result, lambda: self._describe(f"command(0x{command_id:X})"))

    def status(self) -> int:
        """Reads the instrument's 16-bit status word (ZtGetStatus).

        Returns 0..65535. Raises as read_register.
        """
        word = LIBRARY.ZtGetStatus(self._handle)
        if word < 0:
            raise error_for(word, self._describe("status()"))
        return word

    # ---- bulk data -----------------------------------------------------------------------

    def write(self, class_id: int, data: Any) -> Status:
        """Sends one block of class ``class_id`` to the bulk OUT endpoint (ZtWriteData).

        ``data``: any bytes-like object, at most 65531 bytes. Returns Status.SUCCESS.
        Raises UserBufferTooSmall for a longer block, NoBulkEndpoint, Timeout,
        DeviceDisconnected, TarvekSystemError, InvalidObject.
        """
        pointer, size = readable(data)
        result = LIBRARY.ZtWriteData(self._handle, class_id, pointer,
                                     size if size <= INT32_MAX else INT32_MAX)
        return status_result(
            result, lambda: self._describe(f"write(class 0x{class_id:X}, {size} bytes)"))

    def _read_data(self, class_id: int, pointer: Any, size: int) -> int:
        """ZtReadData; without a time-out in slices that let Ctrl-C through."""
        return wait_in_slices(
            self, lambda handle: LIBRARY.ZtReadData(handle, class_id, pointer, size),
            lambda count: count == Status.ERROR_TIMEOUT)

    def read(self, class_id: int, max_size: int = MAX_READ_SIZE) -> bytes:
        """Receives one reply of class ``class_id`` (0xFFFF: the next transfer whole, header
        included) from the bulk IN endpoint (ZtReadData).

        Returns its bytes. Raises UserBufferTooSmall when the reply is longer than
        ``max_size``, Timeout when none comes within timeout_ms, RawReadProtocol,
        DeviceDisconnected, TarvekSystemError, InvalidObject.
        """
        if not 0 <= max_size <= INT32_MAX:
            raise ValueError(f"max_size {max_size} is out of range")
        reply = char_array(max_size)()
        count = self._read_data(class_id, reply, max_size)
        if count < 0:
            raise error_for(count, self._describe(f"read(class 0x{class_id:X})"))
        return reply[:count]

    def read_into(self, class_id: int, buffer: Any) -> int:
        """Receives one reply of class ``class_id`` straight into ``buffer`` (ZtReadData), any
        writable contiguous buffer: bytearray, memoryview, array.array, a numpy array.

        Returns the number of bytes stored. Raises UserBufferTooSmall when the reply is
        longer than the buffer (which then holds its first bytes), TypeError for a read-only
        buffer, BufferError for a non-contiguous one, and as read().
        """
        if type(buffer) is bytearray and buffer:  # the common case, without a memoryview
            size = len(buffer)
            pointer = char_array(size).from_buffer(buffer)
        else:
            pointer, size = writable(buffer)
        count = self._read_data(class_id, pointer, size if size <= INT32_MAX else INT32_MAX)
        if count < 0:
            raise error_for(count, self._describe(f"read_into(class 0x{class_id:X}, {size} bytes)"))
        return count


def open(resource_or_name: Union[str, bytes], timeout: Optional[float] = None,
         **attributes: int) -> Session:
    """Opens a session on a listed instrument (ZtOpenDevice).

    ``resource_or_name``: a resource string ("USB::0x5C1B::0x21::4711", hexadecimal ids,
    decimal serial) or a logical name of the machine's store. ``timeout`` in seconds sets
    timeout_ms (math.inf: no limit); further keywords set writable properties, such as
    ``events_enabled=False`` or ``gather=True``. Returns the Session. Raises InvalidResource
    (unparsable or unknown name), ResourceNotFound (no such instrument listed),
    AllocationError (256 sessions open), TypeError for an unknown keyword, ValueError for a
    text holding NUL.
    """
    unknown = set(attributes) - WRITABLE_PROPERTIES
    if unknown:
        raise TypeError(f"open() got unknown attribute(s): {', '.join(sorted(unknown))}")
    milliseconds = None if timeout is None else _timeout_ms(timeout)
    close_deferred()
    if isinstance(resource_or_name, str):
        name, shown = resource_or_name.encode("utf-8"), resource_or_name
    else:
        name = bytes(resource_or_name)
        shown = name.decode("latin-1")
    if b"\0" in name:
        # The library reads the text up to its first NUL: the rest would be ignored silently.
        raise ValueError(f"open({shown!r}): a name or resource string cannot hold NUL")
    handle = ctypes.c_int32(0)
    status = LIBRARY.ZtOpenDevice(name, ctypes.byref(handle))
    if status < 0:
        raise error_for(status, f"open({shown!r})")
    session = Session(handle.value, shown)
    try:
        if milliseconds is not None:
            session.set_attribute(Attribute.TIMEOUT, milliseconds)
        for property_name, value in attributes.items():
            setattr(session, property_name, value)
    except BaseException:
        session.close()
        raise
    return session
