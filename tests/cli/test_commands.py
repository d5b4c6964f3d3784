"""tarvek's command lines on the demo bus: what each prints, on which stream, with which exit
status. The table holds the single commands; the sequences and the JSON shapes follow it."""
import json
import os
import pty
import re
import subprocess
import time

import pytest
from conftest import TARVEK

# (name, arguments, exit status, pattern on standard output, pattern on standard error)
CASES = [
    ("list", ["list"], 0,
     r"INDEX\s+RESOURCE\s+MODEL\s+SERIAL\s+CARRIER\s+NAMES\n"
     r"0\s+USB::0x5C1B::0x0009::000100\s+Demo Carrier MC-8\s+100\s+100\n"
     r"1\s+USB::0x5C1B::0x0021::004711\s+Demo Scope DS-21\s+4711\s+100\s+BenchScope\n", r"^$"),
    ("info_by_name", ["info", "BenchScope"], 0,
     r"carrier\s+100 \(USB::0x5C1B::0x0009::000100\)[\s\S]*"
     r"7\s+ZT_ATTR_MODEL_NAME\s+ro\s+\"Demo Scope DS-21\"", r"^$"),
    ("info_any_resource_form", ["info", "USB::5c1b::21::4711"], 0,
     r"session resource\s+USB::0x5C1B::0x21::4711", r"^$"),
    ("find_pattern", ["find", "USB::0x5C1B::0x21::*"], 0, r"^USB::0x5C1B::0x21::4711\n$", r"^$"),
    ("find_all", ["find"], 0, r"^(USB::0x5C1B::0x[0-9A-F]+::\d+\n){4}$", r""),
    ("find_bad_expression", ["find", "{abc}"], 1, r"^$",
     r"ZtFindRsrc\(\"\{abc\}\"\): ZT_ERROR_INVALID_EXPRESSION: Invalid expression"),
    ("find_no_match", ["find", "USB::0x5c1b::*"], 1, r"^$", r"ZT_ERROR_RESOURCE_NOT_FOUND"),
    ("reg_get_u16", ["reg", "get", "BenchScope", "0x10", "--as", "u16"], 0, r"^1\n$", r"^$"),
    ("reg_get_channel", ["reg", "get", "BenchScope", "0x100", "--channel", "1", "--as", "u32"],
     0, r"^500\n$", r"^$"),
    ("reg_get_text", ["reg", "get", "BenchScope", "0x11", "--as", "text"], 0,
     r"^DS-21 rev B\n$", r"^$"),
    ("reg_get_hex_default", ["reg", "get", "Generator", "0x10"], 0, r"^02 01\n$", r"^$"),
    ("reg_get_short_value_as_hex", ["reg", "get", "BenchScope", "0x10", "--as", "u32"], 0,
     r"^01 00\n$", r"fewer than u32 needs"),
    ("reg_get_stalled", ["reg", "get", "USB::0x5C1B::0x41::5001", "0x99"], 1, r"^$",
     r"ZtGetRegister\(\"USB::0x5C1B::0x41::5001\"\): ZT_ERROR_SYSTEM_ERROR"),
    ("unknown_resource", ["reg", "get", "USB::0x5C1B::0x99::1", "0x10"], 1, r"^$",
     r"ZtOpenDevice\(\"USB::0x5C1B::0x99::1\"\): ZT_ERROR_RESOURCE_NOT_FOUND"),
    ("unknown_name", ["status", "Scope"], 1, r"^$",
     r"tarvek: ZtOpenDevice\(\"Scope\"\): ZT_ERROR_INVALID_RESOURCE: Invalid resource reference"
     r"[\s\S]*no logical name \"Scope\" in the machine store"),
    ("unplugged_instrument", ["status", "ShelfCounter"], 1, r"^$",
     r"ZT_ERROR_RESOURCE_NOT_FOUND"),
    ("bad_number", ["reg", "get", "BenchScope", "12abc"], 2, r"^$",
     r"\"12abc\" is not a number from 0 to 65535"),
    ("id_out_of_range", ["reg", "get", "BenchScope", "0x10000"], 2, r"^$", r"not a number"),
    ("bad_format", ["reg", "get", "BenchScope", "0x10", "--as", "u64"], 2, r"^$",
     r"\"u64\" is not one of"),
    ("bad_value", ["reg", "set", "Generator", "0x300", "70000", "--as", "u16"], 2, r"^$",
     r"\"70000\" is not a u16 value"),
    ("status_word", ["status", "USB::0x5C1B::0x41::5001"], 0, r"^0x0005\n$", r"^$"),
    ("caps_of_carrier", ["caps", "USB::0x5C1B::0x9::100", "0x2200", "--size", "758"], 0,
     r"^([0-9a-f]{2} ){757}[0-9a-f]{2}\n$", r"^$"),
    ("read_class", ["read", "Generator", "--class", "1"], 0, r"^DG-31 output 1000 Hz$", r"^$"),
    ("read_hex_dump", ["read", "BenchScope", "--class", "1", "--hex"], 0,
     r"^00000000  44 53 2d 32 31 20 74 72  61 63 65 20 31 3a 20 30  \|DS-21 trace 1: 0\|\n",
     r"^$"),
    ("read_needs_class", ["read", "BenchScope"], 2, r"^$", r"read needs --class"),
    ("events_drain", ["events", "USB::0x5C1B::0x41::5001"], 0,
     r"id 0x1234  value 7  qualifier 0x0003\n.*id 0x0801  value -12  qualifier 0x0001\n$", r"^$"),
    ("events_by_id", ["events", "USB::0x5C1B::0x41::5001", "--id", "0x0801"], 0,
     r"^[^\n]*id 0x0801[^\n]*\n$", r"^$"),
    ("names_list", ["names", "list"], 0,
     r"NAME\s+STORE\s+RESOURCE\s+CONNECTED\s+MODEL\n"
     r"BenchScope\s+machine\s+USB::0x5C1B::0x0021::004711\s+yes\s+Demo Scope DS-21\n", r"^$"),
    ("names_show", ["names", "show", "shelfcounter"], 0,
     r"name\s+ShelfCounter\n[\s\S]*ModuleResource\s+USB::0x5C1B::0x0051::006000\n"
     r"[\s\S]*connected\s+no", r"^$"),
    ("names_show_missing", ["names", "show", "Nope"], 1, r"^$", r"no name \"Nope\" in the user"),
    ("names_add_resource_as_name", ["names", "add", "USB::x", "USB::0x5C1B::0x21::4711"], 2,
     r"^$", r"programs would take it as a resource string"),
    ("names_add_bad_resource", ["names", "add", "Scope", "Scope2"], 2, r"^$",
     r"not a resource string"),
    ("write_without_data", ["write", "Generator", "--class", "1"], 2, r"^$",
     r"^tarvek: no data: give hex bytes"),
    ("write_empty_hex", ["write", "Generator", "--class", "1", ""], 2, r"^$", r"no data"),
    ("write_empty_on_purpose", ["write", "Generator", "--class", "1", "--empty"], 0, r"^$", r"^$"),
    ("write_data_two_ways", ["write", "Generator", "--class", "1", "01", "--empty"], 2, r"^$",
     r"give the data one way"),
    ("write_folder_as_file", ["write", "Generator", "--class", "1", "--file", "/"], 1, r"^$",
     r"^tarvek: / is a folder, not data\n$"),
    ("write_missing_file", ["write", "Generator", "--class", "1", "--file", "/nonexistent/x"], 1,
     r"^$", r"cannot read /nonexistent/x: No such file"),
    ("reg_set_empty_value", ["reg", "set", "Generator", "0x300", ""], 2, r"^$",
     r"no value: give a VALUE, or --empty"),
    ("reg_set_without_value", ["reg", "set", "Generator", "0x300"], 2, r"^$", r"no value"),
    ("reg_set_empty_on_purpose", ["reg", "set", "Generator", "0x302", "--empty"], 0, r"^$", r"^$"),
    ("find_no_match_json", ["find", "USB::0x5c1b::*", "--json"], 1, r"^\[\]\n$",
     r"ZT_ERROR_RESOURCE_NOT_FOUND"),
    ("negative_timeout", ["events", "BenchScope", "--timeout", "-1"], 2, r"^$",
     r"\"-1\" is not a number of seconds, 0 or more\n"),
    ("nan_timeout", ["watch", "--timeout", "nan"], 2, r"^$", r"\"nan\" is not a number of seconds"),
    ("watch_initial_counts_present_lines", ["watch", "--initial", "--count", "1", "--timeout",
                                            "20"], 0,
     r"^[^\n]*  present  USB::0x5C1B::0x0009::000100  Demo Carrier MC-8\n$", r"^$"),
    ("unknown_command", ["open"], 2, r"^$", r"no command \"open\""),
    ("no_command", [], 2, r"^$", r"A subcommand is required"),
    ("version", ["--version"], 0, r"^tarvek 5\.0\.1\n$", r"^$"),
    ("help_command", ["help", "reg", "set"], 0, r"--no-wait", r"^$"),
    ("help_unknown", ["help", "bogus"], 2, r"^$", r"no command \"bogus\""),
    ("command_help", ["events", "-h"], 0, r"--follow", r"^$"),
]


