#!/usr/bin/env python3
"""Checks on the built HaesolClear.exe and HaesolScan.exe themselves: what Windows 2000 to 7
needs to load and run each as intended, read from the file with objdump and its resources.

  check_exe.py --exe EXE --objdump OBJDUMP --source TREE CHECK

CHECK is one of: headers, imports, resources, reproducible.
"""

import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

ALLOWED_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll",
                "msvcrt.dll"}
# Absent from Windows 2000: an import of any of them stops the program from loading there.
LATE_BOUND = ("RegDeleteKeyExW", "GetNativeSystemInfo", "GetProductInfo")
STACK_RESERVE = 8 * 1024 * 1024
VISTA_ID = "{e2011457-1546-43c5-a5fe-008deee3d3f0}"
WIN7_ID = "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"
RT_VERSION, RT_MANIFEST = 16, 24

# What tells the two programs apart, by file name: the cleaner is a window-less GUI
# program that must run elevated; the scan a console program any user may run, which
# cannot change the host because it imports none of the functions that do.
PROGRAMS = {
    "HaesolClear.exe": {"subsystem": (2, "Windows GUI"), "level": "requireAdministrator",
                        "target": "HaesolClear", "forbidden": ()},
    "HaesolScan.exe": {"subsystem": (3, "Windows console"), "level": "asInvoker",
                       "target": "HaesolScan",
                       "forbidden": ("SetFileAttributesW", "DeleteFileW", "CopyFileW", "MoveFileW",
                                     "MoveFileExW", "SHFileOperationW", "RegSetValueExW",
                                     "RegDeleteValueW", "RegDeleteKeyW", "TerminateProcess",
                                     "MessageBoxW")},
}


def program(exe: Path) -> dict:
    return PROGRAMS[exe.name]


# ---- objdump ----
def objdump_private(objdump: str, exe: Path) -> str:
    return subprocess.run([objdump, "-p", str(exe)], check=True, capture_output=True,
                          text=True).stdout


def header_fields(dump: str) -> dict:
    """The "Name<tab>value" lines of objdump's PE header listing."""
    fields = {}
    for line in dump.splitlines():
        m = re.match(r"^([A-Za-z/]+)\s+(\S.*)$", line)
        if m and m.group(1) not in fields:
            fields[m.group(1)] = m.group(2).strip()
    return fields


def imports(dump: str) -> dict:
    """{dll name: [function names]} from objdump's import tables."""
    table, current = {}, None
    for line in dump.splitlines():
        m = re.match(r"^\s*DLL Name: (\S+)", line)
        if m:
            current = table.setdefault(m.group(1), [])
            continue
        # "<tab>vma<tab> hint  name": one imported function of the current DLL
        m = re.match(r"^\t[0-9a-f]+\t\s*\d+\s+(\S+)", line)
        if current is not None and m:
            current.append(m.group(1))
        elif not line.strip():
            current = None
    return table


# ---- PE resources ----
class Pe:
    def __init__(self, data: bytes):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        self.nt = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.nt:self.nt + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, nsections, self.timestamp, _, _, opt_size, _ = struct.unpack_from(
            "<HHIIIHH", data, self.nt + 4)
        self.opt = self.nt + 24
        self.magic = struct.unpack_from("<H", data, self.opt)[0]
        self.checksum_offset = self.opt + 64
        ndirs = struct.unpack_from("<I", data, self.opt + 92)[0]
        self.dirs = [struct.unpack_from("<II", data, self.opt + 96 + 8 * i) for i in range(ndirs)]
        self.sections = []
        sec = self.opt + opt_size
        for i in range(nsections):
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", data, sec + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), va, max(vsize, rawsize), rawptr))

    def offset(self, rva: int) -> int:
        for _, va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"rva {rva:#x} lies in no section")

    def resources(self) -> dict:
        """{(type, name, language): bytes} for every resource."""
        rva, _ = self.dirs[2]
        if not rva:
            return {}
        base = self.offset(rva)
        out = {}

        def walk(off, path):
            named, ids = struct.unpack_from("<HH", self.data, base + off + 12)
            for i in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, base + off + 16 + 8 * i)
                if ident & 0x80000000:
                    n = struct.unpack_from("<H", self.data, base + (ident & 0x7FFFFFFF))[0]
                    start = base + (ident & 0x7FFFFFFF) + 2
                    ident = self.data[start:start + 2 * n].decode("utf-16-le")
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, path + (ident,))
                else:
                    data_rva, size = struct.unpack_from("<II", self.data, base + target)
                    start = self.offset(data_rva)
                    out[path + (ident,)] = self.data[start:start + size]

        walk(0, ())
        return out


