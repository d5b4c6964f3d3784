"""Finds and loads libTarvek64 and declares the C prototypes of its 21 exports.

The library is looked for, in this order: the path in ``TARVEK64_LIBRARY``; the library that
``cmake --install`` put beside this package (recorded in ``_install_location``); the soname
``libTarvek64.so.5`` through the dynamic loader; the build folder of the checkout that holds
this package (``build/``, or ``$TARVEK_BUILD_DIR``).
"""

import ctypes
import os
from pathlib import Path
from typing import List, Optional, Tuple

__all__ = ["LIBRARY_ENV", "SONAME", "LibraryNotFound", "load"]

LIBRARY_ENV = "TARVEK64_LIBRARY"
SONAME = "libTarvek64.so.5"

_i32 = ctypes.c_int32
_p32 = ctypes.POINTER(ctypes.c_int32)
_ptr = ctypes.c_void_p
_text = ctypes.c_char_p

# name: (result type, argument types), as tarvek/Tarvek.h declares them.
_PROTOTYPES = {
    "ZtUpdateDeviceList": (_i32, []),
    "ZtGetDeviceCount": (ctypes.c_int, []),
    "ZtGetDeviceInfo": (_i32, [_i32, _p32, _p32, _p32, _p32]),
    "ZtFindRsrc": (_i32, [_text, _p32, _p32, _text]),
    "ZtFindNext": (_i32, [_i32, _text]),
    "ZtOpenDevice": (_i32, [_text, _p32]),
    "ZtCloseDevice": (_i32, [_i32]),
    "ZtSetRegister": (_i32, [_i32, _i32, _i32, _ptr, _i32]),
    "ZtGetRegister": (_i32, [_i32, _i32, _i32, _ptr, _i32]),
    "ZtSendCommand": (_i32, [_i32, _i32]),
    "ZtGetStatus": (_i32, [_i32]),
    "ZtGetDeviceCaps": (_i32, [_i32, _i32, _i32, _ptr, _i32]),
    "ZtReadData": (_i32, [_i32, _i32, _ptr, _i32]),
    "ZtWriteData": (_i32, [_i32, _i32, _ptr, _i32]),
    "ZtGetAttribute": (_i32, [_i32, _i32, _ptr]),
    "ZtSetAttribute": (_i32, [_i32, _i32, _i32]),
    "ZtGetErrorString": (_i32, [_i32, _text, _i32]),
    "ZtHandleEvent": (_i32, [_i32, _p32, _p32, _p32]),
    "ZtFlushEventQueue": (_i32, [_i32]),
    "ZtLibInit": (_i32, []),
    "ZtLibExit": (_i32, []),
}


class LibraryNotFound(ImportError):
    """No libTarvek64 could be loaded; the message says where the package looked."""


def _installed_candidate() -> Optional[Path]:
    """The library that ``cmake --install`` installed with this package, if it did."""
    try:
        from . import _install_location  # written by cmake --install only
    except ImportError:
        return None
    return (Path(__file__).resolve().parent / _install_location.LIBRARY).resolve()


def _checkout_candidate() -> Optional[Path]:
    """The library in the build folder of the checkout that holds this package, if any."""
    root = Path(__file__).resolve().parent.parent.parent
    if not (root / "include" / "tarvek" / "Tarvek.h").is_file():
        return None
    build = Path(os.environ.get("TARVEK_BUILD_DIR", str(root / "build")))
    return build / "lib" / SONAME


def _declare(library: ctypes.CDLL) -> ctypes.CDLL:
    """Gives every export its prototype; a missing export makes the library unusable."""
    for name, (result, arguments) in _PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


def _try(path: str) -> Tuple[Optional[ctypes.CDLL], str]:
    """Loads one candidate; returns the library, or None and the loader's reason."""
    try:
        return _declare(ctypes.CDLL(path)), ""
    except (OSError, AttributeError) as error:
        return None, str(error)


def load() -> Tuple[ctypes.CDLL, str]:
    """Loads the library and declares its exports.

    Returns the library and the path or name it was loaded from. Raises LibraryNotFound
    (an ImportError) listing every place tried and why each failed.
    """
    explicit = os.environ.get(LIBRARY_ENV)
    if explicit:
        library, reason = _try(explicit)
        if library is None:
            raise LibraryNotFound(
                f"cannot load the Tarvek64 library from {LIBRARY_ENV}={explicit}: {reason}"
            )
        return library, explicit
    tried: List[str] = []
    candidates = [
        ("installed beside the package", _installed_candidate()),
        ("soname through the dynamic loader", SONAME),
        ("build folder of the checkout", _checkout_candidate()),
    ]
    for place, candidate in candidates:
        if candidate is None:
            continue
        library, reason = _try(str(candidate))
        if library is not None:
            return library, str(candidate)
        tried.append(f"  {place}: {candidate}: {reason}")
    raise LibraryNotFound(
        "cannot load the Tarvek64 library; looked at:\n"
        + "\n".join(tried)
        + f"\nInstall it (cmake --install), or set {LIBRARY_ENV} to the path of {SONAME}."
    )
