"""End to end as labs deploy the server: a Tango database (MariaDB and DataBaseds from Debian's
packages), the server registered in it, clients finding its devices by name. The test runs a
MariaDB server and a DataBaseds of its own (a private data folder, free ports on 127.0.0.1),
so that it touches no database of the machine and leaves nothing behind."""
import os
import secrets
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest
import tango

from conftest import SERVER, Server, free_port, wait_for

DATABASEDS = Path("/usr/lib/tango/DataBaseds")
SCHEMA = Path("/usr/share/dbconfig-common/data/tango-db/install/mysql")
MARIADBD = Path("/usr/sbin/mariadbd")
START_SECONDS = 30


def prerequisites():
    """What is missing for a real Tango database here; CI has it all (./dev deps, as root)."""
    missing = [f"{path} (Debian package {package})" for path, package in (
        (MARIADBD, "mariadb-server"), (DATABASEDS, "tango-db"), (SCHEMA, "tango-db"))
        if not path.exists()]
    if shutil.which("mariadb-install-db") is None:
        missing.append("mariadb-install-db (Debian package mariadb-server)")
    if os.geteuid() != 0:
        missing.append("root (the database servers of this test run as root)")
    return missing


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_for_line(process, text, log: Path):
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        if text in log.read_text(errors="replace"):
            return
        if process.poll() is not None:
            break
        time.sleep(0.1)
    stop(process)
    pytest.fail(f"{process.args[0]} did not start:\n{log.read_text(errors='replace')}")


@pytest.fixture(scope="module")
def tango_host(tmp_path_factory):
    missing = prerequisites()
    if missing:
        pytest.fail("a real Tango database needs: " + "; ".join(missing) +
                    " (sudo ./dev deps installs the packages)")
    folder = tmp_path_factory.mktemp("tango-database")
    data, socket_path = folder / "data", folder / "mysql.sock"
    mariadb_port = free_port()
    subprocess.run(["mariadb-install-db", "--no-defaults", f"--datadir={data}", "--user=root",
                    "--auth-root-authentication-method=socket", "--skip-test-db"],
                   check=True, capture_output=True, timeout=120)
    mariadb_log = folder / "mariadb.log"
    mariadb = subprocess.Popen(
        [str(MARIADBD), "--no-defaults", f"--datadir={data}", f"--socket={socket_path}",
         f"--port={mariadb_port}", "--bind-address=127.0.0.1", "--user=root",
         f"--pid-file={folder / 'mariadb.pid'}",
         f"--log-error={mariadb_log}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    databaseds = None
    try:
        if not wait_for(socket_path.exists, START_SECONDS, 0.1):
            pytest.fail(f"MariaDB did not start:\n{mariadb_log.read_text(errors='replace')}")
        client = ["mariadb", "--no-defaults", f"--socket={socket_path}"]
        # The schema's procedures name the database "tango"; DataBaseds reaches it over TCP as
        # a user of its own, so that a connection that went astray would be refused.
        password = secrets.token_hex(12)
        subprocess.run([*client, "-e", "CREATE DATABASE tango; "
                        f"CREATE USER 'tarvek'@'127.0.0.1' IDENTIFIED BY '{password}'; "
                        "GRANT ALL ON tango.* TO 'tarvek'@'127.0.0.1'"], check=True, timeout=60)
        # The schema script sources its parts by absolute paths.
        with SCHEMA.open() as schema:
            subprocess.run([*client, "tango"], stdin=schema, cwd=SCHEMA.parent, check=True,
                           capture_output=True, timeout=120)

        port = free_port()
        host = f"127.0.0.1:{port}"
        environment = dict(os.environ, MYSQL_HOST=f"127.0.0.1:{mariadb_port}",
                           MYSQL_USER="tarvek", MYSQL_PASSWORD=password,
                           MYSQL_DATABASE="tango", TANGO_HOST=host)
        databaseds_log = folder / "databaseds.log"
        with databaseds_log.open("w") as log:
            databaseds = subprocess.Popen(
                [str(DATABASEDS), "2", "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
                stdout=log, stderr=subprocess.STDOUT, env=environment)
        wait_for_line(databaseds, "Ready to accept request", databaseds_log)
        # Clients of this process find the database the way lab programs do.
        os.environ["TANGO_HOST"] = host

        def sql(query):
            """Rows of a query on this test's own MariaDB, as text."""
            return subprocess.run([*client, "--batch", "--skip-column-names", "-e", query],
                                  check=True, capture_output=True, text=True,
                                  timeout=60).stdout.split("\n")

        yield host, sql
    finally:
        if databaseds is not None:
            stop(databaseds)
        stop(mariadb)


def test_registered_server_serves_its_devices_by_name(bench, tango_host):
    tango_host, sql = tango_host
    bench.env["TANGO_HOST"] = tango_host
    database = tango.Database()
    scope_info = tango.DbDevInfo()
    scope_info.name, scope_info._class, scope_info.server = (
        "lab/e2e/scope", "TarvekInstrument", "TarvekInstrument/e2e")
    bus_info = tango.DbDevInfo()
    bus_info.name, bus_info._class, bus_info.server = (
        "lab/e2e/bus", "TarvekBus", "TarvekInstrument/e2e")
    database.add_server("TarvekInstrument/e2e", [scope_info, bus_info])
    database.put_device_property("lab/e2e/scope", {
        "Instrument": ["BenchScope"],
        "Registers": ["Firmware 0x10 u16", "VoltsPerDiv 0x100:1 u32 rw mV"]})
    # The registration went to this test's database, nowhere else.
    assert "lab/e2e/scope" in sql(
        "SELECT name FROM tango.device WHERE server = 'TarvekInstrument/e2e'")

    # `TarvekInstrument -?` lists the instances that the database knows.
    listed = subprocess.run([str(SERVER), "-?"], capture_output=True, text=True,
                            env=bench.env, timeout=30)
    assert "e2e" in (listed.stdout + listed.stderr).split(), listed.stdout + listed.stderr

    server = Server(bench, ["e2e"])
    try:
        scope = tango.DeviceProxy("lab/e2e/scope")
        assert scope.state() == tango.DevState.ON
        assert scope.Firmware == 1
        scope.VoltsPerDiv = 250
        assert scope.VoltsPerDiv == 250
        assert bytes(scope.ReadData(1)).startswith(b"DS-21 trace 1")

        # The bus device adds one TarvekInstrument device per connected instrument ...
        bus = tango.DeviceProxy("lab/e2e/bus")
        added = list(bus.RegisterInstruments())
        generator_name = "lab/e2e/5C1B-0031-004712"
        assert generator_name in added and len(added) == 4
        assert database.get_device_info(generator_name).class_name == "TarvekInstrument"
        assert list(database.get_device_property(generator_name, "Instrument")["Instrument"]) \
            == ["USB::0x5C1B::0x31::4712"]
    finally:
        server.stop()

    # ... which the server serves from its next start.
    server = Server(bench, ["e2e"])
    try:
        generator = tango.DeviceProxy(generator_name)
        assert generator.state() == tango.DevState.ON
        assert generator.Model == "Demo Generator DG-31"
    finally:
        server.stop()
