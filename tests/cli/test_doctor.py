"""tarvek doctor on a healthy setup and on each broken one: the finding, its line, the fix."""
import json
import os
import re

import pytest


def test_healthy_setup(bench):
    result = bench.run("doctor", "BenchScope")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "ok    bus     simulated bus" in result.stdout
    assert "5 instrument(s), 4 present" in result.stdout
    assert "machine store " + str(bench.machine) + ": 3 name(s)" in result.stdout
    assert "4 instrument(s) listed" in result.stdout
    assert '"BenchScope" opens' in result.stdout
    report = json.loads(bench.run("doctor", "--json").stdout)
    assert report["healthy"] is True
    assert {check["topic"] for check in report["checks"]} >= {"bus", "store", "mutex", "library"}


BROKEN = [
    ("bus_file_syntax", "bus", "instruments:\n  - product: [1\n", r"FAIL\s+bus\s+TARVEK_SIMULATION: .*bus\.yaml:\d+: "),
    ("bus_without_instruments", "bus", "instruments: []\n", r"warn\s+bus\s+.*0 instrument\(s\), 0 present"),
    ("machine_hive_syntax", "machine",
     "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek\\X]\n\"ModuleResource\"=oops\n",
     r"FAIL\s+store\s+machine store .*machine\.reg:4: "),
    ("user_hive_syntax", "user", "not a hive\n", r"FAIL\s+store\s+user store .*user\.reg:1: "),
    ("name_without_resource", "machine",
     "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrane\\Tarvek\\Empty]\n\"ModelName\"=\"x\"\n",
     r"warn\s+store\s+machine store name \"Empty\" has ModuleResource \"\", which does not read"),
]


@pytest.mark.parametrize("name,target,text,finding", BROKEN, ids=[b[0] for b in BROKEN])
def test_broken_setup(bench, name, target, text, finding):
    {"bus": bench.bus, "machine": bench.machine, "user": bench.user}[target].write_text(text)
    result = bench.run("doctor")
    assert result.returncode == 1
    import re
    assert re.search(finding, result.stdout), result.stdout


def test_name_that_does_not_open(bench):
    result = bench.run("doctor", "Scope")
    assert result.returncode == 1
    assert '"Scope" does not open' in result.stdout
    assert "no logical name \"Scope\" in the machine store" in result.stderr


def fake_usb_device(root, node_mode):
    device = root / "sys/bus/usb/devices/1-2"
    device.mkdir(parents=True)
    for name, value in {"idVendor": "5c1b", "idProduct": "0021", "serial": "004711",
                        "busnum": "1", "devnum": "7"}.items():
        (device / name).write_text(value + "\n")
    node = root / "dev/bus/usb/001/007"
    node.parent.mkdir(parents=True)
    node.write_text("")
    node.chmod(node_mode)


def test_usb_device_that_opens(bench, tmp_path):
    fake_usb_device(tmp_path / "system", 0o666)
    env = {"TARVEK_SIMULATION": ""}
    result = bench.run("doctor", "--system-root", str(tmp_path / "system"), **env)
    assert "TARVEK_SIMULATION is not set" in result.stdout
    assert "ok    usb     device 5c1b:0021 serial 004711 at /dev/bus/usb/001/007 can be opened" in result.stdout
    assert "udev rule 70-tarvek.rules is not installed" in result.stdout


@pytest.mark.skipif(os.geteuid() == 0, reason="root opens every device node")
def test_usb_device_without_access(bench, tmp_path):
    fake_usb_device(tmp_path / "system", 0o600)
    os.chmod(tmp_path / "system/dev/bus/usb/001/007", 0o000)
    result = bench.run("doctor", "--system-root", str(tmp_path / "system"), TARVEK_SIMULATION="")
    assert result.returncode == 1
    assert "cannot be opened by this user" in result.stdout
    assert "udevadm" in result.stdout


def test_no_usb_device(bench, tmp_path):
    (tmp_path / "system/sys/bus/usb/devices").mkdir(parents=True)
    result = bench.run("doctor", "--system-root", str(tmp_path / "system"), TARVEK_SIMULATION="")
    assert result.returncode == 1
    assert "no vendor 0x5C1B device on the USB bus" in result.stdout


def test_debug_log_switch(bench, tmp_path):
    """The doctor names the switch while it is off, says where the log goes while it is on,
    and a bad value is a warning; with the switch on, the library itself writes the log."""
    off = bench.run("doctor")
    assert re.search(r"info\s+debug\s+the library's debug log is off; TARVEK_DEBUG=debug", off.stdout), off.stdout

    log = tmp_path / "debug.log"
    on = bench.run("doctor", "Scope", TARVEK_DEBUG="names:info,bus:info", TARVEK_DEBUG_FILE=str(log))
    assert 'TARVEK_DEBUG="names:info,bus:info": the library\'s debug log goes to ' + str(log) in on.stdout
    text = log.read_text()
    assert re.search(r"tarvek\[\d+\] names info: no logical name \"Scope\" in the machine store\n", text), text
    assert "bus info: device list: USB::0x5C1B::0x21::4711 came\n" in text, text
    assert "transactions" not in text and "sharing" not in text

    bad = bench.run("doctor", TARVEK_DEBUG="loud")
    assert bad.returncode == 1
    assert re.search(r'warn\s+debug\s+TARVEK_DEBUG="loud" is not used: no level "loud"', bad.stdout), bad.stdout
    # The library says it once, on standard error, and logs nothing.
    assert bad.stderr.count('TARVEK_DEBUG="loud" is not used') == 1, bad.stderr
