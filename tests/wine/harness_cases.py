#!/usr/bin/env python3
"""The Wine harness's own tools on a clone of the template host: hold.exe keeps files
from being deleted and shows up under the family image name it was copied to; a reboot
ends every program and then carries out the boot-time rename list, in order; the
registry regsave.exe reads from the running host is what it holds now, and what the
host's files hold once it stops.

  harness_cases.py --list
  harness_cases.py --tools DIR --work DIR --case NAME
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from winehost import (SESSION_MANAGER, WineHost, multi_sz_hex,  # noqa: E402
                      pending_renames)

VERSION = "win7"


def deleted_by_cmd(host: WineHost, path: str) -> bool:
    host.wine("cmd", "/c", f"del {path}", check=False)
    return not host.exists(path)


def hold_keeps_files(host: WineHost, tools: Path) -> list:
    faults = []
    held, shared = r"C:\data\held.txt", r"C:\data\shared.txt"
    host.write_file(held, b"held")
    host.write_file(shared, b"shared")
    exclusive = host.hold(tools, r"C:\windows\temp\smx4pnp.exe", [held])
    reader = host.hold(tools, r"C:\windows\temp\ahnabc.exe", [shared], share_read=True)
    names = [name.lower() for name, _ in host.processes()]
    for image in ("smx4pnp.exe", "ahnabc.exe"):
        if image not in names:
            faults.append(f"process list: expected {image}, got {names}")
    # (path, may another program read it, what it must hold)
    for path, readable, content in ((held, False, b"held"), (shared, True, b"shared")):
        typed = host.wine("cmd", "/c", f"type {path}", check=False).stdout
        if (typed == content) != readable:
            faults.append(f"reading {path} while held: expected "
                          f"{'its content' if readable else 'a refusal'}, got {typed!r}")
        if deleted_by_cmd(host, path):
            faults.append(f"{path} was deleted while held")
    exclusive.kill()
    reader.kill()
    exclusive.wait()
    reader.wait()
    for path in (held, shared):
        if not deleted_by_cmd(host, path):
            faults.append(f"{path} could not be deleted after its holder ended")
    return faults


def reboot_carries_out_pending_list(host: WineHost, tools: Path) -> list:
    faults = []
    files = {r"C:\data\gone.txt": b"gone", r"C:\data\new.txt": b"new copy",
             r"C:\data\target.txt": b"old copy", r"C:\data\held.txt": b"held"}
    for path, content in files.items():
        host.write_file(path, content)
    planted = [(r"\??\C:\data\gone.txt", ""),
               (r"\??\C:\data\new.txt", r"!\??\C:\data\target.txt"),
               (r"\??\C:\data\held.txt", "")]
    host.reg_import("Windows Registry Editor Version 5.00\n\n"
                    f"[{SESSION_MANAGER.replace('HKLM', 'HKEY_LOCAL_MACHINE')}]\n"
                    f'"PendingFileRenameOperations"='
                    f"{multi_sz_hex([s for pair in planted for s in pair])}\n")
    holder = host.hold(tools, r"C:\windows\temp\smx4pnp.exe", [r"C:\data\held.txt"])
    host.stop()
    holder.wait()
    listed = pending_renames(host.registry())
    if listed != planted:
        faults.append(f"pending list read back: expected {planted}, got {listed}")
    host.reboot()
    expected = {r"C:\data\gone.txt": None, r"C:\data\new.txt": None,
                r"C:\data\target.txt": b"new copy", r"C:\data\held.txt": None}
    for path, content in expected.items():
        got = host.read_file(path)
        if got != content:
            faults.append(f"{path} after the reboot: expected "
                          f"{'no file' if content is None else content!r}, got {got!r}")
    left = pending_renames(host.registry())
    if left:
        faults.append(f"pending list after the reboot: expected empty, got {left}")
    return faults


def live_registry_is_the_servers(host: WineHost, tools: Path) -> list:
    faults = []
    probe = r"Software\HarnessProbe"
    host.reg_import("Windows Registry Editor Version 5.00\n\n"
                    f"[HKEY_LOCAL_MACHINE\\{probe}]\n"
                    '"Text"="해솔 text"\n"Number"=dword:0000002a\n'
                    f'"List"={multi_sz_hex(["a", "b"])}\n"Bytes"=hex:01,02,ff\n"Gone"="x"\n\n'
                    f"[HKEY_LOCAL_MACHINE\\{probe}\\Gone]\n\n"
                    f"[HKEY_CURRENT_USER\\{probe}]\n@=\"default\"\n")
    host.wine("reg", "delete", f"HKLM\\{probe}", "/v", "Gone", "/f")
    host.wine("reg", "delete", f"HKLM\\{probe}\\Gone", "/f")
    live = host.live_registry(tools)
    # What was written, strings without their last terminator, as the saved files hold them.
    expected = {
        f"HKLM\\{probe}": {"Text": (1, "해솔 text"), "Number": (4, 42), "List": (7, "a\0b\0"),
                           "Bytes": (3, b"\x01\x02\xff")},
        f"HKLM\\{probe}\\Gone": None,
        f"HKCU\\{probe}": {"": (1, "default")},
    }
    for key, values in expected.items():
        if live.get(key) != values:
            faults.append(f"{key} read live: expected {values}, got {live.get(key)}")
    host.stop()
    saved = host.registry()
    machine_and_user = {k: v for k, v in live.items() if not k.startswith("HKU\\")}
    if machine_and_user != saved:
        apart = sorted(k for k in set(machine_and_user) | set(saved)
                       if machine_and_user.get(k) != saved.get(k))
        faults.append(f"{len(apart)} keys read live differ from the files the stopped host "
                      f"saved, first {apart[:3]}")
    return faults


CASES = {
    "harness_hold_keeps_files": hold_keeps_files,
    "harness_live_registry_is_the_servers": live_registry_is_the_servers,
    "harness_reboot_carries_out_pending_list": reboot_carries_out_pending_list,
}


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--case", choices=sorted(CASES))
    ap.add_argument("--tools", type=Path)
    ap.add_argument("--work", type=Path)
    args = ap.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    if not (args.tools and args.work and args.case):
        ap.error("--tools, --work and --case are needed")
    for tool in ("hold.exe", "regsave.exe"):
        if not (args.tools / tool).is_file():
            print(f"{args.tools / tool} is missing: build the win32 preset first (make exe)")
            return 1
    template = WineHost.template(args.work / "templates", "win32", VERSION)
    host = template.clone(args.work / "cases" / args.case)
    try:
        host.start()
        faults = CASES[args.case](host, args.tools)
    finally:
        host.stop()
    if faults:
        print("FAILED:\n  " + "\n  ".join(faults))
        print(f"  host kept for a look: {host.prefix}")
        return 1
    print(f"{args.case}: as expected")
    host.remove()
    return 0


if __name__ == "__main__":
    sys.exit(main())
