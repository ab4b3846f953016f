#!/usr/bin/env python3
"""The cleaner's description and generation of each Windows version Wine can be set to.

The description is never shown or traced by the cleaner, so osprobe.exe, built from the
same identification code and the real binding, prints it. Each version's description
must follow the naming grammar and classify into its generation.

  os_cases.py --list
  os_cases.py --tools DIR --work DIR --case os_NAME
"""

import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from case_driver import finish, listed, parser  # noqa: E402
from cleaner_cases import templates  # noqa: E402

SP = r"( Service Pack \d)?"
BUILD = r"\(build \d+\)"
# Per version: the host architecture, the description's grammar, its generation.
EXPECTED = {
    "win2k": ("win32", rf"Microsoft Windows 2000 Professional{SP}{BUILD}", "Other"),
    "winxp": ("win32", rf"Microsoft Windows XP (Professional|Home Edition){SP}{BUILD}", "Other"),
    "winxp64": ("win64", rf"Microsoft Windows XP Professional x64 Edition{SP}{BUILD}", "Other"),
    "win2003": ("win32", rf"Microsoft Windows Server 2003(, | R2, )(Standard|Enterprise|Datacenter|Web) Edition{SP}{BUILD}", "Unset"),
    "vista": ("win32", rf"Microsoft Windows Vista [A-Za-z ]*{SP}{BUILD}, 32-bit", "Vista"),
    "win2008": ("win32", rf"Microsoft Windows Server 2008 [A-Za-z ()]*{SP}{BUILD}, 32-bit", "Unset"),
    "win7": ("win32", rf"Microsoft Windows 7 [A-Za-z ]*{SP}{BUILD}, 32-bit", "Win7"),
    "win2008r2": ("win32", rf"Microsoft Windows Server 2008 R2 [A-Za-z ()]*{SP}{BUILD}, 32-bit", "Unset"),
}


def main() -> int:
    args = parser(__doc__, "tools", "work").parse_args()
    if listed(args, (f"os_{name}" for name in EXPECTED)):
        return 0
    version = args.case.removeprefix("os_")
    arch, grammar, kind = EXPECTED[version]
    host = templates(args.work, fresh=False)[arch].clone(args.work / "os" / version)
    try:
        host.wine("winecfg", "-v", version, native=host.is64)
        proc = host.wine(str(args.tools / "osprobe.exe"))
    finally:
        host.stop()
    got = json.loads(proc.stdout.decode("utf-8"))
    print(f"{version} ({arch}): {got['description']!r} -> {got['kind']}")
    faults = []
    if not re.fullmatch(grammar, got["description"]):
        faults.append(f"description does not follow the grammar {grammar!r}")
    if got["kind"] != kind:
        faults.append(f"generation: expected {kind}, got {got['kind']}")
    return finish(host, faults)


if __name__ == "__main__":
    sys.exit(main())
