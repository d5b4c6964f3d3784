"""The instrument list, its update and resource search on the demo bus.

Catches: resource strings in a form that open() or resource_name would not give, carrier
numbers taken from the wrong field, a search that stops after the first match or raises for
"no match", malformed expressions that pass.
"""

import pytest
from conftest import check_rows

DEMO = [
    ("USB::0x5C1B::0x9::100", 0x9, 100, 100),
    ("USB::0x5C1B::0x21::4711", 0x21, 4711, 100),
    ("USB::0x5C1B::0x31::4712", 0x31, 4712, 100),
    ("USB::0x5C1B::0x41::5001", 0x41, 5001, 0),
]


def test_instruments_lists_the_demo_bus_in_order(tarvek):
    assert tarvek.instruments() == [
        tarvek.Instrument(resource, 0x5C1B, product, serial, carrier)
        for resource, product, serial, carrier in DEMO
    ]


def test_instrument_resource_is_the_sessions_resource_name(tarvek):
    for instrument in tarvek.instruments():
        with tarvek.open(instrument.resource) as session:
            assert session.resource_name == instrument.resource


def test_update_lists_a_plugged_instrument(tarvek, bus, wait_until):
    assert tarvek.update() is tarvek.Status.SUCCESS
    bus.edit(lambda text: text.replace("present: false", "present: true"))
    assert wait_until(lambda: tarvek.update() == 0 and len(tarvek.instruments()) == 5)
    assert tarvek.instruments()[-1].resource == "USB::0x5C1B::0x51::6000"


FIND = [
    ("everything", None, [row[0] for row in DEMO]),
    ("empty", "", [row[0] for row in DEMO]),
    ("star", "*", [row[0] for row in DEMO]),
    ("vendor prefix", "USB::0x5C1B::*", [row[0] for row in DEMO]),
    ("one product", "USB::0x5C1B::0x21::*", ["USB::0x5C1B::0x21::4711"]),
    ("model filter", "*{Demo Scope}", ["USB::0x5C1B::0x21::4711"]),
    ("model filter of two", "*{Demo G}", ["USB::0x5C1B::0x31::4712"]),
    ("carrier numbering", "*{VXIPNP}", ["USB::0x5C1B::0x9::100", "USB::0x5C1B::0x21::100",
                                         "USB::0x5C1B::0x31::100", "USB::0x5C1B::0x41::0"]),
    ("no match", "USB::0x1234::*", []),
    ("lower-case hex never matches", "USB::0x5c1b::*", []),
]


def test_find(tarvek):
    def finds(expression, expected):
        assert tarvek.find(expression) == expected

    check_rows(FIND, finds)


def test_find_refuses_a_malformed_expression(tarvek):
    def refuses(expression):
        with pytest.raises(tarvek.InvalidExpression) as raised:
            tarvek.find(expression)
        assert raised.value.status is tarvek.Status.ERROR_INVALID_EXPRESSION
        assert repr(expression) in str(raised.value)

    check_rows([(text, text) for text in ["{abc}", "USB::*{abc", "*{ABC,DEF}"]], refuses)


@pytest.mark.bus("instruments: []\n")
def test_empty_bus(tarvek):
    assert tarvek.instruments() == []
    assert tarvek.find() == []
