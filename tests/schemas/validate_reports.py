#!/usr/bin/env python3
"""Validates every JSON document the tools print against its schema in
docs/schemas/: the boot report of every built-in scenario (plain, with
--show-seed, several boots on a bank file, and on a firmware image when one is
given), trace decode, scenarios, format (rendered and refused), check (every
built-in, and a failing one), coverage on the firmware image, capture and trace read on stand-in files for a
machine's devices (whole and partial), and fwpack info on an image, a firmware
file, a volume and a flash image built here; and the JUnit XML of peisim check,
parsed as a CI server reads it. Every
integer in every document must also be below 2^53, so that any JSON reader
(jq among them) reads it exactly.

  validate_reports.py PEISIM FWPACK SCHEMA_DIR PE_IMAGE [FIRMWARE_IMAGE]
Exit status: 0 every document valid, 1 otherwise.
"""

import json
import subprocess
import sys
import tempfile
from xml.etree import ElementTree
from pathlib import Path

import jsonschema

EXACT_LIMIT = 2**53


def load_schemas(folder):
    schemas = {}
    for path in sorted(Path(folder).glob("*.schema.json")):
        schema = json.loads(path.read_text())
        jsonschema.Draft202012Validator.check_schema(schema)
        schemas[schema["$id"]] = schema
    return schemas


def validator(schemas, name):
    schema = schemas[name]
    try:  # jsonschema 4.18 and later resolve references through a registry
        from referencing import Registry, Resource
        registry = Registry().with_resources((key, Resource.from_contents(value)) for key, value in schemas.items())
        return jsonschema.Draft202012Validator(schema, registry=registry)
    except ImportError:  # Debian 12's jsonschema 4.10
        resolver = jsonschema.RefResolver(base_uri=name, referrer=schema, store=dict(schemas))
        return jsonschema.Draft202012Validator(schema, resolver=resolver)


def inexact_numbers(value, path="$"):
    if isinstance(value, bool):
        return []
    if isinstance(value, (int, float)):
        return [path] if abs(value) >= EXACT_LIMIT or isinstance(value, float) and not value.is_integer() else []
    if isinstance(value, dict):
        return [p for key, item in value.items() for p in inexact_numbers(item, f"{path}.{key}")]
    if isinstance(value, list):
        return [p for index, item in enumerate(value) for p in inexact_numbers(item, f"{path}[{index}]")]
    return []


VARIABLE_FILES = ("NvmeRecoverHii-54138729-f65c-489d-af32-a93bb6d0d79c",
                  "NvmeRecoveryInfoVar-fceb593a-b559-4632-a424-7f88f0cfd4fd")


def stand_in_machine(folder):
    """Files standing in for a machine's devices, as capture reads them: the MSR
    device (offset = MSR index), efivarfs, the port device (offset = port) and
    the RTC's sysfs folder."""
    folder.mkdir()
    msr = bytearray(0xD8)
    msr[0xAE:0xB6] = (0x8).to_bytes(8, "little")
    msr[0xCF:0xD7] = (0xFFFFFFFFFFFFFFF7).to_bytes(8, "little")
    paths = {"msr": folder / "msr", "efivars": folder / "efivars", "port": folder / "port", "rtc": folder / "rtc0"}
    paths["msr"].write_bytes(bytes(msr))
    paths["efivars"].mkdir()
    attributes = (7).to_bytes(4, "little")
    (paths["efivars"] / VARIABLE_FILES[0]).write_bytes(attributes + bytes([0, 0, 1]) + bytes(21))
    (paths["efivars"] / VARIABLE_FILES[1]).write_bytes(attributes + bytes(8) + (1).to_bytes(4, "little") + bytes(4))
    paths["port"].write_bytes(bytes(index ^ 0x3C for index in range(256)))
    paths["rtc"].mkdir()
    (paths["rtc"] / "date").write_text("2024-12-15\n")
    (paths["rtc"] / "time").write_text("09:52:00\n")
    return paths


class Checker:
    def __init__(self, schemas):
        self.schemas = schemas
        self.failures = 0
        self.documents = 0

    def check(self, schema, command, statuses=(0,), cwd=None):
        run = subprocess.run(command, capture_output=True, cwd=cwd)
        label = " ".join(str(word) for word in command[1:])
        if run.returncode not in statuses:
            self.fail(label, f"exit status {run.returncode}: {run.stderr.decode(errors='replace').strip()}")
            return None
        try:
            document = json.loads(run.stdout)
        except json.JSONDecodeError as error:
            self.fail(label, f"not JSON: {error}")
            return None
        errors = sorted(validator(self.schemas, schema).iter_errors(document), key=lambda e: list(e.path))
        for error in errors[:5]:
            self.fail(label, f"{'/'.join(str(p) for p in error.path)}: {error.message}")
        for path in inexact_numbers(document)[:5]:
            self.fail(label, f"{path}: a number no JSON reader is sure to read exactly")
        self.documents += 1
        return document

    def fail(self, label, message):
        print(f"FAIL {label}: {message}")
        self.failures += 1


