#!/usr/bin/env python3
"""Checks on the built HaesolClear.exe and HaesolScan.exe themselves: what Windows 2000 to 7
needs to load and run each as intended, read from the file with objdump and its resources.

  check_exe.py --exe EXE --objdump OBJDUMP --source TREE CHECK
  check_exe.py --programs LIST --objdump OBJDUMP --source TREE lean
  check_exe.py --exe EXE --objdump OBJDUMP --source TREE --expect-fault REGEX CHECK
  check_exe.py --exe EXE --rules PROGRAM ... --expect-fault REGEX CHECK
  check_exe.py --source TREE --list-late-bound

CHECK is one of: headers, imports, resources, reproducible, lean. lean holds for every
Windows program the build makes that is not a test (LIST names them, one a line): the
image has its own entry point and no C runtime start-up, so nothing would run a static
constructor, and it carries no unwind tables, imports from the six system libraries only
and keeps its relocations. With --expect-fault the check must fail, with a fault that
matches REGEX: that is how the checks are shown to catch what they look for; --rules
checks such a program by the rules of one of the two.

The functions the programs look up at run time and must never import (Windows 2000 lacks
them, or they are ntdll's, or their library is not one of the six) are read from the
source tree: the rows of src/platform/late_bound_entries.h. --list-late-bound prints them
for the build, one a line: the name, its number of arguments and its library.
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
# The table of the functions looked up at run time, one row each:
# X(where, library, name, result, (parameters)).
LATE_BOUND_H = Path("src/platform/late_bound_entries.h")
# What only a C runtime's start-up code imports: parsing argv, running the initializer
# tables, registering and running exit handlers.
CRT_STARTUP = {"__getmainargs", "__wgetmainargs", "__set_app_type", "_initterm", "_cexit",
               "_amsg_exit", "atexit", "_onexit", "__dllonexit"}
# Output sections that carry code run before the entry point: the C runtime's tables
# (.CRT$XC* and .CRT$XI* land in .CRT), constructor arrays, and thread-local data with
# its callbacks (.tls).
INITIALIZER_SECTIONS = {".CRT", ".ctors", ".init_array", ".tls"}
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
STACK_RESERVE = 1024 * 1024
VISTA_ID = "{e2011457-1546-43c5-a5fe-008deee3d3f0}"
WIN7_ID = "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"
RT_VERSION, RT_MANIFEST = 16, 24

# What tells the two programs apart, by file name: the cleaner is a window-less GUI
# program that must run elevated; the scan a console program any user may run, which
# cannot change the host because it imports none of the functions that do, but the one
# rename of its own report file, from one place.
# Each is held to a size (the README names both), so that code that makes it grow is
# seen: the cleaner to under 32 KiB, what it is pushed to machines as; the scanner to its
# size as built rounded up to a whole KiB, and one KiB more.
PROGRAMS = {
    "HaesolClear.exe": {"subsystem": (2, "Windows GUI"), "level": "requireAdministrator",
                        "target": "HaesolClear", "forbidden": (), "size": 32 * 1024 - 1},
    "HaesolScan.exe": {"subsystem": (3, "Windows console"), "level": "asInvoker",
                       "target": "HaesolScan", "size": 65 * 1024,
                       "forbidden": ("SetFileAttributesW", "DeleteFileW", "CopyFileW", "MoveFileW",
                                     "SHFileOperationW", "RegSetValueExW", "RegDeleteValueW",
                                     "RegDeleteKeyW", "TerminateProcess", "MessageBoxW"),
                       # The one change it makes: its finished report file (/out) renamed
                       # onto its name, from one place in the code.
                       "once": ("MoveFileExW",)},
}
# The program whose rules a one-fault program is checked by (--rules).
RULES = {}


def program(exe: Path) -> dict:
    return PROGRAMS[RULES.get("as", exe.name)]


# ---- The source ----
def late_bound_rows(source: Path) -> list:
    """(name, number of arguments, library) of each function the programs look up at run
    time: absent from Windows 2000, or ntdll's, or of a library beyond the six, so an
    import of any of them stops the program from loading there, or ties it to a library
    beyond the six."""
    text = (source / LATE_BOUND_H).read_text().replace("\\\n", " ")
    text = re.sub(r"/\*.*?\*/|//[^\n]*", "", text, flags=re.S)
    rows = [(name, params.count(",") + 1 if params.strip() else 0, library)
            for library, name, params in
            re.findall(r"\bX\(\s*\w+,\s*(\w+),\s*(\w+),\s*[^,()]+,\s*\(([^)]*)\)\s*\)", text)]
    if not rows:
        raise ValueError(f"{source / LATE_BOUND_H} lists no late-bound function (X(...) rows)")
    return rows


def late_bound(source: Path) -> list:
    return [name for name, _, _ in late_bound_rows(source)]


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
        self.machine, nsections, self.timestamp, symbols, nsymbols, opt_size, \
            self.characteristics = struct.unpack_from("<HHIIIHH", data, self.nt + 4)
        self.opt = self.nt + 24
        self.magic = struct.unpack_from("<H", data, self.opt)[0]
        self.image_base = struct.unpack_from("<I", data, self.opt + 28)[0]
        self.checksum_offset = self.opt + 64
        self.dll_characteristics = struct.unpack_from("<H", data, self.opt + 70)[0]
        ndirs = struct.unpack_from("<I", data, self.opt + 92)[0]
        self.dirs = [struct.unpack_from("<II", data, self.opt + 96 + 8 * i) for i in range(ndirs)]
        self.sections = []
        self.virtual_sizes = {}
        sec = self.opt + opt_size
        for i in range(nsections):
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", data, sec + 40 * i)
            name = name.rstrip(b"\0").decode()
            if name.startswith("/") and name[1:].isdigit() and symbols:
                # A long name, kept in the string table after the symbols.
                at = symbols + 18 * nsymbols + int(name[1:])
                name = data[at:data.index(b"\0", at)].decode()
            self.sections.append((name, va, max(vsize, rawsize), rawptr))
            self.virtual_sizes[name] = vsize

    def offset(self, rva: int) -> int:
        for _, va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"rva {rva:#x} lies in no section")

    def relocated(self) -> set:
        """The RVAs of the 32-bit words the base relocations adjust."""
        if len(self.dirs) <= 5 or not self.dirs[5][0]:
            return set()
        rva, size = self.dirs[5]
        start = self.offset(rva)
        out, pos = set(), start
        while pos + 8 <= start + size:
            page, block = struct.unpack_from("<II", self.data, pos)
            if block < 8:
                break
            for i in range((block - 8) // 2):
                entry = struct.unpack_from("<H", self.data, pos + 8 + 2 * i)[0]
                if entry >> 12 == 3:  # IMAGE_REL_BASED_HIGHLOW
                    out.add(page + (entry & 0xFFF))
            pos += block
        return out

    def constructor_lists(self):
        """(constructors, destructors): the entries of the two lists the linker lays out
        at the end of the code section, each -1, the entries, 0. An entry is the address
        of a function in that section, so a base relocation adjusts it. None when the
        code section holds no such pair of lists."""
        text = next((s for s in self.sections if s[0] == ".text"), None)
        if text is None:
            return None
        _, va, _, raw = text
        size = self.virtual_sizes[".text"]
        code = self.data[raw:raw + size]
        relocated = self.relocated()

        def entries(pos):
            """The entries of a list whose -1 starts at `pos`, and the position after its
            0; None when no list starts there."""
            if code[pos:pos + 4] != b"\xff\xff\xff\xff":
                return None
            found, pos = [], pos + 4
            while pos + 4 <= len(code):
                word = struct.unpack_from("<I", code, pos)[0]
                if word == 0:
                    return found, pos + 4
                if va + pos not in relocated or not 0 <= word - self.image_base - va < size:
                    return None
                found.append(word)
                pos += 4
            return None

        lists, pos = None, code.find(b"\xff\xff\xff\xff")
        while pos >= 0:
            first = entries(pos)
            second = entries(first[1]) if first else None
            if second:
                lists = (first[0], second[0])
            pos = code.find(b"\xff\xff\xff\xff", pos + 1)
        return lists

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
        ("file size", exe.stat().st_size <= program(exe)["size"],
         f"at most {program(exe)['size']} bytes"),
    ]
    got = {"file format": re.search(r"file format (\S+)", dump).group(1),
           "machine": hex(pe.machine), "optional header magic": hex(pe.magic),
           "link timestamp": pe.timestamp, "file size": f"{exe.stat().st_size} bytes"}
    for name, ok, wanted in expect:
        if not ok:
            faults.append(f"{name}: expected {wanted}, got {got.get(name, f.get(name))}")
    return faults


def import_faults(table: dict, late: list, forbidden=()) -> list:
    """Imports a program that must load on Windows 2000 with nothing installed may not
    have: a library beyond the six, or a late-bound function (`late`); nor any of
    `forbidden`."""
    faults = []
    if not table:
        return ["no import table found"]
    for dll in table:
        if dll.lower() not in ALLOWED_DLLS:
            faults.append(f"imports from {dll}: expected only {sorted(ALLOWED_DLLS)}")
    for dll, names in table.items():
        for name in names:
            if name in late:
                faults.append(f"{name} is imported from {dll}: it must be looked up at run "
                              "time (Windows 2000 lacks it, or its library is not one of the "
                              "six)")
            if name in forbidden:
                faults.append(f"{name} is imported from {dll}: the program must have no way "
                              "to change the host")
    return faults


def import_slots(dump: str) -> dict:
    """{function name: the address of its import slot}, from objdump's import tables: each
    library's first thunk, four bytes a function, in the order listed."""
    base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", dump, re.M).group(1), 16)
    slots, first, index = {}, None, 0
    for line in dump.splitlines():
        # " vma<tab>hint table, time stamp, forward chain, name, first thunk"
        m = re.match(r"^ [0-9a-f]{8}\t[0-9a-f]{8} [0-9a-f]{8} [0-9a-f]{8} [0-9a-f]{8} ([0-9a-f]{8})", line)
        if m:
            first, index = int(m.group(1), 16), 0
            continue
        m = re.match(r"^\t[0-9a-f]+\t\s*\d+\s+(\S+)", line)
        if m and first is not None:
            slots[m.group(1)] = base + first + 4 * index
            index += 1
    return slots


