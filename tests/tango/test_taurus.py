"""Taurus (Debian's python3-taurus and python3-taurus-pyqtgraph) with the server, as a lab's users
see it: a form of a device's attributes shows their values and units and writes a writable one,
and a trend plots a register from the change events of Tango's polling, which the register line
asks for (poll=). Under Xvfb, against a real database (see conftest)."""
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


@pytest.fixture
def scope(bench, lab_database):
    """The demo scope in a server of the database; VoltsPerDiv polled by Tango (poll=)."""
    if shutil.which("xvfb-run") is None:
        pytest.fail("xvfb-run is missing (Debian package xvfb; sudo ./dev deps)")
    bench.env["TANGO_HOST"] = lab_database.host
    register_server("taurus", {"lab/taurus/scope": "TarvekInstrument",
                               "lab/taurus/bus": "TarvekBus"},
                    {"lab/taurus/scope": {"Instrument": ["BenchScope"], "Registers": [
                        "Firmware 0x10 u16", "Revision 0x11 text/16",
                        "VoltsPerDiv 0x100:1 u32 rw mV poll=100"]}})
    server = Server(bench, ["taurus"])
    try:
        yield tango.DeviceProxy("lab/taurus/scope")
    finally:
        server.stop()
        tango.Database().delete_server("TarvekInstrument/taurus")


def under_xvfb(script, folder, *args):
    """Runs a Taurus script under Xvfb; returns the JSON of its last line of output."""
    result = subprocess.run(
        ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", "/usr/bin/python3", "-c", script,
         *args], capture_output=True, text=True, timeout=120, cwd=folder,
        env=dict(os.environ, HOME=str(folder)))
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.strip().splitlines()[-1])


# A trend of one attribute while another client writes five values 0.4 s apart; prints the
# values the trend's curve holds and whether Taurus takes the attribute's change events.
TREND = r"""
import json, sys, time
import tango, taurus
from taurus.qt.qtgui.application import TaurusApplication
from taurus_pyqtgraph import TaurusTrend
from taurus_pyqtgraph.taurustrendset import TaurusTrendSet
model = sys.argv[1]
app = TaurusApplication([], cmd_line_parser=None)
trend = TaurusTrend()
trend.setModel([model])
trend.show()

def settle(seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        app.processEvents()
        time.sleep(0.02)

settle(2)
writer = tango.DeviceProxy(model.rsplit("/", 1)[0])
for value in (100, 200, 300, 400, 500):
    writer.write_attribute(model.rsplit("/", 1)[1], value)
    settle(0.4)
settle(1)
trend_set = [item for item in trend.getPlotItem().listDataItems()
             if isinstance(item, TaurusTrendSet)][0]
values = [int(value) for value in trend_set[0].getData()[1]]
print(json.dumps({"events": taurus.Attribute(model).isUsingEvents(), "values": values}))
"""


def test_taurus_form_shows_values_and_units_and_writes(scope, tmp_path):
    picture = tmp_path / "form.png"
    shown = under_xvfb(FORM, tmp_path, "lab/taurus/scope", str(picture), "Model", "Resource",
                       "StatusWord", "Firmware", "Revision", "VoltsPerDiv")
    assert shown["before"] == {
        "Model": {"value": "Demo Scope DS-21", "unit": "", "writable": False},
        "Resource": {"value": "USB::0x5C1B::0x21::4711", "unit": "", "writable": False},
        "StatusWord": {"value": "1", "unit": "", "writable": False},
        "Firmware": {"value": "1", "unit": "", "writable": False},
        "Revision": {"value": "DS-21 rev B", "unit": "", "writable": False},
        "VoltsPerDiv": {"value": "500", "unit": "mV", "writable": True}}
    assert shown["after"]["VoltsPerDiv"]["value"] == "320"
    assert scope.VoltsPerDiv == 320
    assert picture.stat().st_size > 0


def test_taurus_trend_plots_a_register_from_its_change_events(scope, tmp_path):
    shown = under_xvfb(TREND, tmp_path, "lab/taurus/scope/VoltsPerDiv")
    # Taurus listens to the change events that Tango's polling of the register sends (its own
    # polling, every 3 s, would have seen one or two of the values written 0.4 s apart).
    assert shown["events"] is True
    # The curve starts at the value before (500) and then holds each value written, in order.
    changes = [value for index, value in enumerate(shown["values"])
               if index == 0 or value != shown["values"][index - 1]]
    assert changes == [500, 100, 200, 300, 400, 500], shown["values"]
