#!/usr/bin/env python3
"""Runs a host scenario with the real HaesolClear.exe under Wine.

The scenario's plan (simrun --plan) says what to set up; this driver makes the host in a
copy of the template prefix, runs the cleaner under watch.exe, reads back what the run
left (and, when the scenario asks, what a reboot left), and hands those facts to
simrun --compare, which checks them against the scenario's expectations and against the
same scenario on the simulated host.

  run_wine.py --simrun SIMRUN --exe EXE --tools DIR --work DIR [--setup-only] SCENARIO.json

Exit status 0: as expected and as on the simulated host; 1: a difference (named);
77: the scenario describes a host Wine cannot stand for; 2: the harness failed. --setup-only makes the host and its holders, prints what Windows
programs see of it, and keeps it for a look, without running the cleaner.

What Wine makes us do here:
- The Windows version is set with `winecfg -v`, so one template per architecture serves
  every version. Writing Wine's "Version" value under HKCU\\Software\\Wine directly is
  not enough: Wine 8 reads "win7" there as Server 2008 R2 and "win2008r2" as Windows 7,
  and the cleaner tells a workstation from a server.
- Wine's shell probes the folders it resolves (PathFileExistsW on the cache, desktop and
  profile folders) inside the cleaner's process before the first cure; those probes of
  folders are dropped so that the cleaner's own probes are compared.
- wineboot moves every file of system32\\dllcache into place; the cache folder is moved
  aside for the reboot, as Windows keeps its cache.
- Wine keeps a file's DOS attributes apart from its bytes, per inode (read-only in the
  Unix mode, hidden and system in an extended attribute): they are set and read with a
  Windows call (fileattr.exe), so that a hard link shares them as on Windows.
- regedit makes no registry links: reglink.exe does, after the import.
- A boot-time list Windows refuses: keyacl.exe leaves Session Manager's key granting
  reading only, which Wine's MoveFileExW then cannot add to, as on Windows.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "wine"))
from winehost import WineError, WineHost, pending_renames  # noqa: E402

SKIP = 77
# What the 32-bit cleaner's own trace lines look like: "pid:tid:trace:path:Function args".
TRACE_LINE = re.compile(r"^([0-9a-f]+):[0-9a-f]+:trace:(\w+):(\w+) (.*)$")
# Processes the harness starts to hold locked files, and how each holds them: names that
# contain no family name.
KEEPERS = {
    "exclusive": (r"C:\keepers\lockkeeper.exe", []),
    "read": (r"C:\keepers\readkeeper.exe", ["--share-read"]),
    "sharesDelete": (r"C:\keepers\sharekeeper.exe", ["--share-all"]),
    "image": (r"C:\keepers\imagekeeper.exe", ["--image"]),
}
# The harness's own programs in the host, where the cleaner looks for nothing.
FILEATTR = r"C:\harness\fileattr.exe"
REGLINK = r"C:\harness\reglink.exe"
KEYACL = r"C:\harness\keyacl.exe"
SESSION_MANAGER = r"SYSTEM\CurrentControlSet\Control\Session Manager"
SETTLE_SECONDS = 2.0


class ScenarioHost(WineHost):
    """A clone that can trace the cleaner's probes and keeps each run's output."""

    trace = False
    last = None

    def env(self):
        env = super().env()
        if self.trace:
            env["WINEDEBUG"] = "-all,+pid,+loaddll,+path"
        return env

    def _run(self, argv, timeout=120, check=True):
        self.last = super()._run(argv, timeout, check)
        return self.last


# ---- Folders ----
def folders_of(host: WineHost) -> dict:
    """The folders the cleaner will be given on this host, read from the prefix."""
    reg = host.registry()
    user = {k.lower(): v for k, v in reg.items()}

    def value(key, name):
        values = user.get(key.lower()) or {}
        return values.get(name, (None, None))[1]

    profile = value(r"HKCU\Volatile Environment", "USERPROFILE")
    temp = value(r"HKCU\Environment", "TMP") or value(r"HKCU\Environment", "TEMP")
    cache = value(r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders", "Cache")
    if not (profile and temp and cache):
        raise WineError(f"folders not found in the prefix: profile {profile}, temp {temp}, "
                        f"cache {cache}")
    temp = temp.replace("%USERPROFILE%", profile)
    return {"windows": r"C:\windows", "system": r"C:\windows\system32",
            "temp": temp.rstrip("\\") + "\\", "profile": profile, "cache": cache, "drive": "C:"}


def expand(path: str, folders: dict, program: str) -> str:
    path = path.replace("%program%", program)
    for name, value in folders.items():
        path = path.replace(f"%{name}%", value)
    return path


# ---- Registry ----
def reg_string(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def reg_document(keys: list, extra: str = "") -> str:
    lines = ["Windows Registry Editor Version 5.00", ""]
    roots = {"HKCR": "HKEY_CLASSES_ROOT", "HKCU": "HKEY_CURRENT_USER", "HKLM": "HKEY_LOCAL_MACHINE"}
    for key in keys:
        lines.append(f"[{roots[key['root']]}\\{key['path']}]")
        for v in key["values"]:
            name = "@" if v["name"] == "" else reg_string(v["name"])
            data = bytes.fromhex(v["data"])
            if v["type"] == 4 and len(data) == 4:
                lines.append(f"{name}=dword:{int.from_bytes(data, 'little'):08x}")
            else:
                lines.append(f"{name}=hex({v['type']:x}):" + ",".join(f"{b:02x}" for b in data))
        lines.append("")
    return "\n".join(lines) + extra


def saved_keys(root: str, path: str, native: bool, is64: bool) -> list:
    """Where the prefix's saved registry keeps a key of the view the cleaner (or, with
    `native`, a 64-bit program) sees: HKCR is HKCU's and HKLM's Software\\Classes, and a
    32-bit program's HKLM\\SOFTWARE and CLSID lie under Wow6432Node on a 64-bit host."""
    low = path.lower()
    if root == "HKCR":
        sub = path
        if is64 and not native and (low == "clsid" or low.startswith("clsid\\")):
            sub = "Wow6432Node\\" + path
        return [f"HKCU\\Software\\Classes\\{sub}", f"HKLM\\Software\\Classes\\{sub}"]
    if root == "HKLM" and is64 and not native and low.startswith("software\\") \
            and not low.startswith("software\\classes"):
        return ["HKLM\\Software\\Wow6432Node\\" + path[len("software\\"):]]
    return [f"{root}\\{path}"]


