"""Wine hosts for the real HaesolClear.exe.

A WineHost is one Wine prefix used as a Windows machine: made once as a template
(headless, one Windows version, the three system libraries at clean sizes), then cloned
cheaply for each run so that runs are isolated and can go in parallel. On a clone the
harness plants files, registry entries and stand-in family processes, runs a program
under watch.exe (which finds its message boxes and reads its exit code) with Wine's relay
trace of its own calls (relay_trace.py), reboots, and reads back files and the registry.

Wine behaviour that shapes this module:
- With the null graphics driver message boxes exist off-screen and block until
  dismissed; the driver must be set before the prefix's desktop process starts, so it is
  written into the template and the template's server stopped before any clone runs.
- Each server start runs a boot (wineboot) before the first program: it carries out the
  boot-time rename list, moves every file of system32\\dllcache into place and starts
  services. Plant cache copies and Run values after that boot, i.e. after the clone's
  first program (start() below), and reboot only with reboot().
- The first program of a server waits for that boot; programs after it do not.

Where the hosts live: the templates of a work folder, and the clones made from them, go
to memory (a folder of its own on the tmpfs /dev/shm) when it has room for them, else
under the work folder on disk; the choice is made once per work folder, said in one
line and kept in its hosts.txt. A Wine run does many small writes (the registry, the
clone's own files) that cost less there. remove_templates() gives the memory back; hosts
kept for a look after a failure stay until the next run of the same work folder.
"""

from __future__ import annotations

import fcntl
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from contextlib import contextmanager
from pathlib import Path, PureWindowsPath

from relay_trace import RELAY_INCLUDE, record as watch_record

# The Windows versions Wine can pretend to be (winecfg -v), and the generation the
# cleaner classifies each into; server versions stay unclassified and use the Windows 7
# sizes.
VERSIONS = {
    "win2k": "Other", "winxp": "Other", "winxp64": "Other", "win2003": "Unset",
    "vista": "Vista", "win2008": "Unset", "win7": "Win7", "win2008r2": "Unset",
}

# Sizes at which the cleaner takes each library for clean: imm32.dll must match exactly;
# midimap.dll and lpk.dll must not be larger than the base size plus 10000 bytes. The
# baseline gives each exactly its base size.
CLEAN_SIZES = {
    "Other": {"imm32.dll": 110080, "midimap.dll": 18944, "lpk.dll": 22016},
    "Vista": {"imm32.dll": 114688, "midimap.dll": 17408, "lpk.dll": 23552},
    "Win7": {"imm32.dll": 118272, "midimap.dll": 16896, "lpk.dll": 26624},
}
CLEAN_SIZES["Unset"] = CLEAN_SIZES["Win7"]

# Files a clone gets a private copy of even when large; everything else of 64 KiB or
# more is shared with the template through a hard link. Wine never writes its own
# binaries in place, and the harness replaces files rather than writing into them, so
# only these (which the cleaner overwrites with CopyFileW) could reach the template.
PRIVATE_NAMES = {"imm32.dll", "midimap.dll", "lpk.dll", "system.reg", "user.reg", "userdef.reg"}
LINK_MIN_SIZE = 64 * 1024

BUILTIN_MARKER = b"Wine builtin DLL"
# The account Wine runs every program as: HKCU is HKEY_USERS' key of this name.
USER_SID = "S-1-5-21-0-0-0-1000"

# Memory for the hosts: both templates (0.6 and 1.3 GB) and a run's clones (a few MB
# each) with room to spare. HC_WINE_TMPFS=0 keeps them on disk.
TMPFS = Path("/dev/shm")
TMPFS_NEED = 3 << 30


class WineError(RuntimeError):
    pass


def i386_emulated() -> bool:
    """Whether i386 programs, Wine's 32-bit side among them, run under qemu-user here (the
    binfmt_misc entry scripts/deps registers where they do not start)."""
    try:
        return Path("/proc/sys/fs/binfmt_misc/qemu-i386").read_text().startswith("enabled")
    except OSError:
        return False


def _wine_env(prefix: Path, arch: str) -> dict:
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update({
        "WINEPREFIX": str(prefix),
        "WINEARCH": arch,
        "WINEDEBUG": "-all",
        # No Mono or Gecko installer prompts, no menu entries written into $HOME.
        "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=",
    })
    return env


