"""Pointers into the caller's bytes-like objects, without copying where the object allows, and
reply buffers of the library.

Calls of the library are the hot path of every measurement loop: array types are made once
per size, and ctypes arrays pass as pointers without a byref() of their own.
"""

import ctypes
from typing import Any, Dict, Optional, Tuple, Type

__all__ = ["INT32_MAX", "char_array", "readable", "writable"]

INT32_MAX = 0x7FFFFFFF

# What ctypes passes as a `void*`: bytes, a ctypes array over the caller's memory, or NULL.
Pointer = Any

_char_arrays: Dict[int, Type[ctypes.Array]] = {}


def char_array(size: int) -> Type[ctypes.Array]:
    """The ctypes type of ``size`` bytes (``ctypes.c_char * size``, made once per size)."""
    array_type = _char_arrays.get(size)
    if array_type is None:
        array_type = _char_arrays[size] = ctypes.c_char * size
    return array_type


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
    if type(data) is bytes:
        return data, len(data)
    view = memoryview(data)
    size = view.nbytes
    if size == 0:
        return None, 0
    if view.readonly or not view.c_contiguous:
        return view.tobytes(), size
    return char_array(size).from_buffer(_flat(view)), size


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
    return char_array(size).from_buffer(_flat(view)), size