def call_sites(objdump: str, exe: Path, slot: int) -> int:
    """The instructions of the code that read the import slot at `slot`: one a function
    that calls it (a function that calls it twice may read it once, into a register)."""
    code = subprocess.run([objdump, "-d", str(exe)], check=True, capture_output=True,
                          text=True).stdout
    return len(re.findall(rf"\*?0x{slot:x}\b", code))


def check_imports(exe: Path, objdump: str, source: Path) -> list:
    late = late_bound(source)
    dump = objdump_private(objdump, exe)
    faults = import_faults(imports(dump), late, program(exe)["forbidden"])
    slots = import_slots(dump)
    for name in program(exe).get("once", ()):
        if name in slots and (sites := call_sites(objdump, exe, slots[name])) != 1:
            faults.append(f"{name} is read from {sites} places: the program may make its "
                          "one change from one place only")
    # Both programs carry the whole table, which names every row.
    data = exe.read_bytes()
    for name in late:
        if name.encode() + b"\0" not in data:
            faults.append(f"{name} is not named in the image: its run-time look-up is missing")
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


def check_lean(exe: Path, objdump: str, source: Path) -> list:
    """A program with its own entry point and no C runtime start-up: nothing runs
    initializers, so it must have none; no unwind tables; the six libraries only;
    relocations kept, so Windows may load it anywhere (ASLR)."""
    pe = Pe(exe.read_bytes())
    table = imports(objdump_private(objdump, exe))
    faults = import_faults(table, late_bound(source))
    startup = sorted(n for names in table.values() for n in names if n in CRT_STARTUP)
    if startup:
        faults.append(f"imports the C runtime's start-up ({', '.join(startup)}): the program "
                      "must have its own entry point")
    names = [name for name, _, _, _ in pe.sections]
    for name in names:
        if name in INITIALIZER_SECTIONS:
            faults.append(f"section {name}: initializers that only a C runtime start-up runs")
        if name.startswith(".eh_fram"):  # a stripped image keeps 8 characters of a name
            faults.append("section .eh_frame: unwind tables (build without exceptions and "
                          "unwind tables)")
    lists = pe.constructor_lists()
    if lists is None:
        faults.append("the constructor and destructor lists are not in the code section: "
                      "cannot tell whether a static constructor is there")
    else:
        ctors, dtors = lists
        if ctors:
            faults.append(f"{len(ctors)} static constructor(s) at "
                          f"{', '.join(hex(a) for a in ctors)}: nothing runs them without the "
                          "C runtime start-up; make the object constant-initialized")
        if dtors:
            faults.append(f"{len(dtors)} static destructor(s): nothing runs them")
    if pe.characteristics & IMAGE_FILE_RELOCS_STRIPPED or not pe.relocated():
        faults.append("no base relocations: Windows could not move the image (ASLR)")
    if not pe.dll_characteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE:
        faults.append("DYNAMIC_BASE is not set: Windows would not move the image (ASLR)")
    return faults


