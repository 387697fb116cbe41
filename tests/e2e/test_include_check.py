"""scripts/check-includes.py on a copy of the sources: the tree as it is passes, and each
kind of wrong include, circle or rule fault put into the copy fails the check, which names
the file, the include and the rule it breaks."""
import os
import shutil
import subprocess
import tempfile
import unittest

from e2e import SOURCE_DIR

CHECK = os.path.join(SOURCE_DIR, "scripts", "check-includes.py")


class IncludeCheck(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="imagetools-includes-")
        self.addCleanup(shutil.rmtree, self.root, True)
        for d in ("convert", "flipsplit"):
            shutil.copytree(os.path.join(SOURCE_DIR, d), os.path.join(self.root, d))
        os.mkdir(os.path.join(self.root, "docs"))
        shutil.copy(os.path.join(SOURCE_DIR, "docs", "architecture.md"), os.path.join(self.root, "docs"))

    def run_check(self):
        r = subprocess.run(["/usr/bin/python3", CHECK, "--root", self.root], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, universal_newlines=True, timeout=60)
        return r.returncode, r.stdout

    def add_line(self, path, line, at_end=True):
        full = os.path.join(self.root, path)
        with open(full) as f:
            lines = f.read().split("\n")
        # After the first line (the own header or a comment), or at the end.
        lines.insert(len(lines) - 1 if at_end else 1, line)
        with open(full, "w") as f:
            f.write("\n".join(lines))
        return lines.index(line) + 1

    def test_the_tree_as_it_is_passes(self):
        status, out = self.run_check()
        self.assertEqual(status, 0, out)
        self.assertIn("every include follows", out)

    def test_each_fault_fails_and_is_named(self):
        cases = [
            # (what, path, line to add, expected text of the report)
            ("a stage including the pipeline that calls it", "convert/io/work_files.cpp",
             '#include "core/pipeline.h"', 'includes "core/pipeline.h": io -> core is not allowed'),
            ("the platform including the program", "convert/platform/files.cpp",
             '#include "job/job.h"', 'includes "job/job.h": platform -> job is not allowed'),
            ("a lower folder including the screen", "convert/colour/dither.cpp",
             '#include "screen/mouse.h"', "colour -> screen is not allowed"),
            ("flipsplit including the converter", "flipsplit/main.cpp",
             '#include "../convert/job/job.h"', "flipsplit -> job is not allowed"),
            ("a circle inside one folder", "convert/job/keys.h",
             '#include "job/messages.h"', "circle: convert/job/messages -> convert/job/keys -> convert/job/messages"),
            ("an include of no file", "convert/io/work_files.h",
             '#include "io/no_such_file.h"', 'includes "io/no_such_file.h", which is no file of the program'),
            ("POSIX outside the platform", "convert/io/work_files.cpp",
             "#include <unistd.h>", "includes <unistd.h>: posix headers are not allowed in convert/io/work_files.cpp"),
            ("POSIX directories outside the platform", "convert/core/pipeline.cpp",
             "#include <sys/stat.h>", "posix headers are not allowed in convert/core/pipeline.cpp"),
            ("SDL outside the window backend", "convert/platform/display.cpp",
             "#include <SDL.h>", "sdl headers are not allowed in convert/platform/display.cpp"),
            ("libpng in another codec", "convert/formats/bmp.cpp",
             "#include <png.h>", "libpng headers are not allowed in convert/formats/bmp.cpp"),
            ("libjpeg in the pipeline", "convert/core/pipeline.cpp",
             "#include <jpeglib.h>", "libjpeg headers are not allowed in convert/core/pipeline.cpp"),
            ("vector instructions in the screen", "convert/screen/mouse.cpp",
             "#include <emmintrin.h>", "simd headers are not allowed in convert/screen/mouse.cpp"),
            ("a header of no group", "convert/job/job.cpp",
             "#include <boost/any.hpp>", "includes <boost/any.hpp>: a header of no group"),
        ]
        for what, path, line, expected in cases:
            with self.subTest(what):
                original = open(os.path.join(self.root, path)).read()
                number = self.add_line(path, line)
                try:
                    status, out = self.run_check()
                    self.assertEqual(status, 1, out)
                    self.assertIn(expected, out)
                    if "circle" not in expected:
                        self.assertIn("%s:%d:" % (path, number), out)
                    self.assertIn("include check: FAILED", out)
                finally:
                    with open(os.path.join(self.root, path), "w") as f:
                        f.write(original)

    def test_a_folder_without_a_rule_fails(self):
        os.mkdir(os.path.join(self.root, "convert", "extras"))
        with open(os.path.join(self.root, "convert", "extras", "thing.h"), "w") as f:
            f.write("#pragma once\n")
        status, out = self.run_check()
        self.assertEqual(status, 1, out)
        self.assertIn("convert/extras/thing.h: folder extras has no include rule", out)

    def test_rules_that_allow_a_circle_or_are_missing_fail(self):
        page = os.path.join(self.root, "docs", "architecture.md")
        text = open(page).read()
        self.assertIn("- `job -> platform`\n", text)
        cases = [
            ("a circle", text.replace("- `job -> platform`\n", "- `job -> io, platform`\n"),
             "the rules allow a circle: io -> job -> io"),
            ("an unknown folder", text.replace("- `job -> platform`\n", "- `job -> platform, nowhere`\n"),
             "job -> nowhere names a folder without a rule"),
            ("no rules", text.replace("## Include rules", "## Include notes"), 'no rules under a heading "Include rules"'),
            ("no system rules", text.replace("## System and library headers", "## Headers"),
             'no rules under a heading "System and library headers"'),
            ("a group that does not exist", text.replace("- `sdl headers:", "- `sdl2 headers:"),
             "not a rule for a group of headers"),
        ]
        for what, changed, expected in cases:
            with self.subTest(what):
                with open(page, "w") as f:
                    f.write(changed)
                status, out = self.run_check()
                self.assertEqual(status, 1, out)
                self.assertIn(expected, out)


class CallCircles(unittest.TestCase):
    """--objects reads the build's object files: two files that call each other fail."""

    def setUp(self):
        self.build = tempfile.mkdtemp(prefix="imagetools-calls-")
        self.addCleanup(shutil.rmtree, self.build, True)

    def compile(self, source, text):
        obj = os.path.join(self.build, "CMakeFiles", "convertlib.dir", source + ".o")
        os.makedirs(os.path.dirname(obj), exist_ok=True)
        src = os.path.join(self.build, os.path.basename(source))
        with open(src, "w") as f:
            f.write(text)
        subprocess.run(["c++", "-c", src, "-o", obj], check=True)

    def run_check(self):
        r = subprocess.run(["/usr/bin/python3", CHECK, "--root", SOURCE_DIR, "--objects", self.build],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True, timeout=60)
        return r.returncode, r.stdout

    def test_calls_one_way_pass_and_a_circle_fails(self):
        self.compile("convert/io/low.cpp", "int Low() { return 1; }\n")
        self.compile("convert/io/high.cpp", "int Low();\nint High() { return Low() + 1; }\n")
        status, out = self.run_check()
        self.assertNotIn("call each other", out)
        self.compile("convert/io/low.cpp", "int High();\nint Low() { return 1; }\nint Back() { return High(); }\n")
        status, out = self.run_check()
        self.assertEqual(status, 1, out)
        self.assertIn("files call each other in a circle: convert/io/high -> convert/io/low -> convert/io/high", out)

    def test_a_build_without_objects_fails(self):
        status, out = self.run_check()
        self.assertEqual(status, 1, out)
        self.assertIn("no object files of the program", out)


if __name__ == "__main__":
    unittest.main()
