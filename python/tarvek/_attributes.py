"""Session attributes: their widths in ZtGetAttribute, and the typed properties of a Session."""

import ctypes
from typing import Callable, Dict, Tuple, Union

from ._buffers import char_array
from ._runtime import LIBRARY
from .constants import Attribute
from .errors import error_for

__all__ = ["AttributeAccess", "READ_ONLY", "WRITABLE_PROPERTIES"]

_TEXT, _INT32, _UINT32, _UINT16 = "text", "int32", "uint32", "uint16"

# How ZtGetAttribute writes each attribute: a text with its zero, 4 bytes or 2 bytes.
_KINDS: Dict[int, str] = {
    Attribute.USER_DATA: _INT32,
    Attribute.RESOURCE_NAME: _TEXT,
    Attribute.TIMEOUT: _UINT32,
    Attribute.VENDOR_ID: _INT32,
    Attribute.PRODUCT_ID: _INT32,
    Attribute.LIB_REVISION: _TEXT,
    Attribute.MODEL_NAME: _TEXT,
    Attribute.WAIT_FOR_COMPLETION: _UINT16,
    Attribute.COMPLETION_EVENT_ID: _UINT16,
    Attribute.BULK_IN_ENDPOINT: _UINT16,
    Attribute.SNOOZE_TIMER: _INT32,
    Attribute.EVENT_HANDLING: _UINT16,
    Attribute.CHECK_ACKNOWLEDGE: _UINT16,
    Attribute.READ_MODE: _UINT16,
    Attribute.SKIP_COMPLETION_WAIT: _UINT16,
}

READ_ONLY = frozenset(
    {
        Attribute.RESOURCE_NAME,
        Attribute.VENDOR_ID,
        Attribute.PRODUCT_ID,
        Attribute.LIB_REVISION,
        Attribute.MODEL_NAME,
        Attribute.SNOOZE_TIMER,
    }
)

# Callers provide 256 bytes for a text attribute.
_TEXT_SIZE = 256
_ENDPOINT_0x81, _ENDPOINT_0x83 = 0x81, 0x83

AttributeValue = Union[int, str]


def _to_int32(value: int) -> int:
    """The 32-bit pattern of a value from -2**31 to 2**32 - 1, as ZtSetAttribute takes it."""
    value = int(value)
    if not -(1 << 31) <= value < (1 << 32):
        raise OverflowError(f"attribute value {value} does not fit 32 bits")
    return value - (1 << 32) if value >= (1 << 31) else value


# Room for a number attribute: 4 bytes, so that a 16-bit one lands safely either way.
_Number = ctypes.c_uint32 * 1


def _read_text(handle: int, attribute: int) -> Tuple[int, Union[str, int]]:
    """ZtGetAttribute into 256 bytes: the status and the text (or, for an id the package does
    not know, the first 4 bytes as a signed number)."""
    text = char_array(_TEXT_SIZE)()
    status = LIBRARY.ZtGetAttribute(handle, attribute, text)
    if attribute in _KINDS:
        return status, text.value.decode("latin-1")
    return status, int.from_bytes(text.raw[:4], "little", signed=True)


def _label(attribute: int) -> str:
    """The header's name of an attribute id, or its number for an id the package does not know."""
    try:
        return Attribute(attribute).c_name
    except ValueError:
        return str(int(attribute))


def _attribute_property(attribute: Attribute, doc: str, read_only: bool = False) -> property:
    """A property of a number or text attribute, in the width the library gives it."""

    def getter(self: "AttributeAccess") -> AttributeValue:
        return self.get_attribute(attribute)

    def setter(self: "AttributeAccess", value: int) -> None:
        self.set_attribute(attribute, value)

    return property(getter, None if read_only else setter, doc=doc)


def _flag_property(attribute: Attribute, doc: str, on: Callable[[int], bool]) -> property:
    """A property that shows a 16-bit switch as a bool; True stores 1, False 0."""

    def getter(self: "AttributeAccess") -> bool:
        value = self.get_attribute(attribute)
        assert isinstance(value, int)
        return on(value)

    def setter(self: "AttributeAccess", value: bool) -> None:
        self.set_attribute(attribute, 1 if value else 0)

    return property(getter, setter, doc=doc)


