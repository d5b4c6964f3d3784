"""A copy of the demo bus and machine store in one test's own folder, with the environment that
points the library at them: what the pytest suites of the programs over the library share."""
import os
import shutil
from pathlib import Path

SOURCE = Path(os.environ.get("TARVEK_SOURCE_DIR", Path(__file__).resolve().parents[1]))


class DemoBench:
    def __init__(self, folder: Path):
        self.folder = folder
        self.bus = folder / "bus.yaml"
        self.machine = folder / "machine.reg"
        self.user = folder / "user.reg"
        shutil.copy(SOURCE / "examples" / "demo-bus.yaml", self.bus)
        shutil.copy(SOURCE / "examples" / "demo-machine.reg", self.machine)
        self.env = dict(os.environ)
        self.env.update(
            TARVEK_SIMULATION=str(self.bus),
            TARVEK_MACHINE_REGISTRY=str(self.machine),
            TARVEK_USER_REGISTRY=str(self.user),
        )

    def edit_bus(self, old: str, new: str):
        """Changes the bus file in one step, as an editor that replaces the file does."""
        text = self.bus.read_text()
        assert old in text
        scratch = self.folder / "bus.yaml.new"
        scratch.write_text(text.replace(old, new, 1))
        os.replace(scratch, self.bus)
