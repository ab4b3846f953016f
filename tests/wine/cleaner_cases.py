#!/usr/bin/env python3
"""The real HaesolClear.exe on clean Wine hosts: what the user sees for each command line.

A clean host has no trace of the family, so every run ends in the report: the
Nothing-found box unless the command tail is "/hide" (ASCII letters in any case, blanks
and tabs after it ignored), then the marker "quillvex" as the last debugger string, and exit code 0.

The runs-in-a-row cases run the cleaner several times on one host, as a technician does
until nothing is found: what each run must show, and which of the family's keys must be
gone after it.

  cleaner_cases.py --list
  cleaner_cases.py --exe EXE --tools DIR --work DIR --make-template
  cleaner_cases.py --work DIR --remove-templates
  cleaner_cases.py --exe EXE --tools DIR --work DIR --case NAME
"""

import concurrent.futures
import json
import re
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from case_driver import PROGRAM, finish, listed, parser, require, unbuilt  # noqa: E402
from relay_trace import read_trace  # noqa: E402
from winehost import WineHost, remove_templates  # noqa: E402
TITLE = "해솔 클리어 시스템"
NOTHING_FOUND = {
    "title": TITLE,
    "text": "치료할 바이러스가 발견되지 않았습니다.",
    "style": 0x40040,  # MB_OK | MB_ICONINFORMATION | MB_TOPMOST
    "icon": True,
    "buttons": ["OK"],
    "shown": True,
}
MARKER = "quillvex"

# name: (host architecture, exact command line, the boxes the user must see in order)
CASES = {
    "no_tail": ("win32", f'"{PROGRAM}"', [NOTHING_FOUND]),
    "no_tail_on_64bit_host": ("win64", f'"{PROGRAM}"', [NOTHING_FOUND]),
    "hide_in_mixed_case": ("win32", f'"{PROGRAM}" /HiDe', []),
    "hide_after_blanks_and_tabs": ("win32", f'"{PROGRAM}"  \t\t/hide', []),
    # What "HaesolClear.exe /hide >nul" hands over: the blank before the redirection.
    "hide_followed_by_blank": ("win32", f'"{PROGRAM}" /hide ', []),
    "hide_followed_by_tab_and_blanks": ("win32", f'"{PROGRAM}" /hide\t  ', []),
    "hide_followed_by_more": ("win32", f'"{PROGRAM}" /hide x', [NOTHING_FOUND]),
    # The characters after the closing quote still belong to the program name.
    "hide_glued_to_program_name": ("win32", f'"{PROGRAM}"/hide', [NOTHING_FOUND]),
    # Command lines no user types, which must still end in the usual report.
    "empty_command_line": ("win32", "", [NOTHING_FOUND]),
    "unbalanced_quote_swallows_tail": ("win32", f'"{PROGRAM} /hide', [NOTHING_FOUND]),
    "tail_of_300_characters": ("win32", f'"{PROGRAM}" /hide' + "x" * 295, [NOTHING_FOUND]),
    "hide_with_cyrillic_look_alike": ("win32", f'"{PROGRAM}" /h\u0456de', [NOTHING_FOUND]),
}
VERSION = "win7"

CLEARED = {"title": TITLE, "text": "발견된 바이러스를 클리어 했습니다.\n\n정밀 검사를 수행해주십시오.",
           "style": 0x40040, "shown": True}
BHO = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Browser Helper Objects"
SMX4PNP_HELPER = BHO + r"\{94AC7942-7BE1-4FB9-A7CA-67CD88362758}"
AHNABC_ID = "{20FDDC64-28D4-4FC4-AC6B-6EBEB9417B64}"
AHNABC_CLASS = r"SOFTWARE\Classes\CLSID" + "\\" + AHNABC_ID  # HKCR\CLSID\{...}, as saved
AHNABC_HELPER = BHO + "\\" + AHNABC_ID