def follow_links(index: dict, key: str) -> str:
    """The key a path names once the registry's symbolic links are followed: Wine keeps
    the keys both views share (such as ...\\CurrentVersion\\Policies) as a link from
    the Wow6432Node place to the 64-bit key. `index` maps lower-cased saved key paths to
    their values."""
    parts = key.split("\\")
    for i in range(2, len(parts) + 1):
        link = (index.get("\\".join(parts[:i]).lower()) or {}).get("SymbolicLinkValue")
        if link and link[0] == 6:
            target = link[1].decode("utf-16-le") if isinstance(link[1], bytes) else link[1]
            # The user's own keys are saved as HKCU's (user.reg); others under HKU.
            target = re.sub(r"(?i)^\\registry\\user\\s-1-5-21-[^\\]+\\", r"HKCU\\", target)
            for nt, root in (("\\registry\\machine\\", "HKLM\\"), ("\\registry\\user\\", "HKU\\")):
                if target.lower().startswith(nt):
                    target = root + target[len(nt):]
            return follow_links(index, "\\".join([target] + parts[i:]))
    return key


def value_bytes(kind, data) -> bytes:
    if isinstance(data, bytes):
        return data
    if isinstance(data, int):
        return data.to_bytes(4, "little")
    return (data + "\0").encode("utf-16-le")


# ---- Attributes and registry links ----
ATTRIBUTE_NAMES = ((0x1, "readOnly"), (0x2, "hidden"), (0x4, "system"))


def attribute_names(attributes: int) -> list:
    return [name for bit, name in ATTRIBUTE_NAMES if attributes & bit]


