"""The test machinery itself: a skip is never counted as a pass. tests/support/e2e_runner.py
runs scripts of made-up tests and must give CTest the status and the outcome file that
each mix of passes, failures and skips deserves; scripts/test-figures.py reads made-up
CTest results and must fail exactly when a skip hides a test this machine can run."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from e2e import SOURCE_DIR

RUNNER = os.path.join(SOURCE_DIR, "tests", "support", "e2e_runner.py")
FIGURES = os.path.join(SOURCE_DIR, "scripts", "test-figures.py")
WINDOW_TOOLS = all(os.access(t, os.X_OK) for t in ("/usr/bin/Xvfb", "/usr/bin/xdotool"))

SCRIPT_HEAD = "import unittest\n\n\nclass T(unittest.TestCase):\n"
TESTS = {
    "passes": "    def test_passes(self):\n        self.assertTrue(True)\n",
    "skips": "    def test_skips(self):\n        self.skipTest('no such device here')\n",
    "fails": "    def test_fails(self):\n        self.assertEqual(1, 2)\n",
    "errs": "    def test_errs(self):\n        raise RuntimeError('broken')\n",
    "fails in a subtest": ("    def test_sub(self):\n        for i in range(3):\n"
                           "            with self.subTest(i=i):\n                self.assertNotEqual(i, 1)\n"),
}


def shared_real_files_present():
    here = os.path.abspath(SOURCE_DIR)
    while os.path.dirname(here) != here:
        here = os.path.dirname(here)
        if os.path.isdir(os.path.join(here, "shared", "cases", "real")):
            return True
    return False


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="imagetools-accounting-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Runner(Scratch):
    def run_script(self, body):
        script = os.path.join(self.dir, "test_made_up.py")
        with open(script, "w") as f:
            f.write(body)
        results = os.path.join(self.dir, "results.tsv")
        p = subprocess.run([sys.executable, RUNNER, script, results], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        outcomes = []
        if os.path.exists(results):
            with open(results) as f:
                outcomes = [line.rstrip("\n").split("\t") for line in f]
        return p.returncode, outcomes, p.stdout.decode()

    def test_status_and_outcomes_of_each_mix(self):
        cases = [  # tests in the script, CTest status, outcomes in the order they ran
            (["passes"], 0, ["passed"]),
            (["passes", "skips"], 0, ["passed", "skipped"]),
            (["skips"], 77, ["skipped"]),
            (["fails", "skips"], 1, ["failed", "skipped"]),
            (["errs"], 1, ["failed"]),
            (["fails in a subtest", "passes"], 1, ["passed", "failed"]),
            ([], 1, []),  # no test at all is no success
        ]
        for names, status, outcomes in cases:
            with self.subTest(tests=names):
                body = SCRIPT_HEAD + "".join(TESTS[n] for n in names) + ("    pass\n" if not names else "")
                got, recorded, out = self.run_script(body)
                self.assertEqual(got, status, out)
                self.assertEqual(sorted(r[0] for r in recorded), sorted(outcomes))
                for outcome, test, reason in recorded:
                    self.assertTrue(test.startswith("test_made_up.T."), test)
                    if outcome == "skipped":
                        self.assertEqual(reason, "no such device here")
                        self.assertIn("SKIPPED %s: no such device here" % test, out)
                    if outcome == "failed":
                        self.assertTrue(reason)

    def test_a_class_skipped_whole_and_a_broken_set_up(self):
        skipped = ("import unittest\n\n\n@unittest.skipUnless(False, 'needs a window')\n"
                   "class W(unittest.TestCase):\n    def test_a(self):\n        pass\n\n"
                   "    def test_b(self):\n        pass\n")
        status, recorded, _ = self.run_script(skipped)
        self.assertEqual(status, 77)
        self.assertEqual([(r[0], r[2]) for r in recorded], [("skipped", "needs a window")] * 2)
        broken = ("import unittest\n\n\nclass B(unittest.TestCase):\n    @classmethod\n"
                  "    def setUpClass(cls):\n        raise OSError('no pictures')\n\n"
                  "    def test_a(self):\n        pass\n")
        status, recorded, _ = self.run_script(broken)
        self.assertEqual(status, 1)
        self.assertEqual([r[0] for r in recorded], ["failed"])
        self.assertIn("no pictures", recorded[0][2])


class Figures(Scratch):
    """A build directory made by hand: a CTest file naming the tests and their labels, the
    JUnit file CTest would write, and the runner's outcome files."""

    def figures(self, ctests):
        """ctests: (name, labels, junit status, [(outcome, test, reason)] or None for GoogleTest)."""
        lines, cases = [], []
        os.makedirs(os.path.join(self.dir, "test-results"))
        for name, labels, status, outcomes in ctests:
            lines.append('add_test(%s "/bin/true")\nset_tests_properties(%s PROPERTIES LABELS "%s")\n'
                         % (name, name, ";".join(labels)))
            inner = '<skipped message="SKIP_RETURN_CODE=77"/>' if status == "notrun" else ""
            if status == "notrun" and outcomes is None:
                inner += "<system-out>x.cpp:3: Skipped\nneeds a display\n[  SKIPPED ] %s</system-out>" % name
            cases.append('<testcase name="%s" classname="%s" time="0.1" status="%s">%s</testcase>'
                         % (name, name, status, inner))
            if outcomes is not None:
                with open(os.path.join(self.dir, "test-results", name + ".tsv"), "w") as f:
                    for row in outcomes:
                        f.write("\t".join(row) + "\n")
        with open(os.path.join(self.dir, "CTestTestfile.cmake"), "w") as f:
            f.write("".join(lines))
        with open(os.path.join(self.dir, "junit.xml"), "w") as f:
            f.write('<?xml version="1.0"?>\n<testsuite name="x" tests="%d">%s</testsuite>\n'
                    % (len(cases), "".join(cases)))
        p = subprocess.run([sys.executable, FIGURES, self.dir, "made-up"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
        return p.returncode, p.stdout.decode()

    def test_skips_that_the_machine_could_have_run_fail_the_figures(self):
        passed = ("e2e_test_a", ["e2e"], "run", [("passed", "test_a.T.test_1", ""), ("passed", "test_a.T.test_2", "")])
        device = ("e2e_test_b", ["e2e"], "run", [("passed", "test_b.T.test_1", ""),
                                                 ("skipped", "test_b.T.test_2", "needs /dev/full")])
        window = ("e2e_test_window", ["e2e", "window"], "notrun", [("skipped", "test_window.W.test_1", "needs Xvfb")])
        gtest_window = ("Window.Opens", ["unit", "window"], "notrun", None)
        real = ("e2e_test_real", ["e2e"], "notrun",
                [("skipped", "test_real.R.test_1", "no folder of real files at /nowhere (REAL_FILES)")])
        cases = [  # CTest tests, whether the figures must fail
            ([passed, device], False),
            ([passed, window], WINDOW_TOOLS),
            ([passed, gtest_window], WINDOW_TOOLS),
            ([passed, real], shared_real_files_present()),
        ]
        for ctests, fails in cases:
            with self.subTest(tests=[c[0] for c in ctests]):
                status, out = self.figures(ctests)
                self.assertEqual(status, 1 if fails else 0, out)
                ran = sum(len(c[3]) if c[3] is not None else 1 for c in ctests)
                skipped = sum(sum(1 for o in c[3] if o[0] == "skipped") if c[3] is not None else 1 for c in ctests)
                self.assertIn("made-up: %d tests ran, %d passed, 0 failed, %d skipped" % (ran, ran - skipped, skipped),
                              out)
                self.assertEqual(out.count("  skipped "), skipped, out)
                self.assertEqual("NOT ALLOWED" in out, fails, out)
            shutil.rmtree(self.dir)
            os.makedirs(self.dir)

    def test_a_failed_script_without_outcomes_is_a_failure(self):
        status, out = self.figures([("e2e_test_crash", ["e2e"], "fail", [])])
        self.assertEqual(status, 1, out)
        self.assertIn("FAILED e2e_test_crash", out)


if __name__ == "__main__":
    unittest.main()