# name: (registry planted, as a .reg document body; per run: the boxes, the HKLM keys that
# must be gone after it and those that must still be there)
RUNS_IN_A_ROW = {
    # The smx4pnp helper object keeps a subkey: it goes whole, and its run is a cure. The
    # ahnabc class (with the InprocServer32 every COM class has) and helper object, which
    # never decide, go in the second run: registrations alone, and what went is the
    # family's, so it says it cleared them. The third finds nothing.
    "family_keys_with_subkeys_converge_in_two_runs": (
        f"""[HKEY_LOCAL_MACHINE\\{SMX4PNP_HELPER}\\Settings]
"Mode"=dword:00000001

[HKEY_CLASSES_ROOT\\CLSID\\{AHNABC_ID}\\InprocServer32]
@="C:\\\\WINDOWS\\\\system32\\\\ahnabc0.dll"

[HKEY_LOCAL_MACHINE\\{AHNABC_HELPER}\\Settings]
"NoExplorer"=dword:00000001
""",
        [([CLEARED], [SMX4PNP_HELPER], [AHNABC_CLASS, AHNABC_HELPER]),
         ([CLEARED], [SMX4PNP_HELPER, AHNABC_CLASS, AHNABC_HELPER], []),
         ([NOTHING_FOUND], [SMX4PNP_HELPER, AHNABC_CLASS, AHNABC_HELPER], [])]),
}


IMM32_DAMAGED = {"title": TITLE, "style": 0x40000,  # MB_TOPMOST
                 "text": "윈도우 시스템 폴더의 imm32.dll 파일이 바이러스에 의해 손상되었습니다.\n\n"
                         "정상 PC 에서 imm32.dll 파일을 복사해야 합니다."}

# Runs nobody can see: the cleaner started by unseen.exe in a window station of its own,
# which is not visible, as a service or a deployment tool's system account starts it. No
# box may wait there; each goes to the console session with WTSSendMessageW, without
# waiting, and the run ends by itself. Wine's WTSSendMessageW shows nothing (a stub that
# fails), but its trace names every call with its arguments.
# name: (files planted in the system folder {name: a library's size, or a file's bytes},
# the boxes sent in order)
UNSEEN = {
    "unseen_station_clean": ({}, [NOTHING_FOUND]),
    # The damaged-library box, then the last box: both sent, in order.
    "unseen_station_imm32_without_source": ({"imm32.dll": 100000, "ole.dll": b"family"},
                                            [IMM32_DAMAGED, CLEARED]),
}
# fixme:wtsapi:WTSSendMessageW Stub SERVER SESSION (TITLE) BYTES (TEXT) BYTES STYLE TIMEOUT
# RESPONSE WAIT, the texts as Wine's debugger strings write them (L"...", \XXXX escapes).
SENT = re.compile(r'WTSSendMessageW Stub (\S+) 0x([0-9a-f]+) \(L"(.*)"\) (\d+) \(L"(.*)"\) (\d+) '
                  r'0x([0-9a-f]+) (\d+) \S+ (\d+)$')


def wine_text(text: str) -> str:
    """A string as Wine's debugger strings escape it, read back."""
    def one(m):
        e = m.group(1)
        return {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}.get(e) or chr(int(e, 16))
    return re.sub(r'\\([0-9a-f]{4}|[nrt"\\])', one, text)


