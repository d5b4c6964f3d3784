"""The layering check finds includes that run back up, and only those: each case is a small
tree of two files, one including the other."""
import io
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import include_layers  # noqa: E402

CASES = [
    # (including file, its include line, included file, fault expected)
    ("library/frame/exports.cpp", '"library/transport/transport.h"', "library/transport/transport.h", None),
    ("library/inventory/bus_scan.cpp", '"library/inventory/device_list.h"', "library/inventory/device_list.h", None),
    ("library/transport/transport.h", '"library/frame/library.h"', "library/frame/library.h", "point down"),
    ("library/transactions/bulk_data.cpp", '"library/inventory/device_list.h"', "library/inventory/device_list.h", "point down"),
    ("library/inventory/bus_scan.cpp", '"../frame/library.h"', "library/frame/library.h", "point down"),
    ("library/transport/bus_factory.cpp", '"tools/common/name_store.h"', "tools/common/name_store.h", "point down"),
    ("library/inventory/logical_names.cpp", '"platform/registry/registry.h"', "platform/registry/registry.h", None),
    ("platform/clock.cpp", '"library/transport/transport.h"', "library/transport/transport.h", "under all"),
    ("include/tarvek/Tarvek.h", '"platform/clock.h"', "platform/clock.h", "includes nothing"),
    ("tools/cli/main.cpp", "<tarvek/Tarvek.h>", "include/tarvek/Tarvek.h", None),
    ("tools/scanner/model/scanner.cpp", '"tools/common/name_store.h"', "tools/common/name_store.h", None),
    ("tools/monitor/model/poller.cpp", '"library/inventory/device_list.h"', "library/inventory/device_list.h", "only through the public header"),
    ("tools/scanner/ui/window.cpp", '"tools/monitor/model/watch.h"', "tools/monitor/model/watch.h", "own folder"),
    ("tools/common/name_store.cpp", '"tools/cli/output.h"', "tools/cli/output.h", "own folder"),
    ("tests/cli/list_test.cpp", '"library/frame/library.h"', "library/frame/library.h", "no library/ internals"),
    ("tests/public_api/public_api_test.cpp", '"library/transactions/attributes.h"', "library/transactions/attributes.h", "no library/ internals"),
    ("tools/monitor/model/poller.cpp", '"tools/monitor/ui/plot.h"', "tools/monitor/ui/plot.h", "knows nothing of its views"),
    ("tools/monitor/ui/plot.cpp", '"tools/monitor/model/poller.h"', "tools/monitor/model/poller.h", None),
    ("tests/monitor/bus_test.cpp", '"tools/scanner/model/scanner.h"', "tools/scanner/model/scanner.h", None),
    ("tests/library/frame/load_test.cpp", '"library/frame/library.h"', "library/frame/library.h", None),
    ("fuzz/bus_file_fuzzer.cpp", '"simulation/bus_file.h"', "simulation/bus_file.h", None),
    # The simulated instruments: over platform/ only, used by the library and the programs.
    ("simulation/shared_state.cpp", '"platform/shared_memory.h"', "platform/shared_memory.h", None),
    ("simulation/instrument.cpp", '"simulation/descriptors.h"', "simulation/descriptors.h", None),
    ("simulation/instrument.cpp", '"library/transport/transport.h"', "library/transport/transport.h", "over platform/ only"),
    ("simulation/bus_file.cpp", '"tools/common/name_store.h"', "tools/common/name_store.h", "over platform/ only"),
    ("platform/shared_memory.cpp", '"simulation/shared_state.h"', "simulation/shared_state.h", "under all"),
    ("library/transport/simulated/simulated_bus.cpp", '"simulation/bus_file.h"', "simulation/bus_file.h", None),
    ("library/frame/library.cpp", '"simulation/bus_file_identity.h"', "simulation/bus_file_identity.h", None),
    ("tools/cli/sim_command.cpp", '"simulation/shared_state.h"', "simulation/shared_state.h", None),
    ("tools/scanner/model/setup_check.cpp", '"simulation/bus_file.h"', "simulation/bus_file.h", None),
    ("tools/cli/doctor_checks.cpp", '"library/transport/simulated/simulated_bus.h"', "library/transport/simulated/simulated_bus.h", "only through the public header"),
    ("tools/scanner/model/setup_check.cpp", '"library/transport/bus_factory.h"', "library/transport/bus_factory.h", "only through the public header"),
    ("tests/libusb/usbfs_testbed.h", '"simulation/instrument.h"', "simulation/instrument.h", None),
    ("tests/cli/doctor_test.cpp", '"simulation/shared_state.h"', "simulation/shared_state.h", None),
]


def write(root, path, text=""):
    full = root / path
    full.parent.mkdir(parents=True, exist_ok=True)
    full.write_text(text)


def run_check(root):
    out = io.StringIO()
    faults = include_layers.check(str(root), out)
    return faults, out.getvalue()


@pytest.mark.parametrize("includer, line, included, fault", CASES,
                         ids=["%s -> %s" % (case[0], case[2]) for case in CASES])
def test_an_include_against_the_layers_is_named_with_its_line(tmp_path, includer, line, included, fault):
    write(tmp_path, included)
    write(tmp_path, includer, "// a file\n#include <vector>\n#include %s\n" % line)
    faults, report = run_check(tmp_path)
    if fault is None:
        assert (faults, report) == (0, "")
    else:
        assert faults == 1
        assert report.startswith("%s:3: includes %s: " % (includer, included))
        assert fault in report


def test_system_and_generated_includes_are_not_ours(tmp_path):
    write(tmp_path, "tools/monitor/ui/window.cpp",
          '#include <QWidget>\n#include "window.moc"\n#include <library/frame/none.h>\n')
    assert run_check(tmp_path) == (0, "")


@pytest.mark.parametrize("header", ["<QObject>", "<QtCore/QTimer>", '"QString"'])
def test_a_model_that_includes_the_toolkit_is_named(tmp_path, header):
    write(tmp_path, "tools/scanner/model/scanner.cpp", "#include <string>\n#include %s\n" % header)
    faults, report = run_check(tmp_path)
    assert faults == 1
    assert report.startswith("tools/scanner/model/scanner.cpp:2: includes %s: " % header[1:-1])
    assert "free of the toolkit" in report
