#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Every text of the template has its translation in every catalog.

catalogs_test.py TEMPLATE PO_DIR

Each po/LANG.po (as listed in po/LINGUAS) is merged with the template made
from the sources, as a translator would merge it: a text that is new, changed
or fuzzy fails, and so does a translation that drops or renames a {name}
placeholder, or that msgfmt --check refuses. Only a plural form that the
language keeps for exactly one thing ("one file") may leave out {n}.
"""
import gettext
import pathlib
import re
import subprocess
import sys
import tempfile

PLACEHOLDER = re.compile(r"\{[a-z_]+\}")


def entries(po_text):
    """(msgid, msgid_plural, [msgstr...], fuzzy) of each entry but the header."""
    found = []
    for block in po_text.split("\n\n"):
        fields = {}
        key = None
        fuzzy = False
        for line in block.splitlines():
            if line.startswith("#,") and "fuzzy" in line:
                fuzzy = True
            if line.startswith("#"):
                continue
            m = re.match(r'(msgid_plural|msgid|msgstr(?:\[\d+\])?) "(.*)"$', line)
            if m:
                key = m.group(1)
                fields[key] = m.group(2)
            elif line.startswith('"') and key:
                fields[key] += line[1:-1]
        if fields.get("msgid"):
            strs = [v for k, v in fields.items() if k.startswith("msgstr")]
            found.append((fields["msgid"], fields.get("msgid_plural"), strs, fuzzy))
    return found


def forms_for_one_only(po_text):
    """The plural forms that no count but 1 selects, by the catalog's Plural-Forms."""
    m = re.search(r"plural=([^;\\]+)", po_text.replace('"\n"', ""))
    if not m:
        return set()
    plural = gettext.c2py(m.group(1))
    counts = {}
    for n in range(0, 1200):
        counts.setdefault(plural(n), set()).add(n)
    return {form for form, ns in counts.items() if ns == {1}}


def main():
    template, po_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    languages = [
        word
        for line in (po_dir / "LINGUAS").read_text().splitlines()
        if not line.startswith("#")
        for word in line.split()
    ]
    failures = []
    for lang in languages:
        with tempfile.TemporaryDirectory() as tmp:
            merged = pathlib.Path(tmp) / f"{lang}.po"
            subprocess.run(
                ["msgmerge", "--quiet", "--no-fuzzy-matching", "--output-file", merged,
                 po_dir / f"{lang}.po", template],
                check=True,
            )
            check = subprocess.run(
                ["msgfmt", "--check", "--statistics", "-o", "/dev/null", merged],
                capture_output=True, text=True,
            )
            print(f"{lang}: {check.stderr.strip()}")
            if check.returncode != 0:
                failures.append(f"{lang}: msgfmt --check refuses it")
            text = merged.read_text()
            one_only = forms_for_one_only(text)
            for msgid, plural, strs, fuzzy in entries(text):
                if fuzzy:
                    failures.append(f"{lang}: fuzzy: {msgid!r}")
                elif not strs or any(not s for s in strs):
                    failures.append(f"{lang}: untranslated: {msgid!r}")
                    continue
                wanted = set(PLACEHOLDER.findall(msgid + (plural or "")))
                for form, s in enumerate(strs):
                    got = set(PLACEHOLDER.findall(s))
                    may_lack = {"{n}"} if plural and form in one_only else set()
                    if got - wanted or (wanted - got) - may_lack:
                        failures.append(f"{lang}: placeholders differ: {msgid!r} -> {s!r}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