def _wine64() -> str:
    """The 64-bit loader: Debian keeps it out of PATH."""
    return shutil.which("wine64") or "/usr/lib/wine/wine64"


def run_blocking(argv, timeout: float, **popen) -> subprocess.CompletedProcess:
    """subprocess.run without its polling: with a timeout, Popen.wait sleeps in steps of
    up to 50 ms, which puts every short run on that grid. This waits in waitpid and ends
    the program from a timer instead; TimeoutExpired as subprocess.run raises it."""
    proc = subprocess.Popen(argv, **popen)
    expired = threading.Event()

    def expire():
        expired.set()
        proc.kill()

    timer = threading.Timer(timeout, expire)
    timer.start()
    try:
        proc.wait()
    finally:
        timer.cancel()
    if expired.is_set():
        raise subprocess.TimeoutExpired(argv, timeout)
    return subprocess.CompletedProcess(argv, proc.returncode)


def memory_room(need: int = TMPFS_NEED):
    """(tmpfs folder or None, why): /dev/shm when it is there, has `need` bytes free and
    lets programs run from it."""
    if os.environ.get("HC_WINE_TMPFS", "1") == "0":
        return None, "HC_WINE_TMPFS=0"
    try:
        st = os.statvfs(TMPFS)
    except OSError:
        return None, f"no {TMPFS}"
    free = st.f_bavail * st.f_frsize
    if st.f_flag & os.ST_NOEXEC:
        return None, f"{TMPFS} does not let programs run (noexec)"
    if free < need:
        return None, f"{TMPFS} has {free / 2**30:.1f} GiB free, {need / 2**30:.1f} GiB needed"
    return TMPFS, f"{free / 2**30:.1f} GiB free"


def _memory_folder(work: Path) -> Path:
    """The tmpfs folder of a work folder: one per user and work folder, so that work
    trees and builds that run at once keep apart."""
    key = hashlib.sha1(os.path.abspath(work).encode()).hexdigest()[:12]
    return TMPFS / f"haesol-clear-{os.getuid()}-{key}"


def _place_templates(root: Path):
    """Makes the templates folder `root` (work/templates): a link to the work folder's
    tmpfs folder when there is room, else a plain folder; says which, once."""
    work = root.parent
    memory, why = memory_room()
    if memory:
        folder = _memory_folder(work)
        shutil.rmtree(folder, ignore_errors=True)  # hosts a run before kept for a look
        (folder / "templates").mkdir(parents=True)
        os.symlink(folder / "templates", root)
        line = f"Wine hosts in memory: {folder} (tmpfs, {why})"
    else:
        root.mkdir(parents=True, exist_ok=True)
        line = f"Wine hosts on disk: {os.path.abspath(work)} ({why})"
    (work / "hosts.txt").write_text(line + "\n")
    print(line, flush=True)


def remove_templates(root: Path | str):
    """Removes the templates under `root` and, once no host kept for a look is left,
    the work folder's tmpfs folder."""
    root = Path(root)
    if root.is_symlink():
        real = Path(os.readlink(root))
        shutil.rmtree(real, ignore_errors=True)
        root.unlink()
        folder = real.parent
        for path, _, _ in os.walk(folder, topdown=False):  # the folders of removed hosts
            try:
                os.rmdir(path)
            except OSError:
                pass
        if folder.is_dir():
            print(f"hosts kept for a look stay in {folder} until the next run")
    else:
        shutil.rmtree(root, ignore_errors=True)


@contextmanager
def scratch_folder(prefix: str, need: int = 1 << 30):
    """A temporary folder for a host of its own (the demo's): in memory when there is
    room; says which."""
    memory, why = memory_room(need)
    with tempfile.TemporaryDirectory(prefix=prefix, dir=memory) as tmp:
        print(f"Wine host {'in memory' if memory else 'on disk'}: {tmp} ({why})", flush=True)
        yield Path(tmp)


@contextmanager
def _locked(path: Path):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