def run_unseen(name: str, exe: Path, tools: Path, work: Path) -> int:
    files, expected = UNSEEN[name]
    host = cleaner_host(work, work / "cases" / name, exe)
    faults = []
    try:
        host.install(tools / "unseen.exe", r"C:\unseen.exe")
        for file, content in files.items():
            data = host.library_stub(content) if isinstance(content, int) else content
            host.write_file(host.system_dir + "\\" + file, data)
        host.start()
        host.relay, host.debug = True, "fixme+wtsapi,+loaddll"
        proc = host.wine(r"C:\unseen.exe", "--timeout", "20000", PROGRAM, check=False, timeout=60)
    finally:
        host.relay, host.debug = False, ""
        host.stop()
    out = proc.stdout.decode(errors="replace").strip()
    try:
        report = json.loads(out.splitlines()[-1])
    except (ValueError, IndexError):
        report = {}
        faults.append(f"unseen.exe gave no report: {out!r}")
    if report and report.get("stationVisible") is not False:
        faults.append("the station unseen.exe made is visible: the case shows nothing")
    if report and not report.get("ended"):
        faults.append("the run did not end by itself: a box waits where nobody sees it")
    if report.get("exitCode") != 0:
        faults.append(f"exit code: expected 0, got {report.get('exitCode')}")
    text = proc.stderr.decode("utf-8", errors="replace")
    calls = read_trace(text, report.get("processId", -1), report.get("watcherId", -1))
    if not calls["relay"]:
        faults.append("the trace does not show the cleaner's calls")
    strings = [e[1] for e in calls["events"] if e[0] == "debug"]
    if not strings or strings[-1] != MARKER or strings.count(MARKER) != 1:
        faults.append(f"debugger strings: expected {MARKER!r} once and last, got {strings[-3:]}")
    shown = [e[1] for e in calls["events"] if e[0] == "box"]
    if shown:
        faults.append(f"MessageBoxW called where nobody sees it: {shown}")
    trace = text.splitlines()
    sent = [m for m in (SENT.search(line) for line in trace) if m]
    if len(sent) != len(expected):
        faults.append(f"boxes sent: expected {len(expected)}, got {len(sent)}")
    for i, (want, got) in enumerate(zip(expected, sent)):
        server, session, title, title_bytes, text, text_bytes, style, timeout, wait = got.groups()
        title, text = wine_text(title), wine_text(text)
        for field, value in (("title", title), ("text", text), ("style", int(style, 16))):
            if want[field] != value:
                faults.append(f"box {i} {field}: expected {want[field]!r}, got {value!r}")
        if (int(title_bytes), int(text_bytes)) != (2 * len(title), 2 * len(text)):
            faults.append(f"box {i}: lengths {title_bytes} and {text_bytes}, expected the texts' "
                          f"bytes {2 * len(title)} and {2 * len(text)}")
        if server != "00000000" or int(session, 16) == 0xFFFFFFFF or timeout != "0" or wait != "0":
            faults.append(f"box {i}: server {server}, session {session}, time-out {timeout}, "
                          f"wait {wait}: expected this server, a console session, no waiting")
    # The trace writes the path as a debugger string: each backslash doubled.
    loaded = [line.lower() for line in trace if "Loaded" in line and "wtsapi32.dll" in line.lower()]
    system_copy = r"c:\\windows\\system32\\wtsapi32.dll"
    if (expected and not loaded) or any(system_copy not in line for line in loaded):
        faults.append(f"wtsapi32.dll not loaded from the system folder alone: {loaded}")
    print(f"{name}: {report}")
    print(f"  sent: {[wine_text(m.group(5)) for m in sent]}")
    return finish(host, faults)


def templates(work: Path, fresh: bool):
    arches = sorted({arch for arch, _, _ in CASES.values()})
    with concurrent.futures.ThreadPoolExecutor(len(arches)) as pool:
        done = list(pool.map(lambda a: WineHost.template(work / "templates", a, VERSION, fresh),
                             arches))
    return {h.arch: h for h in done}


def cleaner_host(work: Path, folder: Path, exe: Path, arch: str = "win32") -> WineHost:
    """A copy in `folder` of the template host of `arch` kept under `work`, the cleaner
    installed."""
    host = templates(work, fresh=False)[arch].clone(folder)
    host.install(exe, PROGRAM)
    return host