@pytest.mark.parametrize("name,args,status,stdout,stderr", CASES, ids=[c[0] for c in CASES])
def test_command_line(bench, name, args, status, stdout, stderr):
    result = bench.run(*args)
    assert result.returncode == status, result.stderr
    assert re.search(stdout, result.stdout, re.S if name == "events_drain" else 0), result.stdout
    assert re.search(stderr, result.stderr), result.stderr


def test_a_lock_abandoned_by_a_killed_program_is_named_once(bench):
    # A reader of a silent bulk pipe holds the scope's access lock through most of its wait;
    # killed there, it leaves the lock abandoned, and the next call fails once for it.
    reader = bench.start("read", "BenchScope", "--class", "9", "--timeout-ms", "8000")
    time.sleep(1.5)  # started and into its wait, even on a loaded machine
    reader.kill()
    reader.communicate()
    failed = bench.run("reg", "get", "BenchScope", "0x10", "--as", "u16")
    assert failed.returncode == 1, failed.stderr
    assert "ZT_ERROR_SYSTEM_ERROR" in failed.stderr
    assert re.search(r"note: if a program ended while it held the instrument's access lock "
                     r"\(killed, or crashed\), the lock was abandoned: this one call failed for "
                     r"it and the next call goes on", failed.stderr), failed.stderr
    # The register note no longer says the model lacks the register, only when that holds.
    assert re.search(r"note: when it fails again, the instrument refused the request",
                     failed.stderr), failed.stderr
    again = bench.run("reg", "get", "BenchScope", "0x10", "--as", "u16")
    assert (again.returncode, again.stdout) == (0, "1\n"), again.stderr


