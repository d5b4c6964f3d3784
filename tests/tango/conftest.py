"""Runs the built TarvekInstrument server on copies of the demo bus, reached by PyTango clients
on 127.0.0.1 at free ports. Every server of a test is stopped when the test ends."""
import contextlib
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest
import tango

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from demo_bench import DemoBench  # noqa: E402  (tests/ holds what the suites share)

SERVER = Path(os.environ.get("TARVEK_TANGO_SERVER", ""))
CLI = Path(os.environ.get("TARVEK_CLI", ""))
# Removes a bus file's shared state and the library's named mutexes on it.
REMOVE_BUS_OBJECTS = Path(os.environ.get("TARVEK_REMOVE_BUS_OBJECTS", ""))

# How long a server may take to start (Tango's own start takes about a second here).
START_SECONDS = 20

# A real Tango database: MariaDB and DataBaseds from Debian's packages.
DATABASEDS = Path("/usr/lib/tango/DataBaseds")
SCHEMA = Path("/usr/share/dbconfig-common/data/tango-db/install/mysql")
MARIADBD = Path("/usr/sbin/mariadbd")
DATABASE_START_SECONDS = 30


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Bench(DemoBench):
    """The demo bus and machine store in a test's own folder, and the command line on them."""

    def unplug(self, model: str):
        self.edit_bus(f'model: "{model}"\n', f'model: "{model}"\n    present: false\n')

    def replug(self, model: str):
        self.edit_bus(f'model: "{model}"\n    present: false\n', f'model: "{model}"\n')

    def tarvek(self, *args):
        return subprocess.run([str(CLI), *args], capture_output=True, text=True, env=self.env,
                              timeout=60)