def version_strings(block: bytes) -> dict:
    """The strings of a VS_VERSIONINFO resource, and its fixed-info signature as "#sig"."""
    out = {}

    def parse(off, end, depth):
        while off + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", block, off)
            if length == 0:
                break
            key_end = off + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[off + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            if depth == 0 and value_length >= 4:
                out["#sig"] = struct.unpack_from("<I", block, value)[0]
            if kind == 1 and depth >= 2 and value_length:
                text = block[value:value + 2 * value_length].decode("utf-16-le")
                out[key] = text.rstrip("\0")
            children = (value + (value_length * (2 if kind == 1 else 1)) + 3) & ~3
            parse(children, off + length, depth + 1)
            off = (off + length + 3) & ~3

    parse(0, len(block), 0)
    return out


# ---- The checks ----
def check_headers(exe: Path, objdump: str) -> list:
    dump = objdump_private(objdump, exe)
    f = header_fields(dump)
    pe = Pe(exe.read_bytes())
    faults = []
    expect = [
        ("file format", "pei-i386" in dump, "pei-i386 (a 32-bit x86 image)"),
        ("machine", pe.machine == 0x14C, "0x14c (i386)"),
        ("optional header magic", pe.magic == 0x10B, "0x10b (PE32)"),
        ("Subsystem", int(f.get("Subsystem", "0").split()[0], 16) == program(exe)["subsystem"][0],
         "%d (%s)" % program(exe)["subsystem"]),
        ("SizeOfStackReserve", int(f.get("SizeOfStackReserve", "0"), 16) == STACK_RESERVE,
         f"{STACK_RESERVE:#x}"),
        # Windows 2000 (5.0) refuses an image that asks for a newer subsystem or system.
        ("MajorSubsystemVersion", int(f.get("MajorSubsystemVersion", "99")) <= 5, "5 or less"),
        ("MajorOSystemVersion", int(f.get("MajorOSystemVersion", "99")) <= 5, "5 or less"),
        ("link timestamp", pe.timestamp == 0, "0 (none, so the bytes are reproducible)"),
    ]
    got = {"file format": re.search(r"file format (\S+)", dump).group(1),
           "machine": hex(pe.machine), "optional header magic": hex(pe.magic),
           "link timestamp": pe.timestamp}
    for name, ok, wanted in expect:
        if not ok:
            faults.append(f"{name}: expected {wanted}, got {got.get(name, f.get(name))}")
    return faults


def check_imports(exe: Path, objdump: str) -> list:
    table = imports(objdump_private(objdump, exe))
    faults = []
    if not table:
        return ["no import table found"]
    for dll in table:
        if dll.lower() not in ALLOWED_DLLS:
            faults.append(f"imports from {dll}: expected only {sorted(ALLOWED_DLLS)}")
    for dll, names in table.items():
        for name in names:
            if name in LATE_BOUND:
                faults.append(f"{name} is imported from {dll}: it must be looked up at run "
                              "time, Windows 2000 lacks it")
            if name in program(exe)["forbidden"]:
                faults.append(f"{name} is imported from {dll}: {exe.name} must have no way "
                              "to change the host")
    data = exe.read_bytes()
    for name in LATE_BOUND:
        if name.encode() + b"\0" not in data:
            faults.append(f"{name} is not named in the image: nothing looks it up at run time")
    return faults


def check_resources(exe: Path, objdump: str) -> list:
    res = Pe(exe.read_bytes()).resources()
    faults = []
    manifests = [v for k, v in res.items() if k[0] == RT_MANIFEST]
    if [k[1] for k in res if k[0] == RT_MANIFEST] != [1]:
        faults.append(f"manifest resources: expected one with id 1, got "
                      f"{[k[1:] for k in res if k[0] == RT_MANIFEST]}")
    if manifests:
        root = ET.fromstring(manifests[0])
        levels = [e.attrib for e in root.iter() if e.tag.endswith("requestedExecutionLevel")]
        level = program(exe)["level"]
        if levels != [{"level": level, "uiAccess": "false"}]:
            faults.append(f"execution level: expected {level} without uiAccess, got {levels}")
        oses = {e.attrib.get("Id", "").lower() for e in root.iter() if e.tag.endswith("supportedOS")}
        for name, ident in (("Vista", VISTA_ID), ("7", WIN7_ID)):
            if ident not in oses:
                faults.append(f"supportedOS: Windows {name} ({ident}) missing, got {sorted(oses)}")
    versions = [v for k, v in res.items() if k[0] == RT_VERSION]
    if len(versions) != 1:
        faults.append(f"version resources: expected 1, got {len(versions)}")
    else:
        strings = version_strings(versions[0])
        if strings.get("#sig") != 0xFEEF04BD:
            faults.append(f"version resource: fixed file info signature missing, got "
                          f"{strings.get('#sig')}")
        for key, want in (("ProductName", "Haesol Clear"), ("OriginalFilename", exe.name)):
            if strings.get(key) != want:
                faults.append(f"version {key}: expected {want!r}, got {strings.get(key)!r}")
    return faults


def check_reproducible(exe: Path, objdump: str, source: Path) -> list:
    """Builds the product again from a copy of the tree at another path into another build
    folder and compares the bytes."""
    presets = json.loads((source / "CMakePresets.json").read_text())
    preset = next(p for p in presets["configurePresets"] if p["name"] == "win32")
    with tempfile.TemporaryDirectory(prefix="hc-repro-") as tmp:
        tree = Path(tmp) / "elsewhere" / "tree"
        shutil.copytree(source, tree, ignore=shutil.ignore_patterns("build", ".git"))
        build = Path(tmp) / "b"
        toolchain = preset["toolchainFile"].replace("${sourceDir}", str(tree))
        args = ["cmake", "-S", str(tree), "-B", str(build), "-G", preset["generator"],
                f"-DCMAKE_TOOLCHAIN_FILE={toolchain}"]
        args += [f"-D{k}={v}" for k, v in preset.get("cacheVariables", {}).items()]
        subprocess.run(args, check=True, capture_output=True)
        subprocess.run(["cmake", "--build", str(build), "--target", program(exe)["target"], "-j",
                        str(os.cpu_count() or 2)], check=True, capture_output=True)
        again = (build / exe.name).read_bytes()
    first = exe.read_bytes()
    if first == again:
        return []
    diff = next(i for i in range(min(len(first), len(again))) if first[i] != again[i]) \
        if len(first) == len(again) else None
    return [f"a second build of the same source differs: sizes {len(first)} and {len(again)}"
            + (f", first difference at byte {diff:#x}" if diff is not None else "")
            + f" (if {exe} is older than the source, rebuild it with make exe)"]


CHECKS = {"headers": check_headers, "imports": check_imports, "resources": check_resources,
          "reproducible": check_reproducible}


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exe", type=Path, required=True)
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--source", type=Path, required=True)
    ap.add_argument("check", choices=sorted(CHECKS))
    args = ap.parse_args()
    if not args.exe.is_file():
        print(f"{args.exe} is missing: build it first (make exe)")
        return 1
    fn = CHECKS[args.check]
    faults = fn(args.exe, args.objdump, args.source) if args.check == "reproducible" \
        else fn(args.exe, args.objdump)
    for fault in faults:
        print(f"FAIL {args.check}: {fault}")
    if not faults:
        print(f"{args.check}: {args.exe} ({args.exe.stat().st_size} bytes) as required")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
