"""One simulated instrument for every process of one bus file: what one tarvek writes or takes,
the next one sees; tarvek sim reset powers the instruments back to the file's values; doctor
reports the shared state."""
import json
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

TARVEK = Path(os.environ.get("TARVEK_CLI_PREFIX", "")) / "bin" / "tarvek"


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


def bus_key(bus_file):
    """The key that the names of a bus file's shared objects carry: FNV-1a of its folder's
    device and inode and its name, as 16 hex digits."""
    resolved = bus_file.resolve()
    folder = os.stat(resolved.parent)
    key = 0xcbf29ce484222325
    for byte in f"{folder.st_dev:x}:{folder.st_ino:x}/{resolved.name}".encode():
        key = ((key ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"{key:016x}"


def shared_objects_of(bus_file):
    """The shared-memory objects of a bus file."""
    key = int(bus_key(bus_file), 16)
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


def test_objects_of_another_version_are_named_and_left_alone(bench):
    """A bus's objects made by another version of Tarvek (another layout: another name) are not
    this program's to use or remove. The fault: the library went on beside them in silence, and
    doctor and sim reset found nothing; after an upgrade of the library alone, the programs of
    the two versions neither shared the instruments nor waited for each other."""
    key = bus_key(bench.bus)
    others = [(f"tarvek-sim-v1-{key}-5c1b0021-0000000000000000", "shared"),
              (f"tarvek-mutex-v1-sim-{key}-TarvekDll", "mutex")]
    try:
        for name, _ in others:
            (Path("/dev/shm") / name).touch(mode=0o600)
        listed = bench.run("list")
        assert listed.returncode == 0, listed.stderr
        for name, _ in others:
            said = (f"tarvek: shared memory /{name}: made by another version of Tarvek "
                    f"(layout v1); this program uses layout v")
            assert listed.stderr.count(said) == 1, listed.stderr
        doctor = bench.run("doctor")
        assert doctor.returncode == 1, doctor.stdout
        for name, topic in others:
            finding = (rf"warn\s+{topic}\s+/{name} was made by another version of Tarvek "
                       rf"\(layout v1\); this program uses layout v\d+\n\s+fix: .*rm /dev/shm/{name}")
            assert re.search(finding, doctor.stdout), doctor.stdout
        reset = bench.run("sim", "reset")
        assert reset.returncode == 0, reset.stderr
        assert f"/{others[0][0]} left alone: it was made by another version" in reset.stderr
        assert all((Path("/dev/shm") / name).exists() for name, _ in others)
    finally:
        for name, _ in others:
            (Path("/dev/shm") / name).unlink(missing_ok=True)


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run tarvek as another user")
def test_a_second_user_who_cannot_open_the_instruments_is_told(bench):
    """A user who may read the bus file but not open its instruments' objects (made while the
    file was its owner's alone) gets instruments of its own. The fault: it was not told; its
    library must say so once and doctor must show it as a failure."""
    folder = Path(tempfile.mkdtemp(prefix="tarvek-second-user-"))
    try:
        folder.chmod(0o755)
        bus = folder / "bus.yaml"
        shutil.copy(bench.bus, bus)
        shutil.copy(bench.machine, folder / "machine.reg")
        (folder / "machine.reg").chmod(0o644)
        bus.chmod(0o600)
        env = dict(bench.env, TARVEK_SIMULATION=str(bus),
                   TARVEK_MACHINE_REGISTRY=str(folder / "machine.reg"),
                   TARVEK_USER_REGISTRY=str(folder / "user.reg"))
        written = subprocess.run([str(TARVEK), "reg", "set", "BenchScope", "0x100", "9",
                                  "--channel", "1", "--as", "u32"], env=env, capture_output=True,
                                 text=True, timeout=60)
        assert written.returncode == 0, written.stderr
        bus.chmod(0o644)
        stranger = dict(env=env, capture_output=True, text=True, timeout=60, user=47115,
                        group=47115, extra_groups=[])
        read = subprocess.run([str(TARVEK), "reg", "get", "BenchScope", "0x100", "--channel",
                               "1", "--as", "u32"], **stranger)
        assert read.returncode == 0, read.stderr
        assert read.stdout == "500\n"  # the file's value: an instrument of its own
        told = re.findall(r'tarvek: simulated instrument 5c1b:0021 "004711" of .* is not shared '
                          r"with this program", read.stderr)
        assert len(told) == 1, read.stderr
        doctor = subprocess.run([str(TARVEK), "doctor"], **stranger)
        assert doctor.returncode == 1
        assert re.search(r"FAIL\s+shared\s+/tarvek-sim-v\d+-\w+-5c1b0021-\w+ cannot be used by "
                         r"this user: ", doctor.stdout), doctor.stdout
    finally:
        subprocess.run([str(TARVEK), "sim", "reset"], env=dict(bench.env, TARVEK_SIMULATION=str(
            folder / "bus.yaml")), capture_output=True, timeout=60)
        shutil.rmtree(folder, ignore_errors=True)
