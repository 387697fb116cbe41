"""Runs one end-to-end test script as CTest's test and accounts for every test in it.

    e2e_runner.py SCRIPT [RESULTS]

Loads the script's tests as unittest would, runs them, and writes one line per test to
RESULTS (CMake gives BUILD_DIR/test-results/<CTest name>.tsv): outcome (passed, failed, skipped),
the test's name and, for a skip or failure, its reason on one line. scripts/test.sh reads
these files for its figures and to find skips the machine could have run.

Exit status: 0 when every test passed or skipped and at least one ran; 1 when any failed or
none was found; SKIPPED (77) when every test skipped, which CTest reports as a skip, not a
pass (SKIP_RETURN_CODE)."""
import importlib.util
import os
import sys
import unittest

SKIPPED = 77


def one_line(text):
    return " ".join(str(text).split())[:500]


class RecordingResult(unittest.TextTestResult):
    """Keeps the outcome of every test; a test with a failed subtest has failed."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.outcomes = {}  # test id -> (outcome, reason), in the order the tests ran

    def note(self, test, outcome, reason=""):
        key = test.id()
        previous = self.outcomes.get(key)
        if previous and previous[0] == "failed":
            return
        self.outcomes[key] = (outcome, one_line(reason))

    def failure_text(self, err):
        kind, value, _ = err
        return "%s: %s" % (kind.__name__, value)

    def addSuccess(self, test):
        super().addSuccess(test)
        self.note(test, "passed")

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.note(test, "failed", self.failure_text(err))

    def addError(self, test, err):
        super().addError(test, err)
        self.note(test, "failed", self.failure_text(err))

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self.note(test, "skipped", reason)

    def addExpectedFailure(self, test, err):
        super().addExpectedFailure(test, err)
        self.note(test, "passed")

    def addUnexpectedSuccess(self, test):
        super().addUnexpectedSuccess(test)
        self.note(test, "failed", "unexpected success")

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:  # skipped subtests come through addSkip
            self.note(test, "failed", "%s %s" % (subtest._subDescription(), self.failure_text(err)))


def load(script):
    name = os.path.splitext(os.path.basename(script))[0]
    sys.path.insert(0, os.path.dirname(os.path.abspath(script)))
    spec = importlib.util.spec_from_file_location(name, script)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return unittest.defaultTestLoader.loadTestsFromModule(module)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    script = argv[1]
    name = os.path.splitext(os.path.basename(script))[0]
    build = os.environ.get("BUILD_DIR", "build")
    results = argv[2] if len(argv) > 2 else os.path.join(build, "test-results", name + ".tsv")
    if os.path.exists(results):
        os.remove(results)  # no outcome of an earlier run may stand for this one
    suite = load(script)
    runner = unittest.TextTestRunner(stream=sys.stderr, verbosity=2, resultclass=RecordingResult)
    result = runner.run(suite)
    outcomes = result.outcomes
    # A failure outside any test (a class or module set-up) names no test of its own.
    for holder, err in result.errors + result.failures:
        holder = getattr(holder, "test_case", holder)  # a subtest's failure is its test's
        if holder.id() not in outcomes:
            outcomes[holder.id()] = ("failed", one_line(err.strip().splitlines()[-1] if err.strip() else err))
    os.makedirs(os.path.dirname(os.path.abspath(results)), exist_ok=True)
    with open(results, "w") as f:
        for test, (outcome, reason) in outcomes.items():
            f.write("%s\t%s\t%s\n" % (outcome, test, reason))
    counts = {k: sum(1 for o, _ in outcomes.values() if o == k) for k in ("passed", "failed", "skipped")}
    print("%s: %d tests ran, %d passed, %d failed, %d skipped" % (name, len(outcomes), counts["passed"],
                                                                  counts["failed"], counts["skipped"]))
    for test, (outcome, reason) in outcomes.items():
        if outcome == "skipped":
            print("SKIPPED %s: %s" % (test, reason))
    if counts["failed"] or not outcomes:
        return 1
    if counts["skipped"] == len(outcomes):
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