def test_no_events_is_said_on_a_terminal_only(bench):
    # Printed nothing at all, which on a terminal looks like a fault.
    assert bench.run("events", "Generator").returncode == 0  # takes what the file queued
    quiet = bench.run("events", "Generator")
    assert (quiet.returncode, quiet.stdout, quiet.stderr) == (0, "", "")
    main, secondary = pty.openpty()
    try:
        on_terminal = subprocess.run([str(TARVEK), "events", "Generator", "--id", "0x0801"],
                                     stdout=secondary, stderr=subprocess.PIPE, text=True,
                                     env=bench.env, timeout=60)
    finally:
        os.close(secondary)
        os.close(main)
    assert on_terminal.returncode == 0
    assert on_terminal.stderr == "tarvek: note: no event 0x0801 was queued\n"


def test_missing_bus_file_lists_nothing_and_doctor_names_it(bench):
    missing = str(bench.folder / "nowhere.yaml")
    listed = bench.run("list", TARVEK_SIMULATION=missing)
    assert listed.returncode == 0
    assert listed.stdout.splitlines() == [listed.stdout.splitlines()[0]]
    assert "tarvek doctor says why" in listed.stderr
    doctor = bench.run("doctor", TARVEK_SIMULATION=missing)
    assert doctor.returncode == 1
    assert re.search(r"FAIL\s+bus\s+TARVEK_SIMULATION: .*nowhere\.yaml", doctor.stdout)