class Server:
    """One TarvekInstrument process; `device(name)` is a client of one of its devices."""

    def __init__(self, bench: Bench, args, env=None):
        self.port = free_port()
        # The output goes to a file that the start waits on: a pipe read line by line would
        # keep lines in Python's buffer where select() no longer sees them.
        self.log = bench.folder / f"server-{self.port}.log"
        with self.log.open("w") as log:
            self.process = subprocess.Popen(
                [str(SERVER), *args, "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
                stdout=log, stderr=subprocess.STDOUT, env=env or bench.env, cwd=bench.folder)
        if not wait_for(lambda: "Ready to accept request" in self.output()
                        or self.process.poll() is not None, START_SECONDS, 0.05) \
                or self.process.poll() is not None:
            self.stop()
            pytest.fail(f"TarvekInstrument did not start:\n{self.output()}")

    def output(self):
        return self.log.read_text(errors="replace")

    def device(self, name: str, **options):
        proxy = tango.DeviceProxy(f"tango://127.0.0.1:{self.port}/{name}#dbase=no")
        proxy.set_timeout_millis(options.get("timeout_ms", 15000))
        return proxy

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# The devices of the standard file database: each property as PyTango writes it.
DEVICES = {
    "lab/tarvek/scope": {
        "Instrument": ["BenchScope"],
        "Registers": [
            "Firmware 0x10 u16",
            "Revision 0x11 text/16",
            "VoltsPerDiv 0x100:1 u32 rw mV",
            "Offset 0x101:1 i32 rw mV",
            "Gain 0x102:1 f32 rw",
            "Trim 0x103:1 i8 rw",
            "Small 0x104:1 u8 rw",
            "Raw 0x105:1 hex/4 rw",
            "Label 0x106:1 text/8 rw",
            "Mask 0x107:1 bits/1 rw",
            "Word 0x108:1 i16 rw",
            "Half 0x109:1 u16 rw",
        ],
        "EventPollingMs": ["50"],
    },
    "lab/tarvek/generator": {
        "Instrument": ["USB::0x5C1B::0x31::4712"],
        "Registers": ["Frequency 0x300 u32 rw Hz"],
    },
    "lab/tarvek/meter": {
        "Instrument": ["USB::0x5C1B::0x0041::005001"],
        "Registers": ["Missing 0x99 u16"],
    },
    "lab/tarvek/counter": {"Instrument": ["ShelfCounter"], "EventPollingMs": ["20"]},
    "lab/tarvek/bad": {
        "Instrument": ["Generator"],
        "Registers": ["Firmware 0x10 u16", "Broken 0x10 u17"],
    },
    "lab/tarvek/stranger": {"Instrument": ["NoSuchName"]},
    "lab/tarvek/impatient": {"Instrument": ["Generator"], "EventPollingMs": ["soon"]},
    "lab/tarvek/busy": {
        "Instrument": ["Generator"],
        "Registers": ["Frequency 0x300 u32 rw Hz"],
        "EventPollingMs": ["1"],
    },
}
BUS_DEVICE = "lab/tarvek/bus"


def write_file_database(path: Path, instance: str, devices=None):
    """A Tango file database serving `devices` and the bus device under TarvekInstrument/INSTANCE."""
    devices = DEVICES if devices is None else devices
    path.write_text(
        f"TarvekInstrument/{instance}/DEVICE/TarvekInstrument: "
        + ", ".join(f'"{name}"' for name in devices) + "\n"
        f'TarvekInstrument/{instance}/DEVICE/TarvekBus: "{BUS_DEVICE}"\n')
    database = tango.Database(str(path))
    for name, properties in devices.items():
        database.put_device_property(name, properties)


@pytest.fixture
def bench(tmp_path):
    assert SERVER.exists(), f"{SERVER} is not built (TARVEK_TANGO_SERVER)"
    bench = Bench(tmp_path)
    yield bench
    # The simulated instruments of the test's bus keep their state in shared memory, and a
    # server that ends while one of its polls is inside the library leaves the library's
    # mutexes; the servers are stopped by now (start_server depends on the bench, ends first).
    subprocess.run([str(REMOVE_BUS_OBJECTS), str(bench.bus)], capture_output=True, timeout=60,
                   check=True)


@pytest.fixture
def make_bench(tmp_path):
    """Benches in folders of their own: each a machine of a lab, with its own bus."""
    benches = []

    def make(name: str):
        folder = tmp_path / name
        folder.mkdir()
        benches.append(Bench(folder))
        return benches[-1]

    yield make
    for made in benches:
        subprocess.run([str(REMOVE_BUS_OBJECTS), str(made.bus)], capture_output=True,
                       timeout=60, check=True)


@pytest.fixture
def start_server(bench):
    """Starts servers on the test's bench; stops them at the end."""
    servers = []

    def start(*args, devices=None, env=None):
        if not args:
            database = bench.folder / "tango.db"
            write_file_database(database, "test", devices)
            args = ("test", f"-file={database}")
        server = Server(bench, args, env)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.stop()


@pytest.fixture
def server(start_server):
    return start_server()


def wait_for(predicate, seconds, interval=0.02):
    """Polls `predicate` until it is true or `seconds` pass; returns its last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def failure_of(call):
    """The first DevError of a call that must fail."""
    with pytest.raises(tango.DevFailed) as failure:
        call()
    return failure.value.args[0]


def database_prerequisites():
    """What is missing for a real Tango database here; CI has it all (./dev deps, as root)."""
    missing = [f"{path} (Debian package {package})" for path, package in (
        (MARIADBD, "mariadb-server"), (DATABASEDS, "tango-db"), (SCHEMA, "tango-db"))
        if not path.exists()]
    if shutil.which("mariadb-install-db") is None:
        missing.append("mariadb-install-db (Debian package mariadb-server)")
    if os.geteuid() != 0:
        missing.append("root (the database servers of this test run as root)")
    return missing


def stop_process(process, seconds=15):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_for_line(process, text, log: Path, seconds=DATABASE_START_SECONDS):
    """Waits until `process` wrote `text` into `log`; stops it and fails the test if it does not."""
    if wait_for(lambda: text in log.read_text(errors="replace") or process.poll() is not None,
                seconds, 0.1) and process.poll() is None:
        return
    stop_process(process)
    pytest.fail(f"{process.args[0]} did not start:\n{log.read_text(errors='replace')}")


class TangoDatabase:
    """A MariaDB server and a DataBaseds of a test's own (a private data folder, free ports on
    127.0.0.1): it touches no database of the machine and leaves nothing behind. `environment`
    is what a Tango program of the control system needs: TANGO_HOST, and the MYSQL_ variables
    with which the programs that reach MariaDB themselves (DataBaseds, TangoAccessControl) find
    it."""

    def __init__(self, folder: Path):
        self.folder = folder
        self.processes = []

    def __enter__(self):
        missing = database_prerequisites()
        if missing:
            pytest.fail("a real Tango database needs: " + "; ".join(missing) +
                        " (sudo ./dev deps installs the packages)")
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        data, socket_path = self.folder / "data", self.folder / "mysql.sock"
        mariadb_port = free_port()
        subprocess.run(["mariadb-install-db", "--no-defaults", f"--datadir={data}",
                        "--user=root", "--auth-root-authentication-method=socket",
                        "--skip-test-db"], check=True, capture_output=True, timeout=120)
        mariadb_log = self.folder / "mariadb.log"
        self.processes.append(subprocess.Popen(
            [str(MARIADBD), "--no-defaults", f"--datadir={data}", f"--socket={socket_path}",
             f"--port={mariadb_port}", "--bind-address=127.0.0.1", "--user=root",
             f"--pid-file={self.folder / 'mariadb.pid'}", f"--log-error={mariadb_log}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        if not wait_for(socket_path.exists, DATABASE_START_SECONDS, 0.1):
            pytest.fail(f"MariaDB did not start:\n{mariadb_log.read_text(errors='replace')}")
        self.client = ["mariadb", "--no-defaults", f"--socket={socket_path}"]
        # The schema's procedures name the database "tango"; DataBaseds reaches it over TCP as
        # a user of its own, so that a connection that went astray would be refused.
        password = secrets.token_hex(12)
        subprocess.run([*self.client, "-e", "CREATE DATABASE tango; "
                        f"CREATE USER 'tarvek'@'127.0.0.1' IDENTIFIED BY '{password}'; "
                        "GRANT ALL ON tango.* TO 'tarvek'@'127.0.0.1'"], check=True, timeout=60)
        # The schema script sources its parts by absolute paths.
        with SCHEMA.open() as schema:
            subprocess.run([*self.client, "tango"], stdin=schema, cwd=SCHEMA.parent, check=True,
                           capture_output=True, timeout=120)
        port = free_port()
        self.host = f"127.0.0.1:{port}"
        self.environment = dict(os.environ, MYSQL_HOST=f"127.0.0.1:{mariadb_port}",
                                MYSQL_USER="tarvek", MYSQL_PASSWORD=password,
                                MYSQL_DATABASE="tango", TANGO_HOST=self.host)
        self.start("databaseds", [str(DATABASEDS), "2", "-ORBendPoint",
                                  f"giop:tcp:127.0.0.1:{port}"])

    def start(self, name, command, ready="Ready to accept request", env=None):
        """Starts a program of the control system with the database's environment; it runs
        until the database stops. Its output goes to NAME.log in the database's folder."""
        log = self.folder / f"{name}.log"
        with log.open("w") as output:
            process = subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT,
                                       env=env or self.environment, cwd=self.folder)
        self.processes.append(process)
        wait_for_line(process, ready, log)
        return process

    def sql(self, query):
        """Rows of a query on this database's own MariaDB, as text."""
        return subprocess.run([*self.client, "--batch", "--skip-column-names", "-e", query],
                              check=True, capture_output=True, text=True,
                              timeout=60).stdout.split("\n")

    def __exit__(self, *failure):
        # The last started first: MariaDB goes last.
        for process in reversed(self.processes):
            stop_process(process)


