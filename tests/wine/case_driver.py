"""What every Wine case driver shares: where the programs under test are installed, its
command line (--list, --case NAME and the folders and programs it is given), and a case's
verdict."""

import argparse
from pathlib import Path

PROGRAM = r"C:\Program Files\Haesol Clear\HaesolClear.exe"
SCANNER = r"C:\Program Files\Haesol Clear\HaesolScan.exe"


def parser(doc: str, *paths: str, **case) -> argparse.ArgumentParser:
    """A driver's command line: --list, --case (with `case`'s settings) and a path option
    for each of `paths`."""
    ap = argparse.ArgumentParser(description=doc.splitlines()[0])
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--case", **case)
    for name in paths:
        ap.add_argument(f"--{name}", type=Path)
    return ap


def listed(args: argparse.Namespace, names) -> bool:
    """With --list, prints the driver's case names, one a line (CMake makes a test of
    each), and says so."""
    if args.list:
        print("\n".join(names))
    return args.list


def require(ap: argparse.ArgumentParser, args: argparse.Namespace, *names: str):
    """Ends the driver with its usage where an option of `names` was not given."""
    for name in names:
        if getattr(args, name) is None:
            ap.error(f"--{name} is needed")


def arguments(doc: str, names, *paths: str, **case) -> argparse.Namespace | None:
    """The command line of a driver whose every case needs all of `paths`: None once
    --list has printed the case names; a missing option ends the driver with its usage."""
    ap = parser(doc, *paths, **case)
    args = ap.parse_args()
    if listed(args, names):
        return None
    require(ap, args, *paths, "case")
    return args


def unbuilt(*programs: Path) -> bool:
    """Says which of the built programs is missing, if one is."""
    for path in programs:
        if not path.is_file():
            print(f"{path} is missing: build the win32 preset first (make exe)")
            return True
    return False


def finish(host, faults: list, passed: str = "") -> int:
    """A case's verdict: its faults printed and its host kept for a look, or the host
    removed (and `passed` said)."""
    if faults:
        print("FAILED:\n  " + "\n  ".join(faults))
        print(f"  host kept for a look: {host.prefix}")
        return 1
    host.remove()
    if passed:
        print(passed)
    return 0
