#!/usr/bin/env python3
"""scripts/deps on three kinds of machine, played by stand-in commands (apt-get, dpkg,
dpkg-query, mount, id, sudo) that log what they are asked and keep the packages and the
binfmt_misc folder in a scratch folder: one that runs 32-bit programs (nothing is done,
twice), one that does not, as root (qemu-user is set up once, then nothing), and the same
without root (a message naming what to run, nothing done). The binfmt_misc entry written
is matched, with its own mask, against the real headers of an i386 and an x86-64 program."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

DEPS = Path(__file__).resolve().parents[2] / "scripts" / "deps"
EMULATED = ["qemu-user-static", "wine32-preloader:i386", "wine64-preloader"]

STUBS = {
    # Every package is installed but those listed in $STATE/missing.
    "dpkg-query": 'echo "dpkg-query $*" >> "$STATE/log"\n'
                  'pkg="${@: -1}"; grep -qx "$pkg" "$STATE/missing" || echo "install ok installed"',
    "dpkg": 'echo "dpkg $*" >> "$STATE/log"\n'
            '[ "$1" = --print-foreign-architectures ] && echo i386; exit 0',
    "apt-get": 'echo "apt-get $*" >> "$STATE/log"\n'
               'if [ "$1" = install ]; then for p in "$@"; do\n'
               '  grep -vx -- "$p" "$STATE/missing" > "$STATE/m" || true; mv "$STATE/m" "$STATE/missing"\n'
               'done; fi',
    "mount": 'echo "mount $*" >> "$STATE/log"; : > "$BINFMT/register"',
    "id": 'echo "$FAKE_UID"',
    "sudo": 'echo "sudo $*" >> "$STATE/log"; exec "$@"',
    # The kernel: an i386 program starts natively, or once an entry names the emulator.
    "probe": 'if [ "$NATIVE" = 1 ]; then exit 0; fi\n'
             'if [ -f "$BINFMT/register" ] && grep -q "^:qemu-i386:" "$BINFMT/register"; then\n'
             '  : > "$BINFMT/qemu-i386"; exit 0; fi\n'
             'echo "Exec format error" >&2; exit 126',
}


def unescape(field: str) -> bytes:
    out, i = bytearray(), 0
    while i < len(field):
        if field.startswith("\\x", i):
            out.append(int(field[i + 2:i + 4], 16))
            i += 4
        else:
            out.append(ord(field[i]))
            i += 1
    return bytes(out)


def entry_matches(entry: str, program: Path) -> bool:
    """Whether the kernel would hand `program` to the entry `entry` (":name:M:offset:magic:
    mask:interpreter:flags", as written to the register file)."""
    _, name, kind, offset, magic, mask, interpreter, flags = entry.split(":")
    assert kind == "M" and offset == ""
    magic, mask = unescape(magic), unescape(mask)
    head = program.read_bytes()[:len(magic)]
    # The kernel's rule: every bit the mask keeps is the magic's.
    return len(head) == len(magic) and all((h ^ g) & m == 0 for h, g, m in zip(head, magic, mask))


class Machine:
    def __init__(self, root: Path, native: bool, uid: int, binfmt_mounted: bool = False,
                 missing=EMULATED):
        self.state, self.binfmt, bin_dir = root / "state", root / "binfmt", root / "bin"
        for folder in (self.state, self.binfmt, bin_dir):
            folder.mkdir()
        (self.state / "missing").write_text("".join(p + "\n" for p in missing))
        (self.state / "log").write_text("")
        if binfmt_mounted:
            (self.binfmt / "register").write_text("")
        for name, body in STUBS.items():
            path = bin_dir / name
            path.write_text("#!/usr/bin/env bash\n" + body + "\n")
            path.chmod(0o755)
        self.env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", STATE=str(self.state),
                        BINFMT=str(self.binfmt), FAKE_UID=str(uid), NATIVE="1" if native else "0",
                        HC_I386_PROBE=str(bin_dir / "probe"), HC_BINFMT_DIR=str(self.binfmt))

    def deps(self):
        """(exit status, standard error, the changing commands it ran, binfmt files)."""
        before = (self.state / "log").read_text()
        run = subprocess.run(["bash", str(DEPS)], env=self.env, capture_output=True, text=True)
        log = (self.state / "log").read_text()[len(before):].splitlines()
        changes = [line for line in log
                   if not line.startswith(("dpkg-query", "dpkg --print-foreign"))]
        return run.returncode, run.stderr, changes, self.binfmt_files()

    def binfmt_files(self) -> dict:
        return {p.name: p.read_text() for p in sorted(self.binfmt.iterdir())}


class Deps(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_a_machine_that_runs_32_bit_programs_is_left_alone(self):
        machine = Machine(Path(self.tmp.name), native=True, uid=0)
        for run in (1, 2):
            with self.subTest(run=run):
                self.assertEqual(machine.deps(), (0, "", [], {}))

    def test_an_emulated_machine_is_set_up_once(self):
        for mounted in (False, True):
            with self.subTest(binfmt_mounted=mounted):
                root = Path(self.tmp.name) / f"mounted-{mounted}"
                root.mkdir()
                machine = Machine(root, native=False, uid=0, binfmt_mounted=mounted)
                status, err, changes, files = machine.deps()
                self.assertEqual(status, 0, err)
                installs = [c for c in changes if c.startswith("apt-get install")]
                self.assertEqual(installs, ["apt-get install -y -q " + " ".join(EMULATED)])
                self.assertEqual([c for c in changes if c.startswith("mount")],
                                 [] if mounted else [f"mount -t binfmt_misc binfmt_misc {machine.binfmt}"])
                self.assertNotIn("sudo", " ".join(changes))
                entry = files["register"]
                self.assertTrue(entry.startswith(":qemu-i386:M::"), entry)
                self.assertTrue(entry.endswith(":/usr/bin/qemu-i386-static:F"), entry)
                # The second run finds everything in place.
                self.assertEqual(machine.deps(), (0, "", [], files))

    def test_without_root_it_names_what_to_run_and_does_nothing(self):
        machine = Machine(Path(self.tmp.name), native=False, uid=1000)
        status, err, changes, files = machine.deps()
        self.assertEqual(status, 1)
        for needed in ("sudo make deps", "qemu-user-static", "wine32-preloader",
                       "wine64-preloader", "binfmt_misc"):
            self.assertIn(needed, err)
        self.assertEqual((changes, files), ([], {}))

    def test_the_entry_takes_i386_programs_only(self):
        machine = Machine(Path(self.tmp.name), native=False, uid=0)
        entry = machine.deps()[3]["register"]
        i386 = Path("/lib/ld-linux.so.2")
        if not i386.exists():
            self.skipTest("no i386 program on this machine to match the entry against")
        self.assertTrue(entry_matches(entry, i386))
        self.assertFalse(entry_matches(entry, Path(sys.executable).resolve()))
        self.assertFalse(entry_matches(entry, Path("/bin/sh").resolve()))


if __name__ == "__main__":
    unittest.main()