def set_attributes(host: WineHost, tools: Path, files: list):
    """Gives each (path, native, attributes) its attributes with SetFileAttributesW."""
    for native in (False, True):
        pairs = [a for path, n, attributes in files if n == native for a in (f"{attributes:x}", path)]
        if pairs:
            host.install(tools / "fileattr.exe", FILEATTR)
            out = host.wine(FILEATTR, *(["--native"] if native else []), "--set", *pairs).stdout
            if out.decode(errors="replace").strip() != "ready":
                raise WineError(f"fileattr.exe --set: {out!r}")


def read_attributes(host: WineHost, tools: Path, files: list) -> dict:
    """{(path, native): attributes or None} of the (started) host, by GetFileAttributesW."""
    out = {}
    for native in (False, True):
        paths = sorted({path for path, n in files if n == native})
        if not paths:
            continue
        host.install(tools / "fileattr.exe", FILEATTR)
        lines = host.wine(FILEATTR, *(["--native"] if native else []), *paths).stdout.decode().split()
        if len(lines) != len(paths):
            raise WineError(f"fileattr.exe: {len(paths)} paths, {len(lines)} answers: {lines}")
        for path, line in zip(paths, lines):
            out[(path, native)] = None if line == "absent" else int(line, 16)
    return out


def observed_files(plan: dict, folders: dict) -> list:
    return [(expand(o["path"], folders, plan["program"]), o["native"])
            for o in plan["observe"] if o["kind"] == "file"]


def native_key_name(host: WineHost, root: str, path: str) -> str:
    """The name a registry link gives its target: the key's native path."""
    if root == "HKCR":
        return "\\Registry\\Machine\\Software\\Classes\\" + path
    if root == "HKCU":
        return f"\\Registry\\User\\{host.user_sid()}\\" + path
    return "\\Registry\\Machine\\" + path


def make_links(host: WineHost, tools: Path, keys: list):
    """The scenario's registry links, each leading to its target's native name."""
    pairs = [a for k in keys if k.get("link")
             for a in (f"{k['root']}\\{k['path']}", native_key_name(host, k["link"]["root"], k["link"]["path"]))]
    if pairs:
        host.install(tools / "reglink.exe", REGLINK)
        out = host.wine(REGLINK, *pairs).stdout
        if out.decode(errors="replace").strip() != "ready":
            raise WineError(f"reglink.exe: {out!r}")


# ---- Facts ----
def observe(host: WineHost, plan: dict, folders: dict, attributes: dict) -> dict:
    links = set()
    reg = host.registry(links)
    index = {k.lower(): v for k, v in reg.items()}
    links = {k.lower() for k in links}
    items = {}
    for o in plan["observe"]:
        fact = {}
        if o["kind"] == "file":
            path = expand(o["path"], folders, plan["program"])
            data = host.read_file(path, o["native"])
            fact["exists"] = data is not None
            if data is not None:
                fact["size"] = len(data)
                if len(data) <= 256:
                    fact["content"] = data.hex()
                found = attributes.get((path, o["native"]))
                if found is None:
                    raise WineError(f"{path}: no attributes read while the host was up")
                fact["attributes"] = attribute_names(found)
            elif host.unix_path(path, o["native"]).is_dir():
                fact["exists"] = True
                fact["folder"] = True
        else:
            values, below, link = None, False, False
            for key in saved_keys(o["root"], o["path"], o["native"], host.is64):
                if o.get("link"):
                    # A planted link is looked at as itself: only the keys above it are followed.
                    parent, _, name = key.rpartition("\\")
                    key = follow_links(index, parent) + "\\" + name
                    link = link or key.lower() in links
                else:
                    key = follow_links(index, key)
                values = index.get(key.lower())
                # Wine saves a key that has subkeys but no values only through its subkeys.
                prefix = key.lower() + "\\"
                below = below or any(k.startswith(prefix) for k in index)
                if values is not None:
                    break
            if o["kind"] == "key":
                fact["exists"] = values is not None or below
                if fact["exists"] and link:
                    fact["link"] = True
            else:
                found = (values or {}).get(o["value"])
                fact["exists"] = found is not None
                if found is not None:
                    kind, data = found
                    fact["type"] = kind
                    fact["data"] = value_bytes(kind, data).hex()
        items[o["id"]] = fact
    pending = []
    for source, target in pending_renames(reg):
        entry = {"from": source}
        if target:
            entry["to"] = target.lstrip("!")
            entry["replace"] = target.startswith("!")
        pending.append(entry)
    return {"items": items, "pending": pending}


