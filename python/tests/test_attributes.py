"""Session attributes by id and as typed properties.

Catches: attributes read in the wrong width or sign, flags shown with the wrong truth,
read-only attributes that seem to be set, ids outside the table that do not raise.
"""

import pytest
from conftest import check_rows

DEFAULTS = [
    ("user_data", 0),
    ("resource_name", "USB::0x5C1B::0x31::4712"),
    ("timeout_ms", 10000),
    ("vendor_id", 0x5C1B),
    ("product_id", 0x31),
    ("library_revision", "Rev 5.0.1, 01/2011"),
    ("model_name", "Demo Generator DG-31"),
    ("wait_for_completion", 1),
    ("completion_event_id", 0x67FF),
    ("bulk_in_endpoint", 0x81),
    ("snooze_timer_ms", 1),
    ("events_enabled", True),
    ("check_acknowledge", False),
    ("read_mode", 0),
    ("gather", False),
    ("skip_completion_wait", False),
]


def test_properties_have_their_defaults_and_types(tarvek):
    with tarvek.open("Generator") as generator:
        for name, expected in DEFAULTS:
            value = getattr(generator, name)
            assert (value, type(value)) == (expected, type(expected)), name


ROUND_TRIPS = [
    ("user_data", -123456, "USER_DATA", -123456),
    ("timeout_ms", 0xFFFFFFFF, "TIMEOUT", 0xFFFFFFFF),
    ("wait_for_completion", 2, "WAIT_FOR_COMPLETION", 2),
    ("completion_event_id", 0x1234, "COMPLETION_EVENT_ID", 0x1234),
    ("bulk_in_endpoint", 0x83, "BULK_IN_ENDPOINT", 1),
    ("events_enabled", False, "EVENT_HANDLING", 0),
    ("check_acknowledge", True, "CHECK_ACKNOWLEDGE", 1),
    ("gather", True, "READ_MODE", 1),
    ("skip_completion_wait", True, "SKIP_COMPLETION_WAIT", 1),
]


def test_property_writes_the_attribute(tarvek):
    def round_trip(name, value, attribute, raw):
        with tarvek.open("Generator") as generator:
            setattr(generator, name, value)
            assert getattr(generator, name) == value
            assert generator.get_attribute(tarvek.Attribute[attribute]) == raw

    check_rows([(row[0],) + row for row in ROUND_TRIPS], round_trip)


def test_sixteen_bit_attributes_keep_the_low_bits(tarvek):
    with tarvek.open("Generator") as generator:
        generator.set_attribute(tarvek.Attribute.COMPLETION_EVENT_ID, 0x12345)
        assert generator.completion_event_id == 0x2345


def test_check_acknowledge_is_on_only_at_one(tarvek):
    with tarvek.open("Generator") as generator:
        generator.set_attribute(tarvek.Attribute.CHECK_ACKNOWLEDGE, 2)
        assert generator.check_acknowledge is False


def test_read_only_attributes_raise(tarvek):
    with tarvek.open("Generator") as generator:
        def refused(attribute):
            with pytest.raises(tarvek.AttributeReadOnly):
                generator.set_attribute(attribute, 1)

        check_rows([(f"attribute {id}", id) for id in (2, 4, 5, 6, 7, 11)], refused)


def test_undefined_attributes_raise(tarvek):
    with tarvek.open("Generator") as generator:
        def unsupported(attribute):
            with pytest.raises(tarvek.AttributeNotSupported):
                generator.get_attribute(attribute)
            with pytest.raises(tarvek.AttributeNotSupported):
                generator.set_attribute(attribute, 1)

        check_rows([(f"attribute {id}", id) for id in (0, 15, 100, 102, -1)], unsupported)


def test_read_only_properties_cannot_be_assigned(tarvek):
    with tarvek.open("Generator") as generator:
        with pytest.raises(AttributeError):
            generator.model_name = "x"


def test_values_beyond_32_bits_are_refused(tarvek):
    with tarvek.open("Generator") as generator:
        with pytest.raises(OverflowError):
            generator.timeout_ms = 1 << 32
        with pytest.raises(OverflowError):
            generator.user_data = -(1 << 31) - 1
        assert generator.timeout_ms == 10000