class WineHost:
    """One Wine prefix, seen as a Windows machine."""

    def __init__(self, prefix: Path | str, arch: str = "win32"):
        if arch not in ("win32", "win64"):
            raise ValueError(f"arch must be win32 or win64, got {arch!r}")
        self.prefix = Path(prefix)
        self.arch = arch
        self.relay = False  # the next programs trace the calls watch() reads
        self.debug = ""  # Wine's debug channels they write besides, such as "+loaddll"

    # ---- Making hosts ----
    @classmethod
    def create(cls, prefix: Path | str, arch: str = "win32", version: str = "win7",
               clean: bool = True) -> "WineHost":
        """A fresh prefix: booted, headless, set to `version`, the three libraries at
        clean sizes when `clean`, and its server stopped (so it can be cloned)."""
        if version not in VERSIONS:
            raise ValueError(f"unknown Windows version {version!r}")
        host = cls(prefix, arch)
        if host.prefix.exists():
            shutil.rmtree(host.prefix)
        host.prefix.parent.mkdir(parents=True, exist_ok=True)
        host._run(["wineboot", "-i"], timeout=180)
        host.wine("reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null",
                  "/f")
        # What a watched run's trace shows (see watch()); a program that dies of an
        # exception ends with its code instead of waiting on a crash dialog no one sees.
        host.reg_import("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Debug]\n"
                        f'"RelayInclude"="{RELAY_INCLUDE}"\n\n'
                        "[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\n"
                        '"ShowCrashDialog"=dword:00000000\n')
        host.wine("winecfg", "-v", version)
        if clean:
            host.set_clean_libraries(VERSIONS[version])
        host.stop()
        (host.prefix / ".haesol-host.json").write_text(
            json.dumps({"arch": arch, "version": version, "clean": clean}))
        return host

    @classmethod
    def template(cls, root: Path | str, arch: str = "win32", version: str = "win7",
                 fresh: bool = False) -> "WineHost":
        """The shared template for (arch, version) under `root`, made on first use (or
        again when `fresh`); safe to call from parallel runs."""
        root = Path(root)
        with _locked(root.parent / ".hosts.lock"):
            if not root.exists():
                if root.is_symlink():  # its memory went with a restart
                    root.unlink()
                _place_templates(root)
        path = root / f"template-{arch}-{version}"
        with _locked(root.parent / f".template-{arch}-{version}.lock"):
            if fresh or not (path / ".haesol-host.json").exists():
                cls.create(path, arch, version)
        return cls(path, arch)

    def _clone_place(self, dest: Path) -> Path:
        """Where a clone meant for `dest` lies: beside its template, so that they share
        files, in the work folder's tmpfs folder when the template is there."""
        templates = Path(os.path.abspath(self.prefix)).parent
        if not templates.is_symlink():
            return dest
        folder = Path(os.readlink(templates)).parent
        try:
            return folder / Path(os.path.abspath(dest)).relative_to(templates.parent)
        except ValueError:
            return folder / "clones" / dest.name

    def clone(self, dest: Path | str) -> "WineHost":
        """A copy of this (stopped) prefix at `dest` (or, for a template in memory, at
        the same place in its tmpfs folder): large binaries shared through hard links,
        everything else copied."""
        dest = self._clone_place(Path(dest))
        if dest.exists():
            shutil.rmtree(dest)

        def copy(src, dst):
            st = os.lstat(src)
            if st.st_size >= LINK_MIN_SIZE and os.path.basename(src).lower() not in PRIVATE_NAMES:
                os.link(src, dst)
            else:
                shutil.copy2(src, dst)

        shutil.copytree(self.prefix, dest, symlinks=True, copy_function=copy)
        return WineHost(dest, self.arch)

    def remove(self):
        self.stop()
        shutil.rmtree(self.prefix, ignore_errors=True)

    # ---- Running things ----
    def env(self) -> dict:
        env = _wine_env(self.prefix, self.arch)
        if self.debug:
            env["WINEDEBUG"] += "," + self.debug
        return env

    def _run(self, argv, timeout=120, check=True) -> subprocess.CompletedProcess:
        # Output goes to files, not pipes: the boot's background programs (services,
        # the desktop) inherit the first program's handles and would hold a pipe open.
        env = self.env()
        if self.relay:
            env["WINEDEBUG"] = env.get("WINEDEBUG", "-all") + ",+relay,+pid"
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = run_blocking(argv, timeout, env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err)
            out.seek(0)
            err.seek(0)
            proc.stdout, proc.stderr = out.read(), err.read()
        # Under qemu-user the outer wine is now and then ended by SIGKILL once its
        # program's work is done: that status is not the program's, whose work the
        # harness reads from the host afterwards (a watched program's exit code comes
        # from GetExitCodeProcess).
        killed = proc.returncode in (-signal.SIGKILL, 128 + signal.SIGKILL)
        if check and proc.returncode != 0 and not (killed and i386_emulated()):
            raise WineError(f"{' '.join(map(str, argv))}: exit {proc.returncode}\n"
                            f"{proc.stdout.decode(errors='replace')}"
                            f"{proc.stderr.decode(errors='replace')}")
        return proc

    def wine(self, *args, native: bool = False, timeout=120, check=True):
        """Runs a Windows program in this host (`native`: the 64-bit loader, for the
        64-bit registry view of a 64-bit host)."""
        loader = _wine64() if native else "wine"
        return self._run([loader, *map(str, args)], timeout=timeout, check=check)

    def start(self):
        """Starts the host's server and lets its boot finish (see the module note)."""
        # Kept up for a minute after the last program, so that the steps of a run share
        # one boot, yet a host left behind by a failed run still goes away.
        self._run(["wineserver", "-p60"], timeout=30)
        self.wine("cmd", "/c", "exit")

    def stop(self):
        """Ends every program of the host and its server; the registry is written back."""
        self._run(["wineserver", "-k"], timeout=60, check=False)
        self._run(["wineserver", "-w"], timeout=60, check=False)

    def reboot(self, while_up=None):
        """A restart as Windows does it: every program ends (locks are released), the
        boot-time rename list is carried out and cleared. Run values are not started.
        On a 64-bit host the list is carried out by a 64-bit wineboot, which reads a
        system32 path as the 64-bit folder, not the 32-bit program's SysWOW64: there,
        check the list itself (pending_renames) and reboot a 32-bit host instead.
        `while_up`, when given, is called once the host has booted, before it stops (a
        later start would boot it again)."""
        self._run(["wineserver", "-k"], timeout=60, check=False)
        self._run(["wineboot", "-r"], timeout=120)
        if while_up:
            while_up()
        self.stop()

    # ---- Paths ----
    @property
    def is64(self) -> bool:
        return self.arch == "win64"

    @property
    def system_dir(self) -> str:
        """The system folder as a 32-bit program names it."""
        return r"C:\windows\system32"

    def unix_path(self, win_path: str, native: bool = False) -> Path:
        """Where a Windows path of this host lies on the Unix side. Each existing part is
        matched without regard to case, as Windows does; `native` addresses the 64-bit
        view (on a 64-bit host a 32-bit program's system32 is syswow64)."""
        p = PureWindowsPath(win_path)
        drive = p.drive.lower()
        if not drive.endswith(":"):
            raise ValueError(f"not an absolute Windows path: {win_path!r}")
        base = (self.prefix / "dosdevices" / drive).resolve()
        parts = list(p.parts[1:])
        if self.is64 and not native and len(parts) >= 2 and drive == "c:" \
                and parts[0].lower() == "windows" and parts[1].lower() == "system32":
            parts[1] = "syswow64"
        cur = base
        for part in parts:
            match = None
            if cur.is_dir():
                want = part.lower()
                for entry in os.listdir(cur):
                    if entry.lower() == want:
                        match = entry
                        break
            cur = cur / (match or part)
        return cur

    def within(self, path: Path) -> Path:
        """`path`, once it is sure to lie in this prefix: Wine links some folders of the
        profile (Desktop, Documents, ...) to the Unix home, and a harness that writes
        there would write outside the host."""
        real, prefix = Path(os.path.realpath(path)), Path(os.path.realpath(self.prefix))
        if real != prefix and prefix not in real.parents:
            raise WineError(f"{path} leads out of the host, to {real}")
        return path

    def write_file(self, win_path: str, data: bytes, native: bool = False):
        """Puts a file in place (its folders too), as a new file: never written through
        a link shared with the template, nor outside the prefix."""
        path = self.unix_path(win_path, native)
        self.within(path.parent)
        path.parent.mkdir(parents=True, exist_ok=True)
        if path.exists() or path.is_symlink():
            path.unlink()
        path.write_bytes(data)

    def read_file(self, win_path: str, native: bool = False) -> bytes | None:
        path = self.unix_path(win_path, native)
        return path.read_bytes() if path.is_file() else None

    def exists(self, win_path: str, native: bool = False) -> bool:
        return self.unix_path(win_path, native).exists()

    def remove_file(self, win_path: str, native: bool = False):
        path = self.unix_path(win_path, native)
        if path.is_file():
            path.unlink()

    def install(self, unix_source: Path | str, win_path: str, native: bool = False):
        self.write_file(win_path, Path(unix_source).read_bytes(), native)

    # ---- The clean baseline ----
    def library_stub(self, size: int) -> bytes:
        """A small valid library that carries Wine's builtin marker, padded to `size`.
        Wine then loads its own builtin for the name, so the host keeps working, while
        the file has the size the cleaner looks for. (A zero-filled file would not do:
        Wine refuses such an imm32.dll and MessageBoxW returns without a box.)"""
        folder = self.unix_path(r"C:\windows\system32", native=True)
        for name in ("sfc.dll", "icmp.dll", "wmi.dll", "normaliz.dll"):
            path = folder / name
            if path.is_file():
                data = path.read_bytes()
                if BUILTIN_MARKER in data[:0x80] and len(data) <= size:
                    return data + bytes(size - len(data))
        raise WineError(f"no small builtin library in {folder} to pad to {size} bytes")

    def set_clean_libraries(self, generation: str):
        """imm32.dll, midimap.dll and lpk.dll of the system folder at the sizes the
        cleaner takes for clean in `generation` (both views on a 64-bit host)."""
        views = (False, True) if self.is64 else (False,)
        for name, size in CLEAN_SIZES[generation].items():
            for native in views:
                self.write_file(self.system_dir + "\\" + name, self.library_stub(size), native)

    # ---- Registry ----
    def reg_import(self, text: str, native: bool = False):
        """Imports a .reg document (REGEDIT4 or Windows Registry Editor 5.00) with regedit;
        `native` writes the 64-bit view of a 64-bit host."""
        with tempfile.NamedTemporaryFile("wb", suffix=".reg", dir=self.prefix / "drive_c",
                                         delete=False) as f:
            f.write(b"\xff\xfe" + text.replace("\n", "\r\n").encode("utf-16-le"))
            name = os.path.basename(f.name)
        try:
            self.wine("regedit", "/s", "C:\\" + name, native=native)
        finally:
            os.unlink(self.prefix / "drive_c" / name)

    def registry(self, links: set | None = None) -> dict:
        """The registry as saved in the prefix (call after stop()): {"HKLM\\...": {name:
        (type, value)}}, key paths as written there, the default value named "". `links`,
        when given, receives the paths of the keys saved as registry links."""
        out = {}
        for file, root in (("system.reg", "HKLM"), ("user.reg", "HKCU")):
            path = self.prefix / file
            if path.exists():
                out.update(parse_reg_file(path.read_text(encoding="utf-8", errors="replace"),
                                          root, links))
        return out

    def user_sid(self) -> str:
        """The user's SID, by which the native names of HKCU's keys go
        (\\Registry\\User\\<sid>\\...): user.reg names it in its header."""
        text = (self.prefix / "user.reg").read_text(encoding="utf-8", errors="replace")
        m = re.search(r"^;; All keys relative to REGISTRY\\\\User\\\\(\S+)$", text, re.M)
        if not m:
            raise WineError("user.reg does not name the user's SID")
        return m.group(1)

    def live_registry(self, tools: Path | str) -> dict:
        """The registry of the running host as its server holds it now, in registry()'s
        form (volatile keys left out, as the saved files leave them out), the default
        user's keys under HKU: saved by regsave.exe, which ends no program."""
        name = f"regsave-{os.getpid()}-{time.monotonic_ns()}"
        files = (f"C:\\{name}-machine.reg", "HKLM"), (f"C:\\{name}-users.reg", "HKU")
        try:
            self.wine(Path(tools) / "regsave.exe", *(path for path, _ in files))
            out = {}
            for path, root in files:
                out.update(parse_reg_file(self.unix_path(path).read_text(encoding="utf-8",
                                                                         errors="replace"), root))
        finally:
            for path, _ in files:
                self.remove_file(path)
        user = f"HKU\\{USER_SID}"
        return {"HKCU" + key[len(user):] if key == user or key.startswith(user + "\\") else key:
                values for key, values in out.items()}

    # ---- Programs ----
    def hold(self, tools: Path | str, image: str, files=(), share_read: bool = False,
             options=()):
        """Starts hold.exe copied to the Windows path `image` (a family image name), holding
        `files` open (with hold.exe's `options`, such as --share-all); returns the running
        process once it holds them."""
        self.install(Path(tools) / "hold.exe", image)
        args = ["wine", image] + (["--share-read"] if share_read else []) + list(options) + list(files)
        proc = subprocess.Popen(args, env=self.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = proc.stdout.readline().decode(errors="replace").strip()
        if line != "ready":
            proc.kill()
            raise WineError(f"hold.exe as {image}: {line or 'no answer'}")
        return proc

    def hold64(self, image: str):
        """Starts a 64-bit program under the Windows path `image` (a family image name) of
        a 64-bit host: the host's own 64-bit command interpreter copied there, which then
        waits on its input until it is ended; returns the running process once it runs.
        The copy loses Wine's builtin marker, or Wine would run its own builtin of that
        name (rundll32.exe) in its place."""
        if not self.is64:
            raise WineError(f"a 64-bit {image} needs a 64-bit host")
        data = bytearray(self.read_file(r"C:\windows\system32\cmd.exe", native=True))
        at = data.find(BUILTIN_MARKER, 0, 0x80)
        if at >= 0:
            data[at:at + len(BUILTIN_MARKER)] = bytes(len(BUILTIN_MARKER))
        self.write_file(image, bytes(data))
        proc = subprocess.Popen([_wine64(), image, "/k", "echo ready"], env=self.env(),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        line = proc.stdout.readline().decode(errors="replace").strip()
        if line != "ready":
            proc.kill()
            raise WineError(f"a 64-bit {image}: {line or 'no answer'}")
        return proc

    def processes(self) -> list:
        """(image name, process id) of every program running in the (started) host."""
        # A 64-bit host's wmic is a 64-bit program: the 32-bit loader cannot start it.
        out = self.wine("wmic", "process", "get", "name,processid", native=self.is64).stdout
        text = out.decode("utf-16") if out[:2] == b"\xff\xfe" else out.decode(errors="replace")
        rows = []
        for line in text.splitlines()[1:]:
            parts = line.split()
            if len(parts) >= 2 and parts[-1].isdigit():
                rows.append((" ".join(parts[:-1]), int(parts[-1])))
        return rows

    def watch(self, tools: Path | str, program: str, command_line: str | None = None,
              timeout: float = 30) -> dict:
        """Runs the Windows program `program` under watch.exe with exactly `command_line`
        (default: the quoted program path) and returns the record of the run: started
        (startError if not), exited, exitCode (the program's own, from
        GetExitCodeProcess), timedOut, crashed and crashCode, runMs, styleWatched (the
        trace shows the program's calls), debugStrings (cutDebugStrings: those the trace
        cut short), boxes (title, text, shown, icon, buttons; called, and then style,
        callTitle, callText, callCut) and events (each {"debugString": i} or {"box": i},
        in order). Nothing is debugged: the same on a machine that runs Wine's 32-bit
        side under an emulator."""
        out_name = f"watch-{os.getpid()}-{time.monotonic_ns()}.json"
        args = [str(Path(tools) / "watch.exe"), "--timeout", str(int(timeout * 1000)),
                "--out", "C:\\" + out_name]
        if command_line is not None:
            args += ["--cmdline-hex", command_line.encode("utf-8").hex()]
        args.append(program)
        self.relay = True
        try:
            proc = self.wine(*args, timeout=timeout + 30, check=False)
        finally:
            self.relay = False
        out = self.prefix / "drive_c" / out_name
        if not out.exists():
            raise WineError(f"watch.exe wrote no report (exit {proc.returncode}):\n"
                            f"{proc.stderr.decode(errors='replace')[-4000:]}")
        report = json.loads(out.read_text(encoding="utf-8"))
        out.unlink()
        return watch_record(report, proc.stderr.decode("utf-8", errors="replace"))


# ---- Wine's saved registry files ----
_KEY_LINE = re.compile(r"^\[(.*)\](?: \d+)?$")


# An escape of the saved files: \x and up to four hex digits, or one character.
_ESCAPE = re.compile(r"\\(x[0-9a-fA-F]{1,4}|.)", re.S)
_ESCAPED = {"n": "\n", "r": "\r", "t": "\t", "0": "\0", "a": "\a", "b": "\b", "e": "\x1b",
            "f": "\f", "v": "\v"}


def _unescape(text: str) -> str:
    if "\\" not in text:
        return text

    def one(m):
        e = m.group(1)
        return chr(int(e[1:], 16)) if e[0] == "x" and len(e) > 1 else _ESCAPED.get(e, e)

    return _ESCAPE.sub(one, text)


def _split_name(line: str):
    """The value name of a value line and the rest after '='."""
    if line.startswith("@="):
        return "", line[2:]
    i, esc = 1, False
    while i < len(line):
        if esc:
            esc = False
        elif line[i] == "\\":
            esc = True
        elif line[i] == '"':
            break
        i += 1
    return _unescape(line[1:i]), line[i + 2:]


def _parse_value(data: str):
    if data.startswith('"'):
        return 1, _unescape(data[1:-1])
    if data.startswith("dword:"):
        return 4, int(data[6:], 16)
    m = re.match(r"str\((\d+)\):\"(.*)\"$", data)
    if m:
        return int(m.group(1)), _unescape(m.group(2))
    m = re.match(r"hex(?:\(([0-9a-fA-F]+)\))?:(.*)$", data)
    if m:
        kind = int(m.group(1), 16) if m.group(1) else 3
        raw = bytes(int(b, 16) for b in m.group(2).replace(" ", "").split(",") if b)
        return kind, raw
    return None, data


def parse_reg_file(text: str, root: str, links: set | None = None) -> dict:
    """The keys of a saved registry file; the paths of keys saved as registry links (a
    "#link" line under the key) go into `links`."""
    keys, current, current_path = {}, None, None
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        while line.endswith("\\") and i + 1 < len(lines) and not line.startswith("["):
            i += 1  # hex data continues on the next line
            line = line[:-1] + lines[i].strip()
        i += 1
        m = _KEY_LINE.match(line)
        if m:
            current_path = root + "\\" + _unescape(m.group(1))
            current = keys.setdefault(current_path, {})
            continue
        if line == "#link" and current_path and links is not None:
            links.add(current_path)
            continue
        if current is None or not (line.startswith('"') or line.startswith("@=")):
            continue
        name, data = _split_name(line)
        current[name] = _parse_value(data)
    return keys


SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"


def pending_renames(registry: dict) -> list:
    """The boot-time rename list as (source, target) pairs, in order: paths as stored
    ("\\??\\C:\\..."), a target starting with "!" replaces, an empty one deletes."""
    values = find_key(registry, SESSION_MANAGER) or {}
    kind, data = values.get("PendingFileRenameOperations", (None, None))
    if kind is None:
        return []
    if isinstance(data, bytes):
        data = data.decode("utf-16-le")
    items = data.split("\0")
    pairs = []
    for i in range(0, len(items) - 1, 2):
        if items[i]:
            pairs.append((items[i], items[i + 1]))
    return pairs


def multi_sz_hex(strings) -> str:
    """A REG_MULTI_SZ value in .reg notation (hex(7):...)."""
    raw = "".join(s + "\0" for s in strings) + "\0"
    return "hex(7):" + ",".join(f"{b:02x}" for b in raw.encode("utf-16-le"))


def find_key(registry: dict, path: str):
    """The values of a key, its path compared without regard to case; None if absent."""
    want = path.lower()
    for key, values in registry.items():
        if key.lower() == want:
            return values
    return None
