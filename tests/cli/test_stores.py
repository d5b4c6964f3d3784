"""The stores as tarvek meets them when they are not what they should be. Catches: a folder,
FIFO or other non-file taken for a store (read as empty, hanging every command, or replaced by
a write), a store fault told twice or without the program's prefix, folders made for a store
path that someone mistyped, and names that match in ASCII letter case only."""
import os
import stat

import pytest

NOT_FILES = {
    "folder": (os.mkdir, stat.S_ISDIR, "a folder"),
    "fifo": (os.mkfifo, stat.S_ISFIFO, "a FIFO"),
}


@pytest.mark.parametrize("kind", NOT_FILES)
def test_a_store_that_is_not_a_regular_file_is_refused_and_kept(bench, kind):
    make, is_kind, word = NOT_FILES[kind]
    os.remove(bench.machine)
    make(bench.machine)
    make(bench.user)
    added = bench.run("names", "add", "Scope2", "USB::0x5C1B::0x21::4711", timeout=20)
    assert added.returncode == 1
    assert added.stderr.splitlines() == [
        f"tarvek: {bench.user}: {word}, not a store file: it is not read as a store and never "
        "written; the user store is left as it is"]
    listed = bench.run("list", timeout=20)  # a FIFO as the machine store hung every program
    assert listed.returncode == 0
    assert "USB::0x5C1B::0x0021::004711" in listed.stdout
    assert f"tarvek: warning: {bench.machine}: {word}, not a store file" in listed.stderr
    doctor = bench.run("doctor", timeout=20)
    assert f"FAIL  store   machine store {bench.machine}: {word}, not a store file" in doctor.stdout
    assert f"FAIL  store   user store {bench.user}: {word}, not a store file" in doctor.stdout
    for path in (bench.machine, bench.user):
        assert is_kind(os.lstat(path).st_mode)


def test_a_store_that_cannot_be_parsed_is_told_once_with_the_prefix(bench):
    bench.machine.write_text("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"A\"=oops\n")
    kept = bench.machine.read_text()
    for command in (["names", "list"], ["names", "add", "--machine", "X", "USB::5c1b::21::4711"]):
        result = bench.run(*command)
        assert result.returncode == 1
        lines = result.stderr.splitlines()
        assert len(lines) == 1, result.stderr
        assert lines[0].startswith(f"tarvek: {bench.machine}:4: unknown value data")
    assert bench.machine.read_text() == kept


def test_only_the_default_user_folder_is_created(bench, tmp_path):
    missing = tmp_path / "no" / "such" / "user.reg"
    named = bench.run("names", "add", "Scope2", "USB::0x5C1B::0x21::4711",
                      TARVEK_USER_REGISTRY=str(missing))
    assert named.returncode == 1
    assert f"its folder {missing.parent} does not exist" in named.stderr
    assert not (tmp_path / "no").exists()
    environment = dict(bench.env, XDG_CONFIG_HOME=str(tmp_path / "config"))
    del environment["TARVEK_USER_REGISTRY"]
    bench.env = environment
    assert bench.run("names", "add", "Scope2", "USB::0x5C1B::0x21::4711").returncode == 0
    assert (tmp_path / "config" / "kestrane" / "user.reg").is_file()


def test_names_match_in_every_script_without_regard_to_case(bench):
    assert bench.run("names", "add", "Ärger", "USB::0x5C1B::0x21::4711").returncode == 0
    assert bench.run("names", "add", "ΣΊΣΥΦΟΣ", "USB::0x5C1B::0x31::4712").returncode == 0
    taken = bench.run("names", "add", "ärger", "USB::0x5C1B::0x41::5001")
    assert taken.returncode == 1
    assert "is taken" in taken.stderr
    shown = bench.run("names", "show", "σίσυφος")
    assert shown.returncode == 0, shown.stderr
    assert "ΣΊΣΥΦΟΣ" in shown.stdout
    assert bench.run("names", "rm", "ÄRGER").returncode == 0
    assert "Ärger" not in bench.user.read_text()
    # The machine store's names open in any case, through the library's lookup.
    assert bench.run("names", "add", "--machine", "Ärger", "USB::0x5C1B::0x41::5001").returncode == 0
    assert bench.run("status", "äRGER").stdout == "0x0005\n"


def test_rename_of_a_name_with_a_subkey_is_whole(bench):
    bench.user.write_text(
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Kestrane\\Tarvek\\Lab]\n"
        "\"ModuleResource\"=\"USB::0x5C1B::0x0021::004711\"\n\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Kestrane\\Tarvek\\Lab\\Bench1]\n"
        "\"ModuleResource\"=\"USB::0x5C1B::0x0031::004712\"\n")
    renamed = bench.run("names", "rename", "Lab", "Room")
    assert renamed.returncode == 0, renamed.stderr
    text = bench.user.read_text()
    assert "Tarvek\\Lab" not in text
    assert "Tarvek\\Room\\Bench1]" in text
    assert bench.run("names", "add", "Other", "USB::0x5C1B::0x41::5001").returncode == 0
    before = bench.user.read_text()
    refused = bench.run("names", "rename", "room", "OTHER")
    assert refused.returncode == 1
    assert "is taken" in refused.stderr
    assert bench.user.read_text() == before
