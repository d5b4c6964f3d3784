"""Taurus (Debian's python3-taurus) with the server, as a lab's users see it: a form of a device's
attributes shows their values and units and writes a writable one. Under Xvfb, against a real
database (see conftest)."""
import json
import os
import shutil
import subprocess

import pytest
import tango

from conftest import Server, register_server

# A Taurus form of the scope's attributes; prints what each row shows, writes VoltsPerDiv
# through its row's write widget as a user does (type, press Enter), and saves the window.
FORM = r"""
import json, sys, time
from taurus.qt.qtgui.application import TaurusApplication
from taurus.qt.qtgui.panel import TaurusForm
from taurus.external.qt import Qt
from PyQt5.QtTest import QTest
device, picture = sys.argv[1], sys.argv[2]
app = TaurusApplication([], cmd_line_parser=None)
form = TaurusForm()
form.setModel([f"{device}/{name}" for name in sys.argv[3:]])
form.show()

def settle(seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        app.processEvents()
        time.sleep(0.02)

def rows():
    return {item.getModel().split("/")[-1]: {
        "value": item.readWidget().text(),
        "unit": item.unitsWidget().text() if item.unitsWidget() else "",
        "writable": item.writeWidget() is not None} for item in form}

settle(3)
before = rows()
editor = [item for item in form if item.getModel().endswith("/VoltsPerDiv")][0].writeWidget()
editor.setFocus()
editor.selectAll()
QTest.keyClicks(editor, "320")
QTest.keyClick(editor, Qt.Qt.Key_Return)
settle(3)
form.grab().save(picture)
print(json.dumps({"before": before, "after": rows()}))
"""


def test_taurus_form_shows_values_and_units_and_writes(bench, lab_database, tmp_path):
    if shutil.which("xvfb-run") is None:
        pytest.fail("xvfb-run is missing (Debian package xvfb; sudo ./dev deps)")
    bench.env["TANGO_HOST"] = lab_database.host
    register_server("taurus", {"lab/taurus/scope": "TarvekInstrument",
                               "lab/taurus/bus": "TarvekBus"},
                    {"lab/taurus/scope": {"Instrument": ["BenchScope"], "Registers": [
                        "Firmware 0x10 u16", "Revision 0x11 text/16",
                        "VoltsPerDiv 0x100:1 u32 rw mV"]}})
    server = Server(bench, ["taurus"])
    picture = tmp_path / "form.png"
    try:
        result = subprocess.run(
            ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "/usr/bin/python3", "-c", FORM,
             "lab/taurus/scope", str(picture), "Resource", "StatusWord", "Firmware",
             "Revision", "VoltsPerDiv"],
            capture_output=True, text=True, timeout=120, cwd=tmp_path,
            env=dict(os.environ, TANGO_HOST=lab_database.host, HOME=str(tmp_path)))
        assert result.returncode == 0, result.stderr
        shown = json.loads(result.stdout.strip().splitlines()[-1])
        assert shown["before"] == {
            "Resource": {"value": "USB::0x5C1B::0x21::4711", "unit": "", "writable": False},
            "StatusWord": {"value": "1", "unit": "", "writable": False},
            "Firmware": {"value": "1", "unit": "", "writable": False},
            "Revision": {"value": "DS-21 rev B", "unit": "", "writable": False},
            "VoltsPerDiv": {"value": "500", "unit": "mV", "writable": True}}
        assert shown["after"]["VoltsPerDiv"]["value"] == "320"
        assert tango.DeviceProxy("lab/taurus/scope").VoltsPerDiv == 320
        assert picture.stat().st_size > 0
    finally:
        server.stop()
        tango.Database().delete_server("TarvekInstrument/taurus")
