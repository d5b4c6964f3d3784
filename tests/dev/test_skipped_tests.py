"""./dev test counted skipped tests as passed: the reader of ctest's JUnit file must find every
kind of skip (a GoogleTest skip, a skip return code, a disabled test, pytest skips inside a
passed ctest test) with its reason, and count only the ctest ones."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from skipped_tests import skipped_tests  # noqa: E402

JUNIT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="x" tests="5" failures="0" disabled="1" skipped="2">
  <testcase name="Mutex.AsOtherUser" status="notrun">
    <skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
    <system-out>[ RUN      ] Mutex.AsOtherUser
tests/platform/named_mutex_test.cpp:169: Skipped
needs root to run a child as another user
[  SKIPPED ] Mutex.AsOtherUser (0 ms)
</system-out>
  </testcase>
  <testcase name="usb.hardware" status="notrun">
    <skipped message="SKIP_RETURN_CODE=77"/>
    <system-out>looking for instruments
no instrument on the USB bus
</system-out>
  </testcase>
  <testcase name="cli.commands" status="run">
    <system-out>..s.
SKIPPED [1] tests/cli/test_doctor.py:71: root opens every device node
3 passed, 1 skipped in 0.1s
</system-out>
  </testcase>
  <testcase name="plain" status="run"><system-out>ok</system-out></testcase>
  <testcase name="old" status="disabled"><system-out>Disabled</system-out></testcase>
  <testcase name="broken" status="fail"><system-out>SKIPPED [1] a.py:1: x</system-out></testcase>
</testsuite>
"""


def test_every_kind_of_skip_with_its_reason():
    count, disabled, lines = skipped_tests(JUNIT)
    assert (count, disabled) == (2, 1)
    assert lines == [
        "Mutex.AsOtherUser: needs root to run a child as another user",
        "usb.hardware: no instrument on the USB bus",
        "cli.commands: pytest: tests/cli/test_doctor.py:71: root opens every device node",
        "old: disabled",
    ]


def test_a_run_without_skips():
    assert skipped_tests('<testsuite><testcase name="a" status="run"/></testsuite>') == (0, 0, [])
