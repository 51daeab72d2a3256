#!/usr/bin/env python3
"""The include check's rules on small trees: a known library folder that keeps
the rules passes; each way of breaking them, a new library folder among them,
is named."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.normpath(os.path.join(HERE, "..", "..", "scripts", "check_includes.py"))

BASE = {
    "shared/loam/platform/zuPlatformThing.cpp": "#include <unistd.h>\n",
    "shared/loam/base/zuThing.cpp": '#include "loam/platform/zuPlatformThing.h"\n',
}

# (what the case shows, files added to BASE, the finding expected, or None
# when the tree must pass)
CASES = [
    ("the rules kept", {}, None),
    ("a library folder that has no rule", {"shared/loam/widget/zuWidget.cpp": "#include <unistd.h>\n"},
     "shared/loam/widget: a library folder without an include rule"),
    ("a library folder outside loam that has no rule", {"shared/gadget/Gadget.cpp": ""},
     "shared/gadget: a library folder without an include rule"),
    ("a system header outside the platform", {"shared/loam/base/zuOther.cpp": "#include <fcntl.h>\n"},
     "shared/loam/base/zuOther.cpp: #include <fcntl.h>: system header outside the platform"),
    ("a library above its own", {"shared/loam/platform/zuUp.cpp": '#include "loam/base/zuThing.h"\n'},
     "loam/platform is not built on loam/base"),
]


class CheckIncludesTest(unittest.TestCase):
    def test_cases(self):
        for what, files, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as tree:
                for rel, text in {**BASE, **files}.items():
                    os.makedirs(os.path.join(tree, os.path.dirname(rel)), exist_ok=True)
                    with open(os.path.join(tree, rel), "w") as f:
                        f.write(text)
                run = subprocess.run([sys.executable, CHECK, "--root", tree, "--rules-only"],
                                     capture_output=True, text=True)
                if expected is None:
                    self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                else:
                    self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                    self.assertIn(expected, run.stdout)


if __name__ == "__main__":
    unittest.main()
