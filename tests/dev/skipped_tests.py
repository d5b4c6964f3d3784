#!/usr/bin/env python3
"""The tests that a ctest run did not run, with their reasons, from its JUnit file
(ctest --output-junit): for ./dev test's summary, which counts them apart from the passed.

Prints one line per skipped or disabled ctest test ("name: reason"), then one per test that a
pytest run inside a passed ctest test skipped ("name: pytest: file:line: reason", from pytest's
-rs summary). The first line of the output holds two numbers: the ctest tests skipped while
running (counted among the passed in ctest's closing line) and the disabled ones (not counted
there).
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

# GoogleTest writes "FILE:LINE: Skipped" and then the message given to GTEST_SKIP().
GTEST_SKIPPED = re.compile(r"^.*: Skipped\n(.*?)\n\[  SKIPPED \]", re.M | re.S)
PYTEST_SKIPPED = re.compile(r"^SKIPPED \[\d+\] (.*)$", re.M)


def skipped_tests(junit_text):
    """(skipped ctest tests, disabled ctest tests, lines naming each skip and its reason)."""
    root = ElementTree.fromstring(junit_text)
    count = 0
    disabled = 0
    lines = []
    for case in root.iter("testcase"):
        name = case.get("name", "?")
        output = case.findtext("system-out") or ""
        status = case.get("status")
        if status == "disabled":
            disabled += 1
            lines.append(f"{name}: disabled")
        elif status == "notrun":
            count += 1
            found = GTEST_SKIPPED.search(output)
            skipped = case.find("skipped")
            if found and found.group(1).strip():
                reason = " ".join(found.group(1).split())
            elif output.strip() and skipped is not None and "RETURN_CODE" in skipped.get(
                    "message", ""):
                reason = output.strip().splitlines()[-1]
            else:
                reason = skipped.get("message", "not run") if skipped is not None else "not run"
            lines.append(f"{name}: {reason}")
        elif status == "run":
            for reason in PYTEST_SKIPPED.findall(output):
                lines.append(f"{name}: pytest: {reason.strip()}")
    return count, disabled, lines


def main():
    if len(sys.argv) != 2:
        print("usage: skipped_tests.py JUNIT_FILE", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8", errors="replace") as junit:
            count, disabled, lines = skipped_tests(junit.read())
    except (OSError, ElementTree.ParseError):
        return 1
    print(count, disabled)
    for line in lines:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