def unescape(text: str) -> str:
    """A string as Wine's debugstr_w writes it: L"..." with C escapes."""
    if text.startswith('L"'):
        text = text[2:]
    text = text[:text.rfind('"')] if '"' in text else text
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n in "xu" and re.match(r"[0-9a-fA-F]{4}", text[i + 2:i + 6]):
                out.append(chr(int(text[i + 2:i + 6], 16)))
                i += 6
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def probes_of(trace: str, host: WineHost) -> list:
    """The cleaner's PathFileExistsW arguments, in order, without the shell's own probes
    of the folders it resolves for the cleaner (they come before the first cure)."""
    pid, probes = None, []
    for line in trace.splitlines():
        m = TRACE_LINE.match(line)
        if not m:
            continue
        proc, channel, function, args = m.groups()
        if channel == "loaddll" and "HaesolClear.exe" in args:
            pid = proc
        elif proc == pid and function == "PathFileExistsW":
            probes.append(unescape(args))
    while probes and host.unix_path(probes[0]).is_dir():
        probes.pop(0)
    return probes


# ---- The run ----
def plant(host: ScenarioHost, plan: dict, folders: dict, tools: Path):
    """Puts the scenario's files and registry entries on the (started) host, and sets its
    Windows version."""
    program = plan["program"]
    attributes = []
    for f in plan["files"]:
        path = expand(f["path"], folders, program)
        if f["folder"]:
            host.within(host.unix_path(path, f["native"])).mkdir(parents=True, exist_ok=True)
            continue
        if f.get("junction"):
            # Wine 8 makes no junction of its own, but shows a Unix link to a folder as
            # one: DIRECTORY | REPARSE_POINT, its names read at the target.
            target = host.within(host.unix_path(expand(f["junction"], folders, program), native=True))
            target.mkdir(parents=True, exist_ok=True)
            link = host.unix_path(path, f["native"])
            host.within(link.parent).mkdir(parents=True, exist_ok=True)
            os.symlink(target, link)
            continue
        if f.get("hardLink"):
            # Wine shows a second Unix name of a file as a hard link (nNumberOfLinks 2).
            link = host.unix_path(path, f["native"])
            host.within(link.parent).mkdir(parents=True, exist_ok=True)
            os.link(host.unix_path(expand(f["hardLink"], folders, program), f["native"]), link)
            continue
        if "content" in f:
            data = bytes.fromhex(f["content"])
        elif f["size"] >= 16384:
            data = host.library_stub(f["size"])  # a loadable library, should Wine map it
        else:
            data = bytes(f["size"])
        host.write_file(path, data, f["native"])
        if f["attributes"]:
            attributes.append((path, f["native"], f["attributes"]))
    set_attributes(host, tools, attributes)
    keys = [k for k in plan["registry"] if not k.get("link")]
    plain = [k for k in keys if not k["native"]]
    native = [k for k in keys if k["native"]]
    host.reg_import(reg_document(plain))
    if native:
        host.reg_import(reg_document(native), native=True)
    make_links(host, tools, plan["registry"])
    host.wine("winecfg", "-v", plan["windows"], native=host.is64)
    if plan["bootListRefused"]:
        host.install(tools / "keyacl.exe", KEYACL)
        out = host.wine(KEYACL, SESSION_MANAGER).stdout
        if out.decode(errors="replace").strip() != "ready":
            raise WineError(f"keyacl.exe: {out!r}")