def test_register_writes_and_commands(bench):
    # Each write is judged by its status here; test_shared_state.py reads values back.
    assert bench.run("reg", "set", "Generator", "0x300", "2500", "--as", "u32").returncode == 0
    negative = bench.run("reg", "set", "--as", "i16", "Generator", "0x301", "--", "-300")
    assert negative.returncode == 0, negative.stderr
    assert bench.run("reg", "set", "Generator", "0x302", "ab cd", "--no-wait").returncode == 0
    assert bench.run("cmd", "Generator", "0x20").returncode == 0
    stalled = bench.run("reg", "set", "USB::0x5C1B::0x41::5001", "0x99", "01", "--timeout-ms", "200")
    assert stalled.returncode == 1
    assert "the instrument refused the request: this model may have no register 0x0099" in \
        stalled.stderr
    assert "ZtSetRegister" in stalled.stderr


def test_blocks_through_files_and_pipes(bench):
    source = bench.folder / "block.bin"
    source.write_bytes(bytes(range(256)) * 20)
    assert bench.run("write", "Generator", "--class", "7", "--file", str(source)).returncode == 0
    assert bench.run("write", "Generator", "--class", "9", "-", stdin=b"\x00\x01\xff").returncode == 0
    too_large = bench.run("write", "Generator", "--class", "9", "-", stdin=b"x" * 65532)
    assert too_large.returncode == 2
    assert b"at most 65531 bytes" in too_large.stderr
    target = bench.folder / "reply.bin"
    assert bench.run("read", "Generator", "--class", "1", "--out", str(target)).returncode == 0
    assert target.read_bytes() == b"DG-31 output 1000 Hz"
    # A reply is taken once: the instrument gets its waiting reply back from the file.
    assert bench.run("sim", "reset", "USB::0x5C1B::0x31::4712").returncode == 0
    raw = bench.run("read", "Generator", "--raw", stdin=b"")
    assert raw.stdout == bytes.fromhex("1800 0100") + b"DG-31 output 1000 Hz"
    assert bench.run("sim", "reset", "USB::0x5C1B::0x31::4712").returncode == 0
    short = bench.run("read", "Generator", "--class", "1", "--max", "2", "--timeout-ms", "300")
    assert short.returncode == 1
    assert "the reply of 20 bytes is longer than --max 2" in short.stderr


def test_names_through_both_stores(bench):
    added = bench.run("names", "add", "MyMeter", "USB::5c1b::41::5001")
    assert added.returncode == 0, added.stderr
    assert "is in your user store" in added.stderr
    shown = json.loads(bench.run("names", "show", "mymeter", "--json").stdout)
    assert shown == {"name": "MyMeter", "store": "user", "openable": False,
                     "module_resource": "USB::0x5C1B::0x0041::005001",
                     "box_resource": "USB::0x5C1B::0x0041::000000",
                     "model": "Demo Multimeter DM-41", "connected_index": 3}
    # A name only in the user store: programs, and so tarvek, cannot open it.
    refused = bench.run("status", "MyMeter")
    assert refused.returncode == 1
    assert "a name of your user store only" in refused.stderr
    assert bench.run("names", "add", "MYMETER", "USB::0x5C1B::0x41::5001").returncode == 1
    renamed = bench.run("names", "rename", "MyMeter", "Meter")
    assert renamed.returncode == 0, renamed.stderr
    assert bench.run("names", "rename", "Meter", "METER").returncode == 0
    listed = json.loads(bench.run("names", "list", "--json").stdout)
    assert [entry["name"] for entry in listed] == ["BenchScope", "Generator", "ShelfCounter",
                                                   "METER"]
    assert [entry["store"] for entry in listed] == ["machine"] * 3 + ["user"]
    # The machine store makes it openable.
    assert bench.run("names", "add", "--machine", "Meter", "USB::0x5C1B::0x41::5001").returncode == 0
    assert bench.run("status", "Meter").stdout == "0x0005\n"
    assert "Meter" in bench.machine.read_text()
    assert bench.run("names", "rm", "meter").returncode == 0
    assert bench.run("names", "rm", "meter").returncode == 1
    assert bench.run("names", "rm", "--machine", "Meter").returncode == 0
    assert bench.run("status", "Meter").returncode == 1