@pytest.fixture(scope="session")
def lab_database(tmp_path_factory):
    """One Tango database for the tests of a session that need one: a start costs seconds.
    Clients of this process find it the way lab programs do, through TANGO_HOST."""
    with TangoDatabase(tmp_path_factory.mktemp("tango-database")) as database:
        os.environ["TANGO_HOST"] = database.host
        yield database


def register_server(instance: str, devices: dict, properties=None):
    """Adds the server TarvekInstrument/INSTANCE with `devices` (name: class) to the database of
    TANGO_HOST, and the device properties given (name: {property: values})."""
    database = tango.Database()
    infos = []
    for name, class_name in devices.items():
        info = tango.DbDevInfo()
        info.name, info._class, info.server = name, class_name, f"TarvekInstrument/{instance}"
        infos.append(info)
    database.add_server(f"TarvekInstrument/{instance}", infos)
    for name, values in (properties or {}).items():
        database.put_device_property(name, values)
    return database


def wait_until_serving(proxy, seconds=START_SECONDS):
    """Waits until a device answers again (after a restart of its server or of itself)."""
    def serving():
        try:
            return proxy.state() is not None
        except tango.DevFailed:
            return False
    assert wait_for(serving, seconds, 0.1), f"{proxy.dev_name()} does not answer"