def start_programs(host: ScenarioHost, plan: dict, folders: dict, tools: Path) -> tuple:
    """Starts the programs that hold the locked files, then the family's stand-ins in the
    scenario's order; returns both lists of running processes."""
    program = plan["program"]
    keepers = []
    for lock, (image, options) in KEEPERS.items():
        held = [expand(f["path"], folders, program) for f in plan["files"] if f["lock"] == lock]
        if held:
            keepers.append(host.hold(tools, image, held, options=options))
    family = []
    for i, p in enumerate(plan["processes"]):
        image = f"C:\\running\\{i}\\{p['image']}"
        family.append((p["label"], host.hold64(image) if p["native"] else host.hold(tools, image)))
    return keepers, family


def swap_folders(host: WineHost, plan: dict, folders: dict) -> list:
    """Another program's moves on the stopped host: each folder renamed aside and a
    junction (a Unix link to the folder, as Wine shows one) put in its place; "made", or
    "refused" when the folder cannot be renamed."""
    program = plan["program"]
    out = []
    for swap in plan["beforeReboot"]:
        folder = host.unix_path(expand(swap["swap"], folders, program))
        aside = host.unix_path(expand(swap["aside"], folders, program))
        target = host.within(host.unix_path(expand(swap["junction"], folders, program)))
        host.within(folder.parent)
        host.within(aside.parent)
        if not folder.is_dir() or folder.is_symlink() or aside.exists():
            out.append("refused")
            continue
        os.rename(folder, aside)
        os.symlink(target, folder)
        out.append("made")
    return out


def fates(family: list) -> dict:
    """Whether each stand-in process still runs. The exit code a Windows program gave
    the process it ended does not reach the Unix side, so an ended process is "ended"."""
    deadline = time.monotonic() + SETTLE_SECONDS
    while time.monotonic() < deadline and any(p.poll() is None for _, p in family):
        time.sleep(0.05)
    out = {}
    for label, proc in family:
        code = proc.poll()
        out[label] = "alive" if code is None else "ended"
    return out


def show_setup(host: ScenarioHost, plan: dict, folders: dict, tools: Path, keepers: list):
    """What Windows programs see of the planted host, for a look by hand: each file's
    attributes and Unix inode (hard links share one), the holders, the registry links."""
    files = observed_files(plan, folders)
    attributes = read_attributes(host, tools, files)
    for path, native in files:
        found = attributes.get((path, native))
        unix = host.unix_path(path, native)
        what = "absent" if found is None else f"attributes 0x{found:x} {attribute_names(found)}"
        if unix.is_symlink():
            what += f", a link to {os.readlink(unix)}"
        elif unix.is_file():
            st = unix.stat()
            what += f", {st.st_size} bytes, inode {st.st_ino}, {st.st_nlink} name(s)"
        print(f"  {path}{' (64-bit view)' if native else ''}: {what}")
    for proc in keepers:
        print(f"  holder {' '.join(proc.args[1:])}: {'running' if proc.poll() is None else 'ended'}")
    for proc in keepers:
        proc.kill()
    host.stop()
    links = set()
    reg = host.registry(links)
    for key in sorted(links):
        kind, data = reg[key].get("SymbolicLinkValue", (None, b""))
        target = data.decode("utf-16-le") if isinstance(data, bytes) else data
        print(f"  registry link {key} -> {target} (type {kind})")
    print(f"  host kept for a look: {host.prefix}")


