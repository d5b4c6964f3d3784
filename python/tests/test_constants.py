"""Status codes, attribute ids, texts and the exception for each error status.

Catches: enumerations that drift from the C header, a status mapped to the wrong exception
class, exceptions that lose their code or text, a Timeout that `except TimeoutError` misses.
"""

import pickle
import re

import pytest
from conftest import HEADER, SOURCE, check_rows

STATUS_DEFINE = re.compile(r"^#define\s+ZT_(\w+)\s+ZT_STATUS_CODE\((0x[0-9A-Fa-f]+)u?\)", re.M)
ATTRIBUTE_DEFINE = re.compile(r"^#define\s+ZT_ATTR_(\w+)\s+(\d+)", re.M)


def _signed(code: int) -> int:
    return code - (1 << 32) if code & 0x80000000 else code


def test_status_enum_equals_the_headers_defines(tarvek):
    header = {name: _signed(int(code, 16)) for name, code in STATUS_DEFINE.findall(HEADER.read_text())}
    assert len(header) >= 30, "the header's status defines were not found"
    assert {member.name: member.value for member in tarvek.Status} == header


def test_attribute_enum_equals_the_headers_defines(tarvek):
    header = {name: int(value) for name, value in ATTRIBUTE_DEFINE.findall(HEADER.read_text())}
    assert len(header) == 15, "the header's attribute defines were not found"
    assert {member.name: member.value for member in tarvek.Attribute} == header


FIGURES = SOURCE / "tools" / "common" / "library_figures.h"
FIGURE_DEFINE = re.compile(r"^inline constexpr \w+ (k\w+) = (-?(?:0x[0-9A-Fa-f]+|\d+));", re.M)


def test_limits_equal_the_programs_shared_figures(tarvek):
    """The command line, the monitor and the Tango server take their figures from one file."""
    from tarvek._events import _NO_EVENT
    figures = {name: int(value, 0) for name, value in FIGURE_DEFINE.findall(FIGURES.read_text())}
    assert {"kLargestReply", "kNoEvent"} <= figures.keys(), f"no figures found in {FIGURES}"
    assert tarvek.MAX_READ_SIZE == figures["kLargestReply"]
    assert _NO_EVENT == figures["kNoEvent"]


def test_every_status_has_its_own_text_and_c_name(tarvek):
    for status in tarvek.Status:
        text = tarvek.error_text(status)
        assert text and not text.startswith("Unknown Error"), status.c_name
    assert tarvek.Status.ERROR_TIMEOUT.c_name == "ZT_ERROR_TIMEOUT"
    assert tarvek.error_text(0) == "Operation completed successfully."
    assert tarvek.error_text(7) == "Unknown Error 0x7"


# status name, exception class, the built-in class that also catches it
MAPPING = [
    ("ERROR_SYSTEM_ERROR", "TarvekSystemError", None),
    ("ERROR_INVALID_OBJECT", "InvalidObject", None),
    ("ERROR_INVALID_RESOURCE", "InvalidResource", None),
    ("ERROR_RESOURCE_NOT_FOUND", "ResourceNotFound", None),
    ("ERROR_DEVICE_DISCONNECTED", "DeviceDisconnected", ConnectionError),
    ("ERROR_TIMEOUT", "Timeout", TimeoutError),
    ("ERROR_USER_BUFFER", "UserBufferTooSmall", None),
    ("ERROR_RAW_READ_PROTOCOL", "RawReadProtocol", None),
    ("ERROR_NO_BULK_ENDPOINT", "NoBulkEndpoint", None),
    ("ERROR_NOT_ACKNOWLEDGED", "NotAcknowledged", None),
    ("ERROR_QUEUE_OVERFLOW", "QueueOverflow", None),
    ("ERROR_QUEUE_EMPTY", "QueueEmpty", None),
    ("ERROR_ATTRIBUTE_NOT_SUPPORTED", "AttributeNotSupported", None),
    ("ERROR_ATTRIBUTE_READ_ONLY", "AttributeReadOnly", None),
    ("ERROR_INVALID_EXPRESSION", "InvalidExpression", None),
    ("ERROR_ALLOCATION", "AllocationError", None),
    ("ERROR_PARAMETER1", "ParameterError", None),
    ("ERROR_PARAMETER8", "ParameterError", None),
    ("ERROR_NULL_POINTER", "TarvekError", None),
    ("ERROR_INDEX_RANGE", "TarvekError", None),
    ("ERROR_NOT_INITIALIZED", "TarvekError", None),
]


def test_error_status_raises_its_class(tarvek):
    from tarvek.errors import check

    def raises_its_class(status_name, class_name, builtin):
        status = tarvek.Status[status_name]
        with pytest.raises(getattr(tarvek, class_name)) as raised:
            check(status, "the operation")
        error = raised.value
        assert type(error) is getattr(tarvek, class_name)
        assert isinstance(error, tarvek.TarvekError)
        if builtin is not None:
            assert isinstance(error, builtin)
        assert error.status is status
        assert error.name == "ZT_" + status_name
        assert error.text == tarvek.error_text(status)
        # Only the system error adds what else it may mean (an abandoned lock).
        hint = f"; {error.hint}" if status_name == "ERROR_SYSTEM_ERROR" else ""
        assert ("abandoned" in error.hint) if hint else error.hint == ""
        assert str(error) == f"the operation: {error.text} [ZT_{status_name}]{hint}"

    check_rows([(row[0],) + row for row in MAPPING], raises_its_class)


def test_unknown_negative_status_is_a_plain_error_with_its_code(tarvek):
    from tarvek.errors import error_for

    error = error_for(-5, "x")
    assert type(error) is tarvek.TarvekError
    assert error.status == -5 and error.name == "0xFFFFFFFB"
    assert error.text == "Unknown Error 0xFFFFFFFB"


def test_non_negative_results_pass_through(tarvek):
    from tarvek.errors import check

    assert check(0) == 0
    assert check(1234) == 1234
    assert check(tarvek.Status.WARN_EVENTS_DISABLED) == tarvek.Status.WARN_EVENTS_DISABLED


def test_errors_survive_pickling(tarvek):
    from tarvek.errors import error_for

    error = pickle.loads(pickle.dumps(error_for(tarvek.Status.ERROR_TIMEOUT, "read")))
    assert type(error) is tarvek.Timeout
    assert error.status is tarvek.Status.ERROR_TIMEOUT and error.operation == "read"
