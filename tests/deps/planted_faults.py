#!/usr/bin/env python3
"""Plants, one at a time in a copy of the project's build files and scripts,
a call for a tool or library that scripts/install-deps does not install, and
requires scripts/check-deps to fail naming it; the unchanged copy must pass."""
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(sys.argv[1]).resolve()


def copy_tree(to):
    def ignore(folder, names):
        return [n for n in names if n in (".git", "fuzz", "tests") or n.startswith("build")]
    shutil.copytree(SOURCE, to, ignore=ignore)
    packages = subprocess.run([str(SOURCE / "scripts/install-deps"), "--list"], capture_output=True, text=True,
                              check=True).stdout.split()
    (to / "packages.txt").write_text("\n".join(packages) + "\n")


def append(path, text):
    with open(path, "a") as f:
        f.write(text)


def drop_package(name):
    def plant(root):
        listed = (root / "packages.txt").read_text().split()
        (root / "packages.txt").write_text("\n".join(p for p in listed if p != name) + "\n")
    return plant


def new_script(name, body):
    def plant(root):
        path = root / "scripts" / name
        path.write_text(body)
        path.chmod(0o755)
    return plant


# (what is planted, the word the failure must name)
FAULTS = [
    ("pkg-config no longer installed", drop_package("pkgconf"), "PkgConfig"),
    ("OpenSSL headers no longer installed", drop_package("libssl-dev"), "OpenSSL"),
    ("Unicorn no longer installed", drop_package("libunicorn-dev"), "unicorn"),
    ("UEFIExtract no longer installed", drop_package("uefitool-cli"), "UEFIExtract"),
    ("a CMake package with no known Debian package",
     lambda r: append(r / "tools/CMakeLists.txt", "\nfind_package(ZLIB REQUIRED)\n"), "ZLIB"),
    ("a program found by CMake that install-deps lacks",
     lambda r: append(r / "emu/CMakeLists.txt", "\nfind_program(PEIM_XXD xxd REQUIRED)\n"), "xxd"),
    ("a shell script calling a tool install-deps lacks",
     new_script("dump-bank", "#!/usr/bin/env bash\nset -e\nfor f in \"$@\"; do\n  xxd -g1 \"$f\" | head -3\ndone\n"),
     "xxd"),
    ("a tool inside a command substitution",
     new_script("bank-size", "#!/bin/bash\nn=$(hexdump -C \"$1\" | wc -l)\necho \"$n\"\n"), "hexdump"),
    ("a Makefile recipe calling a tool install-deps lacks",
     lambda r: append(r / "Makefile", "\nreport:\n\t@xxd $(PEISIM) | head\n"), "xxd"),
    ("a Python script importing a module install-deps lacks",
     new_script("pe-check", "#!/usr/bin/env python3\nimport pefile\nprint(pefile)\n"), "pefile"),
]


def check(root):
    return subprocess.run([str(SOURCE / "scripts/check-deps"), "--root", str(root), "--packages",
                           str(root / "packages.txt")], capture_output=True, text=True)


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        clean = Path(scratch) / "clean"
        copy_tree(clean)
        result = check(clean)
        if result.returncode != 0:
            print(f"FAIL the unchanged tree is refused:\n{result.stdout}{result.stderr}")
            failures += 1
        for index, (what, plant, word) in enumerate(FAULTS):
            root = Path(scratch) / f"fault{index}"
            copy_tree(root)
            plant(root)
            result = check(root)
            named = [line for line in result.stdout.splitlines() if word in line]
            if result.returncode != 1 or not named:
                print(f"FAIL not caught: {what} (exit {result.returncode}):\n{result.stdout}{result.stderr}")
                failures += 1
            else:
                print(f"ok   caught: {what}: {named[0]}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
