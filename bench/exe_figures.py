#!/usr/bin/env python3
"""The executables' sizes and their counts of imported functions, from objdump -p.

  exe_figures.py [--objdump OBJDUMP] EXE...
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "exe"))
from check_exe import imports, objdump_private  # noqa: E402


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    ap.add_argument("exe", type=Path, nargs="+")
    args = ap.parse_args()
    for exe in args.exe:
        if not exe.is_file():
            print(f"{exe} is missing: build the win32 preset first (make exe)")
            return 1
        table = imports(objdump_private(args.objdump, exe))
        size = exe.stat().st_size
        total = sum(len(names) for names in table.values())
        print(f"{exe.name}: {size} bytes ({size / 1024:.1f} KiB), "
              f"{total} imported functions from {len(table)} libraries")
        for dll in sorted(table, key=str.lower):
            print(f"  {dll:<14} {len(table[dll]):3}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