def main():
    if len(sys.argv) not in (5, 6):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    peisim, fwpack, schema_dir, pe_image = sys.argv[1:5]
    firmware = sys.argv[5] if len(sys.argv) == 6 and Path(sys.argv[5]).exists() else None
    check = Checker(load_schemas(schema_dir))

    listed = check.check("peisim-scenarios.schema.json", [peisim, "scenarios", "--json"])
    names = [entry["name"] for entry in listed["scenarios"]] if listed else []
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        for name in names:
            for extra in [[], ["--show-seed"]] + ([["--image", firmware]] if firmware else []):
                check.check("peisim-boot.schema.json", [peisim, "boot", name, "--json", *extra], (0, 1))
        bank = work / "bank.bin"
        check.check("peisim-boot.schema.json", [peisim, "boot", "--cmos", bank, "--boots", "3", "--json"])
        (work / "guids.txt").write_text("7E2DADD1-8563-4A84-A66F-3C6647985DBF PlatformInitPei\n")
        check.check("peisim-trace.schema.json", [peisim, "trace", "decode", bank, "--json"])
        check.check("peisim-trace.schema.json", [peisim, "trace", "decode", bank, "--guids", work / "guids.txt", "--json"])
        check.check("peisim-format.schema.json", [peisim, "format", "%a|%016lX|%g", "str:abc", "int:0xFFFFFFFFFFFFFFF7",
                                                  "guid:79C75897-9BA4-4D28-9A05-748E5355575D", "--json"])
        check.check("peisim-format.schema.json", [peisim, "format", "--size", "0", "x", "--json"])

        ffs, volume = work / "peim.ffs", work / "peim.fv"
        subprocess.run([fwpack, "file", pe_image, "-o", ffs, "--te-image", work / "peim.te"], check=True,
                       capture_output=True)
        subprocess.run([fwpack, "volume", "--fv-base", "0xFFFFF000", "--ffs", ffs, "--blocks", "1", "-o", volume],
                       check=True, capture_output=True)
        flash = work / "flash.bin"
        flash.write_bytes(b"\xff" * 0x3000 + volume.read_bytes())
        info = "fwpack-info.schema.json"
        for target in (pe_image, work / "peim.te", ffs):
            check.check(info, [fwpack, "info", target, "--json"])
        check.check(info, [fwpack, "info", volume, "--json"])
        check.check(info, [fwpack, "info", volume, "--base", "0xFFFFF000", "--json"])
        check.check(info, [fwpack, "info", flash, "--json"])
        damaged = work / "damaged.fv"
        data = bytearray(volume.read_bytes())
        data[0x400] ^= 0xFF
        damaged.write_bytes(bytes(data))
        check.check(info, [fwpack, "info", damaged, "--json"], (1,))

        (work / "wrong.toml").write_text('name = "wrong"\n[expect]\nlevel = 3\n')
        check.check("peisim-check.schema.json", [peisim, "check", "--json"])
        failing = check.check("peisim-check.schema.json", [peisim, "check", "default", work / "wrong.toml", "--json"], (1,))
        if failing and [entry["passed"] for entry in failing["scenarios"]] != [True, False]:
            check.fail("check --json", f"verdicts {failing['scenarios']}")

        if firmware:
            check.check("peisim-coverage.schema.json",
                        [peisim, "coverage", "--image", firmware, "--lcov", work / "lines.info", "--json"])

        # capture and trace read on files standing in for a machine's devices.
        machine = stand_in_machine(work / "machine")
        capture = [peisim, "capture", "--json", "--msr-dev", machine["msr"], "--efivars", machine["efivars"],
                   "--port-dev", machine["port"], "--rtc", machine["rtc"]]
        check.check("peisim-capture.schema.json", capture + ["--out", work / "capture-whole"])
        (machine["efivars"] / VARIABLE_FILES[1]).unlink()
        machine["msr"].write_bytes(b"\0" * 0xD0)  # 0xCF cut short: absent
        check.check("peisim-capture.schema.json", capture + ["--out", work / "capture-some"])
        machine["rtc"].rename(work / "machine" / "no-rtc")
        check.check("peisim-capture.schema.json", capture + ["--out", work / "capture-partial", "--partial"])
        check.check("peisim-trace.schema.json", [peisim, "trace", "read", "--port-dev", machine["port"], "--json"])

        # peisim check --junit: XML a CI server reads, one testcase per scenario.
        junit = work / "check.xml"
        run = subprocess.run([peisim, "check", "default", work / "wrong.toml", "--junit", junit], capture_output=True)
        try:
            suites = ElementTree.parse(junit).getroot()
            cases = suites.findall("./testsuite/testcase")
            failed = [case.get("name") for case in cases if case.find("failure") is not None]
            if run.returncode != 1 or suites.get("tests") != "2" or suites.get("failures") != "1" or failed != ["wrong"]:
                check.fail("check --junit", f"exit {run.returncode}, tests {suites.get('tests')}, failed {failed}")
        except (ElementTree.ParseError, OSError) as error:
            check.fail("check --junit", f"not XML: {error}")

    print(f"validate_reports: {check.documents} documents, {check.failures} failures")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