def test_machine_store_that_cannot_be_written_is_reported(bench):
    blocker = bench.folder / "file"
    blocker.write_text("")
    result = bench.run("names", "add", "--machine", "X", "USB::0x5C1B::0x21::4711",
                       TARVEK_MACHINE_REGISTRY=str(blocker / "machine.reg"))
    assert result.returncode == 1
    assert "cannot write the machine store" in result.stderr
    assert f"{blocker} is not a folder" in result.stderr


def test_list_json(bench):
    devices = json.loads(bench.run("list", "--json").stdout)
    assert devices[1] == {"index": 1, "resource": "USB::0x5C1B::0x0021::004711",
                          "vendor_id": 0x5C1B, "product_id": 0x21, "serial": 4711,
                          "carrier": 100, "model": "Demo Scope DS-21",
                          "names": [{"name": "BenchScope", "store": "machine"}]}
    assert [device["serial"] for device in devices] == [100, 4711, 4712, 5001]


def test_info_json(bench):
    info = json.loads(bench.run("info", "Generator", "--json").stdout)
    assert info["resource"] == "USB::0x5C1B::0x0031::004712"
    assert info["session_resource"] == "USB::0x5C1B::0x31::4712"
    assert info["carrier_resource"] == "USB::0x5C1B::0x0009::000100"
    assert info["box_resource"] == "USB::0x5C1B::0x0031::000100"
    attributes = {entry["name"]: entry for entry in info["attributes"]}
    assert len(attributes) == 15
    assert attributes["ZT_ATTR_TIMEOUT"] == {"id": 3, "name": "ZT_ATTR_TIMEOUT", "writable": True,
                                             "value": 10000}
    assert attributes["ZT_ATTR_LIB_REVISION"]["value"] == "Rev 5.0.1, 01/2011"


def test_events_json_and_register_json(bench):
    events = json.loads(bench.run("events", "BenchScope", "--json").stdout)
    assert [(e["event_id"], e["value"], e["qualifier"], e["status"]) for e in events] == [
        (0x0201, 1, 1, "ZT_SUCCESS"), (0x0202, 1, 1, "ZT_SUCCESS")]
    value = json.loads(bench.run("reg", "get", "Generator", "0x300", "--as", "u32",
                                 "--json").stdout)
    assert value == {"register": 0x300, "channel": 0, "size": 4, "bytes": "e8 03 00 00",
                     "format": "u32", "value": "1000"}


def test_man_page_and_completion_are_installed(bench):
    from conftest import PREFIX
    import gzip
    import subprocess
    # compressed as Debian wants it, without a name or time in the header (reproducible)
    page = PREFIX / "share" / "man" / "man1" / "tarvek.1.gz"
    assert page.read_bytes()[3:8] == b"\0\0\0\0\0"
    assert gzip.decompress(page.read_bytes()).decode().startswith(".TH TARVEK 1")
    completion = PREFIX / "share" / "bash-completion" / "completions" / "tarvek"
    assert "complete -F _tarvek tarvek" in completion.read_text()
    assert subprocess.run(["bash", "-n", str(completion)]).returncode == 0
    # The help sends users to documents that are installed, not to the sources.
    documents = PREFIX / "share" / "doc" / "tarvek-cli"
    for name in ("cli.md", "instruments-and-names.md", "search-expressions.md",
                 "simulated-bus.md"):
        assert (documents / name).is_file(), name
    assert str(documents / "cli.md") in bench.run("--help").stdout


def test_a_folder_on_standard_input_is_no_data(bench):
    import subprocess
    from conftest import TARVEK
    folder = os.open(bench.folder, os.O_RDONLY)
    try:
        result = subprocess.run([str(TARVEK), "write", "Generator", "--class", "1", "-"],
                                stdin=folder, capture_output=True, env=bench.env, timeout=60)
    finally:
        os.close(folder)
    assert result.returncode == 1
    assert b"standard input is a folder, not data" in result.stderr
    empty = bench.run("write", "Generator", "--class", "1", "-", stdin=b"")
    assert empty.returncode == 2
    assert b"standard input holds no data; --empty sends an empty block" in empty.stderr
