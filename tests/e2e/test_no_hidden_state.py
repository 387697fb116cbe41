"""The codecs and the colour stage keep no writable data at namespace scope: what a header
step finds travels to its image step in the codec's facts, and the colour stage's row
state lives in one record for the run. Read from the built objects with nm: every object
symbol in a writable section (.bss, .data) of formats/ and colour/ must be a function's
own cache (a local static) or belong to the compiler's instrumentation or unwinding."""
import glob
import os
import shutil
import subprocess
import unittest

from e2e import BUILD_DIR

FOLDERS = ("formats", "colour")
OBJECTS = os.path.join(BUILD_DIR, "CMakeFiles", "convertlib.dir", "convert")


def writable_symbols(obj):
    out = subprocess.run(["nm", "-C", "--format=sysv", obj], stdout=subprocess.PIPE, universal_newlines=True,
                         check=True).stdout
    found = []
    for line in out.splitlines():
        fields = [f.strip() for f in line.split("|")]
        if len(fields) < 7 or fields[3] != "OBJECT":
            continue
        name, section = fields[0], fields[6]
        if not (section.startswith(".bss") or section.startswith(".data")) or section.startswith(".data.rel.ro"):
            continue
        plain = name.replace("(anonymous namespace)::", "")
        if plain.startswith("__") or plain.startswith("guard variable") or ")::" in plain:
            continue  # sanitizer and coverage tables, and a function's own static
        if name.startswith("DW.ref."):
            continue  # the compiler's references for unwinding, where a function catches
        found.append(name)
    return found


@unittest.skipUnless(shutil.which("nm"), "nm (binutils) is not installed")
class NoHiddenState(unittest.TestCase):
    def test_codecs_and_colour_keep_no_writable_namespace_data(self):
        objects = sorted(o for folder in FOLDERS for o in glob.glob(os.path.join(OBJECTS, folder, "*.o")))
        self.assertGreater(len(objects), 10, "no objects of formats/ and colour/ under %s" % OBJECTS)
        found = {os.path.relpath(o, OBJECTS): writable_symbols(o) for o in objects}
        self.maxDiff = None
        self.assertEqual({o: s for o, s in found.items() if s}, {})

    def test_the_reading_sees_a_writable_global(self):
        # The job record is such data, in a folder the rule does not cover: the check can fail.
        self.assertIn("job", writable_symbols(os.path.join(OBJECTS, "job", "job.cpp.o")))


if __name__ == "__main__":
    unittest.main()