def check(report: dict, expected_boxes: list) -> list:
    """Every way the report differs from what the user must see, as sentences."""
    faults = []
    if not report.get("started"):
        return [f"the cleaner did not start (error {report.get('startError')})"]
    if report.get("timedOut"):
        faults.append("the run did not end in time")
    if report.get("crashed"):
        faults.append(f"the cleaner died of exception {report['crashCode']:#x}")
    if report.get("exitCode") != 0:
        faults.append(f"exit code: expected 0, got {report.get('exitCode')}")
    if not report.get("styleWatched"):
        faults.append("the trace shows no calls of the cleaner, styles are unknown")

    boxes = report.get("boxes", [])
    if len(boxes) != len(expected_boxes):
        faults.append(f"boxes: expected {len(expected_boxes)}, got {len(boxes)}: "
                      f"{[b.get('text') for b in boxes]}")
    for i, (want, got) in enumerate(zip(expected_boxes, boxes)):
        for field, value in want.items():
            if got.get(field) != value:
                faults.append(f"box {i} {field}: expected {value!r}, got {got.get(field)!r}")
        # What was asked for and what was shown must agree.
        for asked, shown in (("callTitle", "title"), ("callText", "text")):
            if got.get(asked) != got.get(shown):
                faults.append(f"box {i}: {asked} {got.get(asked)!r} but shown "
                              f"{shown} {got.get(shown)!r}")

    strings = report.get("debugStrings", [])
    if not strings or strings[-1] != MARKER:
        faults.append(f"last debugger string: expected {MARKER!r}, got "
                      f"{strings[-1] if strings else None!r}")
    if strings.count(MARKER) != 1:
        faults.append(f"marker written {strings.count(MARKER)} times, expected once")
    events = report.get("events", [])
    if events and events[-1] != {"debugString": len(strings) - 1}:
        faults.append(f"the marker must follow every box; events end with {events[-1]}")
    return faults


def key_present(registry: dict, path: str) -> bool:
    """Whether HKLM\\path is in the saved registry, itself or through a subkey (Wine saves
    a key without values only through its subkeys)."""
    want = ("HKLM\\" + path).lower()
    return any(k.lower() == want or k.lower().startswith(want + "\\") for k in registry)


def run_in_a_row(name: str, exe: Path, tools: Path, work: Path) -> int:
    registry, runs = RUNS_IN_A_ROW[name]
    host = cleaner_host(work, work / "cases" / name, exe)
    faults = []
    try:
        host.start()
        host.reg_import("Windows Registry Editor Version 5.00\n\n" + registry)
        for number, (boxes, gone, stay) in enumerate(runs, 1):
            report = host.watch(tools, PROGRAM)
            host.stop()  # the registry is written back
            faults += [f"run {number}: {f}" for f in check(report, boxes)]
            saved = host.registry()
            faults += [f"run {number}: HKLM\\{key} is still there" for key in gone
                       if key_present(saved, key)]
            faults += [f"run {number}: HKLM\\{key} is gone too early" for key in stay
                       if not key_present(saved, key)]
            print(f"run {number}: boxes {[b.get('text') for b in report.get('boxes', [])]}")
            host.start()
    finally:
        host.stop()
    return finish(host, faults)


def run_case(name: str, exe: Path, tools: Path, work: Path) -> int:
    if name in RUNS_IN_A_ROW:
        return run_in_a_row(name, exe, tools, work)
    if name in UNSEEN:
        return run_unseen(name, exe, tools, work)
    arch, command_line, expected = CASES[name]
    host = cleaner_host(work, work / "cases" / name, exe, arch)
    try:
        host.start()
        started = time.monotonic()
        report = host.watch(tools, PROGRAM, command_line)
        elapsed = time.monotonic() - started
    finally:
        host.stop()
    faults = check(report, expected)
    print(f"{name}: command line {command_line!r}, {arch} host, run took {elapsed:.2f} s")
    print(f"  boxes: {[(b.get('title'), b.get('text'), b.get('style')) for b in report['boxes']]}")
    print(f"  debugger: {report.get('debugStrings')}")
    return finish(host, faults)


def main() -> int:
    ap = parser(__doc__, "exe", "tools", "work")
    ap.add_argument("--make-template", action="store_true")
    ap.add_argument("--remove-templates", action="store_true")
    args = ap.parse_args()
    if listed(args, list(CASES) + list(RUNS_IN_A_ROW) + list(UNSEEN)):
        return 0
    if args.remove_templates:
        # A template is some 0.6 GB (1.3 GB for 64-bit); the next run makes its own.
        remove_templates(args.work / "templates")
        return 0
    if args.make_template:
        started = time.monotonic()
        templates(args.work, fresh=True)
        print(f"templates made in {time.monotonic() - started:.1f} s")
        return 0
    require(ap, args, "exe", "tools", "work")
    if unbuilt(args.exe, args.tools / "watch.exe", args.tools / "unseen.exe"):
        return 1
    return run_case(args.case, args.exe, args.tools, args.work)


if __name__ == "__main__":
    sys.exit(main())
