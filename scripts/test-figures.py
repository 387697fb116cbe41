#!/usr/bin/python3
"""Figures of one CTest run: how many tests ran, passed, failed and were skipped, with every
skip's reason, and whether a test this machine can run was skipped.

    scripts/test-figures.py BUILD_DIR LABEL

Reads BUILD_DIR/junit.xml (ctest --output-junit junit.xml), the outcome of every test inside
each end-to-end script from BUILD_DIR/test-results/<CTest name>.tsv, and the tests' labels
from ctest itself. A test is one GoogleTest test or one test method of a script (the
interoperability matrix's table step is counted as the CTest test it is).

Fails (status 1) when a test failed or left no outcome, or when a skip hides what this
machine can do:
  - a test labelled window skipped while Xvfb and xdotool are installed;
  - a test skipped for want of the folder of real files while shared/cases/real is there
    (in the nearest directory above the repository that has one)."""
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINDOW_TOOLS = ("/usr/bin/Xvfb", "/usr/bin/xdotool")
REAL_FILES_MISSING = "no folder of real files"


def real_files_present():
    here = REPO
    while os.path.dirname(here) != here:
        here = os.path.dirname(here)
        if os.path.isdir(os.path.join(here, "shared", "cases", "real")):
            return os.path.join(here, "shared", "cases", "real")
    return None


def labels_of(build):
    out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, stdout=subprocess.PIPE, check=True).stdout
    labels = {}
    for test in json.loads(out)["tests"]:
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                labels[test["name"]] = prop["value"]
    return labels


def gtest_skip_reason(output):
    """The message GTEST_SKIP printed before the [  SKIPPED ] line."""
    found = re.search(r"Skipped\n(.*?)\[  SKIPPED \]", output or "", re.S)
    return " ".join(found.group(1).split()) if found and found.group(1).strip() else "skipped without a reason"


def main(build, label):
    junit = os.path.join(build, "junit.xml")
    if not os.path.exists(junit):
        print("%s: no test results (%s)" % (label, junit))
        return 1
    labels = labels_of(build)
    # (CTest name, test name, outcome, reason)
    tests = []
    cases = list(ElementTree.parse(junit).getroot().iter("testcase"))
    for case in cases:
        name = case.get("name")
        status = case.get("status")
        output = "".join(e.text or "" for e in case.iter("system-out"))
        failed = status == "fail" or case.find("failure") is not None or case.find("error") is not None
        results = os.path.join(build, "test-results", name + ".tsv")
        if os.path.exists(results):
            with open(results) as f:
                for line in f:
                    outcome, test, reason = (line.rstrip("\n").split("\t") + ["", ""])[:3]
                    tests.append((name, test, outcome, reason))
            if failed and not any(t[0] == name and t[2] == "failed" for t in tests):
                tests.append((name, name, "failed", "the script failed outside its tests"))
        elif status == "notrun" and case.find("skipped") is not None:
            tests.append((name, name, "skipped", gtest_skip_reason(output)))
        elif failed or status != "run":
            tests.append((name, name, "failed", "status %s" % status))
        else:
            tests.append((name, name, "passed", ""))

    counts = {k: sum(1 for t in tests if t[2] == k) for k in ("passed", "failed", "skipped")}
    print("%s: %d tests ran, %d passed, %d failed, %d skipped (in %d CTest tests)" % (
        label, len(tests), counts["passed"], counts["failed"], counts["skipped"], len(cases)))
    window_tools = all(os.access(t, os.X_OK) for t in WINDOW_TOOLS)
    real_files = real_files_present()
    status = 1 if counts["failed"] else 0
    for ctest, test, outcome, reason in tests:
        if outcome == "failed":
            print("  FAILED %s: %s" % (test, reason))
    for ctest, test, outcome, reason in tests:
        if outcome != "skipped":
            continue
        wrong = ""
        if window_tools and "window" in labels.get(ctest, []):
            wrong = " -- NOT ALLOWED: Xvfb and xdotool are installed, so this test can run"
        elif real_files and REAL_FILES_MISSING in reason:
            wrong = " -- NOT ALLOWED: the real files are in %s" % real_files
        print("  skipped %s: %s%s" % (test, reason, wrong))
        if wrong:
            status = 1
    return status


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
