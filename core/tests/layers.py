#!/usr/bin/env python3
"""Keeps the core's layers pointing one way.

    commands/  ->  records/  ->  services/  ->  repo/, db/

Storage (db/, repo/) knows SQL and the record structs: it never includes the dispatcher, the
command list, a command file, a service or the records' JSON side. Services never include a
command file, and neither do the records.

Usage: layers.py <core/src>     lists every offending include and fails when there is one
       layers.py --self-test    shows on a small scratch tree that offenders are caught
"""
import os
import re
import sys
import tempfile

STORAGE_MAY_NOT = ("dispatcher.h", "command_list.h", "commands/", "services/", "records/")
RULES = {
    "db": STORAGE_MAY_NOT,
    "repo": STORAGE_MAY_NOT,
    "services": ("commands/",),
    "records": ("commands/",),
}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def included_path(src_root, including_dir, name):
    """The include as a path below src_root: beside the including file first, as the compiler does."""
    beside = os.path.normpath(os.path.join(including_dir, name))
    if os.path.isfile(beside):
        return os.path.relpath(beside, src_root).replace(os.sep, "/")
    return os.path.normpath(name).replace(os.sep, "/")


def forbidden(target, banned):
    return any(target == b or (b.endswith("/") and target.startswith(b)) for b in banned)


def check(src_root):
    """Returns the offenders as 'file:line: includes "x"' texts."""
    offenders = []
    for layer, banned in sorted(RULES.items()):
        top = os.path.join(src_root, layer)
        for dirpath, _, files in os.walk(top):
            for fname in sorted(files):
                if not fname.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, fname)
                rel = os.path.relpath(path, src_root).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    target = included_path(src_root, dirpath, m.group(1))
                    if not forbidden(target, banned):
                        continue
                    line = text.count("\n", 0, m.start()) + 1
                    offenders.append(f'{rel}:{line}: includes "{m.group(1)}"')
    return offenders


def report(src_root):
    offenders = check(src_root)
    for o in offenders:
        print(o)
    if offenders:
        print(f"{len(offenders)} include(s) point up a layer; move the code they need down, or the file up")
        return 1
    return 0


def self_test():
    files = {
        "db/open.cpp": '#include "db/open.h"\n#include "api_error.h"\n',
        "db/bad.cpp": '#include "db/sql.h"\n\n#include "dispatcher.h"\n  #  include "services/price_sources.h"\n',
        "db/bad.h": '#include "../commands/store.h"\n',
        "repo/bad.cpp": '#include "command_list.h"\n#include "records/assets.h"\n',
        "services/bad.cpp": '#include "commands/assets.h"\n#include "db/assets.h"\n#include "services/x.h"\n',
        "services/restore.cpp": '#include "commands/store.h"\n',
        "records/ok.cpp": '#include "services/backup.h"\n#include "dispatcher.h"\n',
        "commands/assets.h": "", "commands/store.h": "", "commands/ok.cpp": '#include "records/assets.h"\n',
    }
    want = {
        'db/bad.cpp:3: includes "dispatcher.h"',
        'db/bad.cpp:4: includes "services/price_sources.h"',
        'db/bad.h:1: includes "../commands/store.h"',
        'repo/bad.cpp:1: includes "command_list.h"',
        'repo/bad.cpp:2: includes "records/assets.h"',
        'services/bad.cpp:1: includes "commands/assets.h"',
        'services/restore.cpp:1: includes "commands/store.h"',
    }
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                f.write(text)
        offenders = check(root)
        ok = sorted(offenders) == sorted(want)
        if not ok:
            print("offenders found:", sorted(offenders), "expected:", sorted(want))
    print("self-test passed" if ok else "self-test failed")
    return 0 if ok else 1


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(report(sys.argv[1]))
