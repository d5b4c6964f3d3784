"""One simulated instrument for every process of one bus file: what one tarvek writes or takes,
the next one sees; tarvek sim reset powers the instruments back to the file's values; doctor
reports the shared state."""
import json
import os


def reg_get(bench, *args):
    return bench.run("reg", "get", *args)


def test_a_value_written_by_one_process_is_read_by_the_next(bench):
    assert reg_get(bench, "BenchScope", "0x100", "--channel", "1", "--as", "u32").stdout == "500\n"
    written = bench.run("reg", "set", "BenchScope", "0x100", "750", "--channel", "1", "--as", "u32")
    assert written.returncode == 0, written.stderr
    assert reg_get(bench, "BenchScope", "0x100", "--channel", "1", "--as", "u32").stdout == "750\n"
    # Another instrument of the same bus keeps its own values.
    assert reg_get(bench, "Generator", "0x300", "--as", "u32").stdout == "1000\n"


def test_events_and_replies_are_taken_once(bench):
    first = json.loads(bench.run("events", "BenchScope", "--json").stdout)
    assert [e["event_id"] for e in first] == [0x0201, 0x0202]
    assert json.loads(bench.run("events", "BenchScope", "--json").stdout) == []
    reply = bench.run("read", "Generator", "--class", "1")
    assert reply.stdout == "DG-31 output 1000 Hz", reply.stderr
    again = bench.run("read", "Generator", "--class", "1", "--timeout-ms", "200")
    assert again.returncode == 1 and again.stdout == ""


def test_reset_brings_the_file_values_back_one_instrument_or_all(bench):
    assert bench.run("reg", "set", "Generator", "0x300", "7", "--as", "u32").returncode == 0
    assert bench.run("reg", "set", "BenchScope", "0x100", "9", "--channel", "1",
                     "--as", "u32").returncode == 0
    one = bench.run("sim", "reset", "USB::0x5C1B::0x21::4711")
    assert one.returncode == 0 and one.stdout.startswith("1 instrument(s) of "), one.stderr
    assert reg_get(bench, "BenchScope", "0x100", "--channel", "1", "--as", "u32").stdout == "500\n"
    assert reg_get(bench, "Generator", "0x300", "--as", "u32").stdout == "7\n"
    # A logical name of the machine store, as every other command takes it (it was refused).
    by_name = bench.run("sim", "reset", "generator")
    assert by_name.returncode == 0 and by_name.stdout.startswith("1 instrument(s) of "), \
        by_name.stderr
    assert reg_get(bench, "Generator", "0x300", "--as", "u32").stdout == "1000\n"
    assert bench.run("reg", "set", "Generator", "0x300", "7", "--as", "u32").returncode == 0
    assert bench.run("sim", "reset").returncode == 0
    assert reg_get(bench, "Generator", "0x300", "--as", "u32").stdout == "1000\n"
    wrong = bench.run("sim", "reset", "Generatr")
    assert wrong.returncode == 1, wrong.stderr
    assert "no logical name \"Generatr\" in the machine store" in wrong.stderr


def test_editing_an_entry_restarts_that_instrument_only(bench):
    assert bench.run("reg", "set", "Generator", "0x300", "7", "--as", "u32").returncode == 0
    assert bench.run("reg", "set", "BenchScope", "0x100", "9", "--channel", "1",
                     "--as", "u32").returncode == 0
    bench.edit_bus('"0x0100:1": 500', '"0x0100:1": 600')
    assert reg_get(bench, "BenchScope", "0x100", "--channel", "1", "--as", "u32").stdout == "600\n"
    assert reg_get(bench, "Generator", "0x300", "--as", "u32").stdout == "7\n"


def shared_objects_of(bus_file):
    """The shared-memory objects of a bus file: named after FNV-1a of its folder's device and
    inode and its name."""
    resolved = bus_file.resolve()
    folder = os.stat(resolved.parent)
    key = 0xcbf29ce484222325
    for byte in f"{folder.st_dev:x}:{folder.st_ino:x}/{resolved.name}".encode():
        key = ((key ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    prefix = f"tarvek-sim-v4-{key:016x}-"
    return [name for name in os.listdir("/dev/shm") if name.startswith(prefix)]


def test_doctor_shows_the_shared_state(bench):
    assert bench.run("reg", "set", "Generator", "0x300", "7", "--as", "u32").returncode == 0
    report = json.loads(bench.run("doctor", "--json").stdout)
    shared = [c["message"] for c in report["checks"] if c["topic"] == "shared"]
    assert any("instrument(s) of this bus file in shared memory" in m for m in shared), shared
    assert any(m.startswith("USB::0x5C1B::0x0031::004712 keeps ") for m in shared), shared


def test_objects_of_a_bus_file_that_is_gone_go_with_the_next_program(bench, tmp_path):
    gone = tmp_path / "gone.yaml"
    gone.write_text(bench.bus.read_text())
    assert bench.run("reg", "set", "Generator", "0x300", "7", "--as", "u32",
                     TARVEK_SIMULATION=str(gone)).returncode == 0
    assert shared_objects_of(gone)
    stale = shared_objects_of(gone)
    gone.unlink()
    assert bench.run("list").returncode == 0
    assert not set(stale) & set(os.listdir("/dev/shm"))
