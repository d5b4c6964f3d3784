"""Pointers into the caller's bytes-like objects, without copying where the object allows."""

import ctypes
from typing import Any, Optional, Tuple

__all__ = ["INT32_MAX", "readable", "writable"]

INT32_MAX = 0x7FFFFFFF

# What ctypes passes as a `void*`: bytes, a ctypes array over the caller's memory, or NULL.
Pointer = Any


def _flat(view: memoryview) -> memoryview:
    """The same memory as one-dimensional bytes (numpy arrays and typed views included)."""
    if view.ndim == 1 and view.format in ("B", "b", "c"):
        return view
    return view.cast("B")


def readable(data: Any) -> Tuple[Pointer, int]:
    """A pointer to the bytes of any bytes-like object and their count.

    Bytes and writable contiguous buffers are passed in place; read-only views and
    non-contiguous ones are copied once. Raises TypeError for an object without the buffer
    protocol.
    """
    if isinstance(data, bytes):
        return data, len(data)
    view = memoryview(data)
    size = view.nbytes
    if size == 0:
        return None, 0
    if view.readonly or not view.c_contiguous:
        return view.tobytes(), size
    return (ctypes.c_char * size).from_buffer(_flat(view)), size


def writable(buffer: Any) -> Tuple[Optional[Pointer], int]:
    """A pointer into a writable, contiguous buffer and its size in bytes.

    The library writes straight into the caller's memory. Raises TypeError for a read-only
    buffer or an object without the buffer protocol, BufferError for a non-contiguous one.
    """
    view = memoryview(buffer)
    if view.readonly:
        raise TypeError(f"a writable buffer is needed, not a read-only {type(buffer).__name__}")
    if not view.c_contiguous:
        raise BufferError("the buffer must be contiguous")
    size = view.nbytes
    if size == 0:
        return None, 0
    return (ctypes.c_char * size).from_buffer(_flat(view)), size
