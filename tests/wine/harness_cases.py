#!/usr/bin/env python3
"""The Wine harness's own tools on a clone of the template host: hold.exe keeps files
from being deleted and shows up under the family image name it was copied to, and holds
files sharing delete or mapped as an image as Windows programs do; fileattr.exe sets and
reads attributes that every name of a file shares; reglink.exe makes registry links that
the saved registry shows with their targets; a reboot ends every program and then carries
out the boot-time rename list, in order; the registry regsave.exe reads from the running
host is what it holds now, and what the host's files hold once it stops.

  harness_cases.py --list
  harness_cases.py --tools DIR --work DIR --case NAME
"""

import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from case_driver import arguments, finish, unbuilt  # noqa: E402
from winehost import (SESSION_MANAGER, WineHost, find_key,  # noqa: E402
                      multi_sz_hex, pending_renames)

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


def holders_share_delete_and_map_images(host: WineHost, tools: Path) -> list:
    faults = []
    shared, mapped, other = r"C:\data\shared.txt", r"C:\data\mapped.dll", r"C:\data\other.txt"
    host.write_file(shared, b"shared")
    image = host.library_stub(20480)
    host.write_file(mapped, image)
    host.write_file(other, b"other bytes")
    sharer = host.hold(tools, r"C:\keepers\sharekeeper.exe", [shared], options=["--share-all"])
    imager = host.hold(tools, r"C:\keepers\imagekeeper.exe", [mapped], options=["--image"])
    if host.wine("cmd", "/c", f"type {shared}", check=False).stdout != b"shared":
        faults.append(f"{shared}: held sharing everything, yet it could not be read")
    # A delete of a file held sharing delete succeeds, but the file goes with its holder.
    host.wine("cmd", "/c", f"del {shared}", check=False)
    if not host.exists(shared):
        faults.append(f"{shared}: gone while its holder still had it open")
    # A mapped image can be read and renamed, but neither overwritten nor deleted.
    if not host.wine("cmd", "/c", f"type {mapped}", check=False).stdout.startswith(b"MZ"):
        faults.append(f"{mapped}: mapped as an image, yet it could not be read")
    host.wine("cmd", "/c", f"copy /y {other} {mapped}", check=False)
    if host.read_file(mapped) != image:
        faults.append(f"{mapped}: overwritten while mapped as an image")
    if deleted_by_cmd(host, mapped):
        faults.append(f"{mapped}: deleted while mapped as an image")
    host.wine("cmd", "/c", f"ren {mapped} renamed.dll", check=False)
    if host.exists(mapped) or not host.exists(r"C:\data\renamed.dll"):
        faults.append(f"{mapped}: could not be renamed while mapped as an image")
    for proc in (sharer, imager):
        proc.kill()
        proc.wait()
    host.stop()
    if host.exists(shared):
        faults.append(f"{shared}: still there after its holder ended, though it was deleted")
    if not host.exists(r"C:\data\renamed.dll"):
        faults.append("the delete of the mapped image was put off, not refused")
    host.start()
    if not deleted_by_cmd(host, r"C:\data\renamed.dll"):
        faults.append("the mapped image could not be deleted after its holder ended")
    return faults


def fileattr_attributes_follow_the_file(host: WineHost, tools: Path) -> list:
    faults = []
    first, second, missing = r"C:\data\lib.dll", r"C:\data\second.dll", r"C:\data\none.dll"
    host.write_file(first, b"library")
    os.link(host.unix_path(first), host.unix_path(first).parent / "second.dll")
    tool = r"C:\harness\fileattr.exe"
    host.install(tools / "fileattr.exe", tool)

    def read(*paths):
        return host.wine(tool, *paths, check=False).stdout.decode(errors="replace").split()

    set_out = host.wine(tool, "--set", "7", first, check=False).stdout.strip()
    if set_out != b"ready":
        faults.append(f"fileattr.exe --set: expected ready, got {set_out!r}")
    # Read-only, hidden and system (and the archive bit every file has), on both names.
    got = read(first, second, missing)
    if got != ["0x27", "0x27", "absent"]:
        faults.append(f"attributes of both names and a missing file: expected 0x27, 0x27, absent, got {got}")
    host.wine(tool, "--set", "80", second, check=False)
    got = read(first)
    if got != ["0x20"]:
        faults.append(f"attributes cleared through the second name: expected 0x20 on the first, got {got}")
    if host.wine(tool, "--set", "7", missing, check=False).returncode != 1:
        faults.append("fileattr.exe --set on a missing file did not fail")
    return faults


