#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The manual pages in every language of po/LINGUAS.

man_pages_test.py SOURCE_DIR MAN_BUILD_DIR PAGE...

Each po/man/LANG.po is merged with a template made now from data/man, as the
program's catalogs are: a paragraph that is new, changed or fuzzy fails, and
so does a catalog that msgfmt --check refuses. Each built page
MAN_BUILD_DIR/LANG/PAGE.1.gz renders without a warning from groff, in the
language (its NAME line is the catalog's), with the project's version, and
names every --option as often as the English page does.
"""
import collections
import gzip
import pathlib
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from catalogs_test import entries  # noqa: E402

OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9]*(?:-[a-z0-9]+)*")
PO4A_OPTIONS = '[options] opt:"-o markdown -o neverwrap -M UTF-8 -L UTF-8"'


def options_in(text, known):
    """The options that text names, as the English page names them: a word
    joined on by a hyphen ("--json-Zeile", "--json-regels") is not part of it."""
    found = []
    for word in OPTION.findall(text):
        stems = [o for o in known if word == o or word.startswith(o + "-")]
        found.append(max(stems, key=len) if stems else word)
    return found


def render(page, wide=False, lang=""):
    """(text, warnings) of a built page, as man shows it; the pages are UTF-8
    and ask for tbl. Wide: one line a paragraph and no hyphenation, so that
    words can be looked for."""
    command = ["groff", "-k", "-t", "-man", "-Tutf8", "-ww", "-P-c", "-P-b", "-P-u", "-P-o"]
    # groff breaks lines of Chinese and Japanese, which have no spaces, only
    # with its macros for them.
    if lang.split("_")[0] in ("ja", "zh"):
        command.insert(1, "-m" + lang.split("_")[0])
    command += ["-rLL=5000n", "-rHY=0"] if wide else ["-z"]
    # groff's Japanese macros have looped forever on a long run of Latin words.
    run = subprocess.run(command, input=gzip.decompress(page.read_bytes()), timeout=60,
                         capture_output=True, env={"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"})
    warnings = run.stderr.decode()
    if lang.split("_")[0] in ("ja", "zh"):
        # groff 1.23's macros for them (Debian 13) cannot set a line of these
        # languages fully justified, and miss a macro of its own man package:
        # its limits, not the page's.
        warnings = "".join(line for line in warnings.splitlines(keepends=True)
                           if "cannot adjust line" not in line and "an*section1" not in line)
    warnings += "" if run.returncode == 0 else f"groff exits {run.returncode}"
    text = run.stdout.decode()
    text = re.sub(r"\x1b\[[0-9;]*m", "", text).translate({0x2010: "-", 0x2011: "-", 0x2212: "-"})
    return " ".join(text.split()), warnings


def template(source_dir, tmp):
    """The template of today's English pages."""
    pot = tmp / "man.pot"
    masters = "".join(f"[type: text] {page}\n" for page in sorted((source_dir / "data/man").glob("*.1.scd")))
    config = tmp / "po4a.cfg"
    config.write_text(f"[po4a_paths] {pot}\n{PO4A_OPTIONS}\n{masters}")
    subprocess.run(["po4a", "--no-translations", config], check=True, capture_output=True)
    return pot


def main():
    source_dir, man_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    pages = sys.argv[3:]
    languages = [
        word
        for line in (source_dir / "po/LINGUAS").read_text().splitlines()
        if not line.startswith("#")
        for word in line.split()
    ]
    english = {page: render(man_dir / f"{page}.1.gz", wide=True)[0] for page in pages}
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        pot = template(source_dir, pathlib.Path(tmp))
        for lang in languages:
            po = source_dir / "po/man" / f"{lang}.po"
            if not po.is_file():
                failures.append(f"{lang}: po/man/{lang}.po is missing")
                continue
            merged = pathlib.Path(tmp) / f"{lang}.po"
            subprocess.run(["msgmerge", "--quiet", "--no-fuzzy-matching", "--output-file", merged, po, pot],
                           check=True)
            check = subprocess.run(["msgfmt", "--check", "--statistics", "-o", "/dev/null", merged],
                                   capture_output=True, text=True)
            print(f"{lang}: {check.stderr.strip()}")
            if check.returncode != 0:
                failures.append(f"{lang}: msgfmt --check refuses po/man/{lang}.po")
            translated = {}
            for msgid, _, strs, fuzzy in entries(merged.read_text()):
                if fuzzy:
                    failures.append(f"{lang}: fuzzy: {msgid[:60]!r}")
                elif not strs[0]:
                    failures.append(f"{lang}: untranslated: {msgid[:60]!r}")
                translated[msgid] = strs[0] if strs else ""

            for page in pages:
                built = man_dir / lang / f"{page}.1.gz"
                if not built.is_file():
                    failures.append(f"{lang}: {built} was not built")
                    continue
                _, warnings = render(built, lang=lang)
                if warnings:
                    failures.append(f"{lang}: groff warns about {page}(1):\n{warnings}")
                text, _ = render(built, wide=True, lang=lang)
                # Counted: an option's own entry lost is a fault even where the
                # option is named elsewhere.
                wanted = collections.Counter(OPTION.findall(english[page]))
                lost = wanted - collections.Counter(options_in(text, wanted))
                for option, times in sorted(lost.items()):
                    failures.append(f"{lang}: {page}(1) names {option} {times} time(s) less than in English")
                version = re.search(r"Video Converter \S+", english[page]).group(0)
                if version not in text:
                    failures.append(f"{lang}: {page}(1) does not name {version}")
                name = next((s for i, s in translated.items() if i.startswith(f"{page} - ")), "")
                name = " ".join(name.replace("\\n", " ").split())
                if name and name not in text:
                    failures.append(f"{lang}: {page}(1) lacks its NAME line {name!r}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
