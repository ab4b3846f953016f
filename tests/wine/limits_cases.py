#!/usr/bin/env python3
"""The real HaesolClear.exe with a temporary folder at the length limits of its names.

The ahnabc sweep names "ah.exe" and "ah1.rar" after the temporary folder and a second
backslash. A folder of T characters (its own backslash included) gives paths of T + 7
and T + 8 characters: up to 259 they are probed and removed, past it never touched.
The folder comes from the user's TEMP and TMP, set in the host's registry.

  limits_cases.py --list
  limits_cases.py --exe EXE --tools DIR --work DIR --case NAME
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from case_driver import PROGRAM, finish, listed, parser  # noqa: E402
from cleaner_cases import cleaner_host  # noqa: E402

# name: (temporary folder length, is ah.exe removed, is ah1.rar removed)
CASES = {
    "temp_251_both_fit": (251, True, True),
    "temp_252_only_ah_exe_fits": (252, True, False),
    "temp_253_neither_fits": (253, False, False),
}


def folder_of_length(length: int) -> str:
    """C:\\ddd...\\ddd...\\ of exactly `length` characters, the last one a backslash."""
    path = "C:\\"
    while len(path) < length - 1:
        path += "\\" if len(path) % 40 == 0 else "d"
    if path.endswith("\\"):
        path = path[:-1] + "d"
    return path + "\\"


def run_case(name: str, exe: Path, tools: Path, work: Path) -> int:
    length, ah_gone, rar_gone = CASES[name]
    temp = folder_of_length(length)
    assert len(temp) == length
    host = cleaner_host(work, work / "limits" / name, exe)
    try:
        files = {temp + "ah.exe": ah_gone, temp + "ah1.rar": rar_gone,
                 temp + "unrelated.txt": False}
        for path in files:
            host.write_file(path, b"MZ family")
        host.start()
        for var in ("TEMP", "TMP"):
            host.wine("reg", "add", r"HKCU\Environment", "/v", var, "/d", temp.rstrip("\\"), "/f")
        report = host.watch(tools, PROGRAM, f'"{PROGRAM}" /hide')
    finally:
        host.stop()
    faults = []
    for path, gone in files.items():
        if host.exists(path) == gone:
            faults.append(f"...{path[-12:]} (the cleaner's path: {len(path) + 1} characters): "
                          f"expected {'gone' if gone else 'kept'}")
    boxes = [b.get("text") for b in report.get("boxes", [])]
    cured = ah_gone or rar_gone
    if bool(boxes) != cured:
        faults.append(f"boxes: expected {'the cleared box' if cured else 'none'}, got {boxes}")
    if report.get("exitCode") != 0:
        faults.append(f"exit code {report.get('exitCode')}")
    print(f"{name}: temporary folder of {length} characters, boxes {boxes}")
    return finish(host, faults)


def main() -> int:
    args = parser(__doc__, "exe", "tools", "work").parse_args()
    if listed(args, CASES):
        return 0
    return run_case(args.case, args.exe, args.tools, args.work)


if __name__ == "__main__":
    sys.exit(main())