def reglink_links_read_back(host: WineHost, tools: Path) -> list:
    faults = []
    host.reg_import("Windows Registry Editor Version 5.00\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Target]\n\"v\"=\"machine\"\n\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Target\\Sub]\n\"w\"=dword:00000002\n\n"
                    "[HKEY_CURRENT_USER\\Software\\UserTarget]\n\"u\"=\"user\"\n")
    tool = r"C:\harness\reglink.exe"
    host.install(tools / "reglink.exe", tool)
    links = {r"HKCR\CLSID\{11111111-2222-3333-4444-555555555555}\l": r"\Registry\Machine\SOFTWARE\Target",
             r"HKCU\Software\UserLink": rf"\Registry\User\{host.user_sid()}\Software\UserTarget"}
    made = host.wine(tool, *[a for pair in links.items() for a in pair], check=False)
    if made.stdout.strip() != b"ready":
        faults.append(f"reglink.exe: expected ready, got {made.stdout!r}")
    # A plain open follows a link; a second link at a name taken is refused.
    for key, value in ((r"HKCR\CLSID\{11111111-2222-3333-4444-555555555555}\l", b"machine"),
                       (r"HKCU\Software\UserLink", b"user")):
        shown = host.wine("reg", "query", key, check=False).stdout
        if value not in shown:
            faults.append(f"reg query {key}: expected the target's value {value!r}, got {shown!r}")
    again = host.wine(tool, r"HKCU\Software\UserLink", r"\Registry\Machine\SOFTWARE\Target", check=False)
    if again.returncode != 1:
        faults.append(f"a second link at a taken name: expected exit 1, got {again.returncode} {again.stdout!r}")
    host.stop()
    saved_links = set()
    reg = host.registry(saved_links)
    want = {r"HKLM\Software\Classes\CLSID\{11111111-2222-3333-4444-555555555555}\l": links[
        r"HKCR\CLSID\{11111111-2222-3333-4444-555555555555}\l"],
            r"HKCU\Software\UserLink": links[r"HKCU\Software\UserLink"]}
    got = {k: reg[k]["SymbolicLinkValue"][1].decode("utf-16-le") for k in saved_links if k in want}
    if got != want:
        faults.append(f"links in the saved registry: expected {want}, got {got} (all links: {sorted(saved_links)})")
    if (find_key(reg, r"HKLM\Software\Target") or {}).get("v") != (1, "machine") or \
            find_key(reg, r"HKLM\Software\Target\Sub") is None:
        faults.append("the link's target lost its value or its subkey")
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
    "harness_holders_share_delete_and_map_images": holders_share_delete_and_map_images,
    "harness_fileattr_attributes_follow_the_file": fileattr_attributes_follow_the_file,
    "harness_reglink_links_read_back": reglink_links_read_back,
    "harness_live_registry_is_the_servers": live_registry_is_the_servers,
    "harness_reboot_carries_out_pending_list": reboot_carries_out_pending_list,
}


def main() -> int:
    args = arguments(__doc__, CASES, "tools", "work", choices=sorted(CASES))
    if args is None:
        return 0
    if unbuilt(*(args.tools / tool for tool in ("hold.exe", "fileattr.exe", "reglink.exe",
                                               "regsave.exe"))):
        return 1
    template = WineHost.template(args.work / "templates", "win32", VERSION)
    host = template.clone(args.work / "cases" / args.case)
    try:
        host.start()
        faults = CASES[args.case](host, args.tools)
    finally:
        host.stop()
    return finish(host, faults, f"{args.case}: as expected")


if __name__ == "__main__":
    sys.exit(main())