def run(args) -> int:
    plan_proc = subprocess.run([args.simrun, "--plan", args.scenario], capture_output=True, text=True)
    if plan_proc.returncode != 0:
        print(plan_proc.stderr.strip() or plan_proc.stdout.strip())
        return 2
    plan = json.loads(plan_proc.stdout)
    name = plan["name"]
    if not plan["onWine"]:
        print(f"{name}: a host for the simulated host only")
        return SKIP

    started = time.monotonic()
    arch = "win64" if plan["host64"] else "win32"
    template = WineHost.template(args.work / "templates", arch, "win7")
    clone = template.clone(args.work / "scenarios" / name)
    host = ScenarioHost(clone.prefix, arch)
    raw = {}
    try:
        folders = folders_of(host)
        host.install(args.exe, plan["program"])
        host.start()
        plant(host, plan, folders, args.tools)
        keepers, family = start_programs(host, plan, folders, args.tools)
        if args.setup_only:
            show_setup(host, plan, folders, args.tools, keepers + [p for _, p in family])
            return 0
        command_line = expand(plan["commandLine"], folders, plan["program"])
        host.trace = True
        report = host.watch(args.tools, plan["program"], command_line)
        trace = host.last.stderr.decode(errors="replace")
        host.trace = False
        raw["processes"] = fates(family)
        for proc in keepers + [p for _, p in family]:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        files = observed_files(plan, folders)
        attributes = read_attributes(host, args.tools, files)
        host.stop()
        raw.update(folders=folders, exitCode=report.get("exitCode"),
                   debug=report.get("debugStrings", []), probes=probes_of(trace, host))
        raw["boxes"] = [{"text": b.get("text"), "title": b.get("title"), "style": b.get("style"),
                         "shown": b.get("shown")} for b in report.get("boxes", [])]
        raw.update(observe(host, plan, folders, attributes))
        raw["beforeReboot"] = swap_folders(host, plan, folders)
        if plan["reboot"]:
            cache = host.unix_path(r"C:\windows\system32\dllcache")
            aside = host.prefix / "dllcache-aside"
            if cache.is_dir():
                cache.rename(aside)
            after = {}

            def booted():
                # The boot is over: the cache comes back before anything is looked at.
                if aside.is_dir():
                    aside.rename(cache)
                after.update(read_attributes(host, args.tools, files))

            host.reboot(while_up=booted)
            raw["afterReboot"] = observe(host, plan, folders, after)
    except (WineError, subprocess.TimeoutExpired, OSError) as e:
        print(f"{name}: the Wine harness failed: {e}")
        print(f"  host kept for a look: {host.prefix}")
        host.stop()
        return 2

    faults = []
    if not report.get("started"):
        faults.append(f"the cleaner did not start (error {report.get('startError')})")
    if report.get("timedOut") or report.get("crashed"):
        faults.append(f"the run timed out or crashed: {report}")
    if not report.get("styleWatched"):
        faults.append("the trace shows no calls of the cleaner: styles are unknown")
    for i in report.get("cutDebugStrings", []):
        faults.append(f"debugger line {i} was cut short by Wine's trace: {raw['debug'][i]!r}")
    for i, b in enumerate(raw["boxes"]):
        if not b["shown"]:
            faults.append(f"box {i} was asked for but never shown: {b['text']!r}")

    facts_file = host.prefix / "facts.json"
    facts_file.write_text(json.dumps(raw, ensure_ascii=False, indent=1), encoding="utf-8")
    compare = subprocess.run([args.simrun, "--compare", args.scenario, str(facts_file)],
                             capture_output=True, text=True)
    print(compare.stdout.strip() or compare.stderr.strip())
    for fault in faults:
        print(f"{name}: under Wine, {fault}")
    print(f"  ({arch} prefix, Windows {plan['windows']}, {len(raw['probes'])} probes and "
          f"{len(raw['debug'])} debugger lines compared, {time.monotonic() - started:.1f} s)")
    if compare.returncode != 0 or faults:
        print(f"  host and facts kept for a look: {host.prefix}")
        return 1 if compare.returncode in (0, 1) else 2
    shutil.rmtree(host.prefix, ignore_errors=True)
    return 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--simrun", required=True)
    ap.add_argument("--exe", type=Path, required=True)
    ap.add_argument("--tools", type=Path, required=True)
    ap.add_argument("--work", type=Path, required=True)
    ap.add_argument("--setup-only", action="store_true")
    ap.add_argument("scenario")
    args = ap.parse_args()
    for path in (args.exe, *(args.tools / f"{tool}.exe" for tool in ("watch", "hold", "fileattr", "reglink", "keyacl"))):
        if not path.is_file():
            print(f"{path} is missing: build the win32 preset first (make exe)")
            return 2
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