CHECKS = {"headers": check_headers, "imports": check_imports, "resources": check_resources,
          "reproducible": check_reproducible, "lean": check_lean}


# The checks that read the source tree besides the image.
WITH_SOURCE = {"imports", "reproducible", "lean"}


def run_check(check: str, exe: Path, objdump: str, source: Path) -> list:
    fn = CHECKS[check]
    return fn(exe, objdump, source) if check in WITH_SOURCE else fn(exe, objdump)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exe", type=Path)
    ap.add_argument("--programs", type=Path, help="a file naming the programs, one a line")
    ap.add_argument("--objdump")
    ap.add_argument("--source", type=Path)
    ap.add_argument("--expect-fault", metavar="REGEX")
    ap.add_argument("--rules", choices=sorted(PROGRAMS),
                    help="check by this program's rules (a one-fault program)")
    ap.add_argument("--list-late-bound", action="store_true",
                    help="print the functions looked up at run time as name|arguments|library")
    ap.add_argument("check", nargs="?", choices=sorted(CHECKS))
    args = ap.parse_args()
    if args.list_late_bound:
        if not args.source:
            ap.error("--list-late-bound needs --source")
        for name, count, library in late_bound_rows(args.source):
            print(f"{name}|{count}|{library}")
        return 0
    if not args.check or not args.objdump:
        ap.error("a check and --objdump are needed")
    if args.rules:
        RULES["as"] = args.rules
    if args.programs:
        if not args.programs.is_file():
            print(f"{args.programs} is missing: build the win32 preset first (make exe)")
            return 1
        exes = [Path(line) for line in args.programs.read_text().split("\n") if line.strip()]
    elif args.exe:
        exes = [args.exe]
    else:
        ap.error("--exe or --programs is needed")
    if args.check in WITH_SOURCE and not args.source:
        ap.error(f"{args.check} needs --source")
    failed = False
    for exe in exes:
        if not exe.is_file():
            print(f"{exe} is missing: build it first (make exe)")
            return 1
        faults = run_check(args.check, exe, args.objdump, args.source)
        if args.expect_fault is not None:
            matching = [f for f in faults if re.search(args.expect_fault, f)]
            print(f"{args.check} on {exe.name}, which must fail with /{args.expect_fault}/: "
                  f"{faults or 'no fault found'}")
            failed = failed or not matching
            continue
        for fault in faults:
            print(f"FAIL {args.check}: {exe.name}: {fault}")
        if not faults:
            print(f"{args.check}: {exe} ({exe.stat().st_size} bytes) as required")
        failed = failed or bool(faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