class AttributeAccess:
    """The attributes of a session: get_attribute/set_attribute by id, and typed properties.

    Every property reads or writes the library's value at the moment of access; reads raise
    DeviceDisconnected while the instrument is gone, like every other call of the session.
    """

    _handle: int

    def _describe(self, action: str) -> str:
        raise NotImplementedError

    def get_attribute(self, attribute: int) -> AttributeValue:
        """Reads attribute ``attribute`` (an Attribute or its number).

        Returns a str for a text attribute, an int for a number (16-bit ones 0..65535,
        ZT_ATTR_TIMEOUT unsigned, the others signed). Raises AttributeNotSupported for an
        undefined id, DeviceDisconnected, InvalidObject for a closed session.
        """
        kind = _KINDS.get(attribute, _TEXT)
        value: AttributeValue
        if kind is _TEXT:
            status, value = _read_text(self._handle, attribute)
        else:
            number = _Number()
            status = LIBRARY.ZtGetAttribute(self._handle, attribute, number)
            value = number[0]
            if kind is _UINT16:
                value &= 0xFFFF
            elif kind is _INT32 and value >= 0x80000000:
                value -= 0x100000000
        if status < 0:
            raise error_for(status, self._describe(f"get_attribute({_label(attribute)})"))
        return value

    def set_attribute(self, attribute: int, value: int) -> None:
        """Sets attribute ``attribute`` to ``value`` (16-bit attributes keep the low 16 bits).

        Raises AttributeReadOnly, AttributeNotSupported, DeviceDisconnected, InvalidObject for
        a closed session, OverflowError for a value outside -2**31..2**32-1.
        """
        status = LIBRARY.ZtSetAttribute(self._handle, attribute, _to_int32(value))
        if status < 0:
            action = f"set_attribute({_label(attribute)}, {value!r})"
            raise error_for(status, self._describe(action))

    user_data = _attribute_property(
        Attribute.USER_DATA, "A 32-bit signed value kept for the caller."
    )
    resource_name = _attribute_property(
        Attribute.RESOURCE_NAME,
        'The canonical resource string, "USB::0x%X::0x%X::%d" (also when opened by a name).',
        read_only=True,
    )
    timeout_ms = _attribute_property(
        Attribute.TIMEOUT,
        "Time-out of transfers and waits in milliseconds (default 10000; 0xFFFFFFFF: none).",
    )
    vendor_id = _attribute_property(Attribute.VENDOR_ID, "USB vendor id.", read_only=True)
    product_id = _attribute_property(Attribute.PRODUCT_ID, "USB product id.", read_only=True)
    library_revision = _attribute_property(
        Attribute.LIB_REVISION, "Revision text of the library.", read_only=True
    )
    model_name = _attribute_property(
        Attribute.MODEL_NAME, "The instrument's product string, read from it.", read_only=True
    )
    wait_for_completion = _attribute_property(
        Attribute.WAIT_FOR_COMPLETION,
        "Completion wait: 1 awaits and judges the completion event (default), 0 polls once, "
        "other values await it without judging.",
    )
    completion_event_id = _attribute_property(
        Attribute.COMPLETION_EVENT_ID, "Event id of the completion event (default 0x67FF)."
    )
    snooze_timer_ms = _attribute_property(
        Attribute.SNOOZE_TIMER,
        'The library\'s pause base in milliseconds, the "SnoozeTimer" setting.',
        read_only=True,
    )
    read_mode = _attribute_property(
        Attribute.READ_MODE, "Bulk read mode: 1 gathers a reply from several packets."
    )
    events_enabled = _flag_property(
        Attribute.EVENT_HANDLING, "Whether the interrupt pipe is polled (default True).", bool
    )
    check_acknowledge = _flag_property(
        Attribute.CHECK_ACKNOWLEDGE,
        "Whether a completion event must carry acknowledge value 1 (default False).",
        lambda value: value == 1,
    )
    gather = _flag_property(
        Attribute.READ_MODE, "Whether bulk reads gather a reply from several packets.",
        lambda value: value == 1,
    )
    skip_completion_wait = _flag_property(
        Attribute.SKIP_COMPLETION_WAIT,
        "Whether register transactions skip the completion wait (default False).",
        bool,
    )

    @property
    def bulk_in_endpoint(self) -> int:
        """The bulk IN endpoint that reads use: 0x81 (default) or 0x83."""
        return _ENDPOINT_0x83 if self.get_attribute(Attribute.BULK_IN_ENDPOINT) else _ENDPOINT_0x81

    @bulk_in_endpoint.setter
    def bulk_in_endpoint(self, endpoint: int) -> None:
        if endpoint not in (_ENDPOINT_0x81, _ENDPOINT_0x83):
            raise ValueError(f"bulk IN endpoint must be 0x81 or 0x83, not {endpoint:#x}")
        self.set_attribute(Attribute.BULK_IN_ENDPOINT, 0 if endpoint == _ENDPOINT_0x81 else 1)


# Keyword arguments of tarvek.open(): every property that can be set.
WRITABLE_PROPERTIES = frozenset(
    name
    for name, value in vars(AttributeAccess).items()
    if isinstance(value, property) and value.fset is not None
)
