#!/usr/bin/env python3
"""scripts/sanitized-test runs a program again only when LeakSanitizer's tracer crashed at
the exit of a run that reported nothing, at most twice, and otherwise passes the program's
output and status through."""
import os
import signal
import subprocess
import sys
import tempfile
import unittest

WRAPPER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "sanitized-test")

# A stand-in test program: counts its runs in a file and behaves as told for each run.
FAKE = r'''
import os, signal, sys
counter, plan = sys.argv[1], sys.argv[2].split(",")
runs = int(open(counter).read()) if os.path.exists(counter) else 0
open(counter, "w").write(str(runs + 1))
step = plan[min(runs, len(plan) - 1)]
crash = "Tracer caught signal 11: addr=0x1a00 pc=0x7f00 sp=0x7f00\n==1==LeakSanitizer has encountered a fatal error.\n"
if step == "pass":
    print("[  PASSED  ] 1 test."); sys.exit(0)
if step == "tracer":
    print("[  PASSED  ] 1 test."); sys.stdout.flush(); sys.stderr.write(crash); sys.exit(23)
if step == "leak":
    sys.stderr.write("==1==ERROR: LeakSanitizer: detected memory leaks\n" + crash); sys.exit(23)
if step == "failed":
    print("[  FAILED  ] A.B"); sys.stdout.flush(); sys.stderr.write(crash); sys.exit(23)
if step == "ub":
    sys.stderr.write("x.cpp:1:2: runtime error: signed integer overflow\n" + crash); sys.exit(23)
if step == "fail":
    sys.exit(1)
if step == "segv":
    os.kill(os.getpid(), signal.SIGSEGV)
'''


class SanitizedTest(unittest.TestCase):
    def run_plan(self, plan):
        with tempfile.TemporaryDirectory() as d:
            fake = os.path.join(d, "fake.py")
            with open(fake, "w") as f:
                f.write(FAKE)
            counter = os.path.join(d, "runs")
            r = subprocess.run([WRAPPER, sys.executable, fake, counter, plan], capture_output=True)
            with open(counter) as f:
                return r.returncode, int(f.read()), r.stdout.decode(), r.stderr.decode()

    def test_only_a_tracer_crash_after_a_clean_run_is_run_again_once(self):
        cases = [
            # plan, exit status, runs
            ("pass", 0, 1),
            ("tracer,pass", 0, 2),
            ("tracer,tracer,pass", 0, 3),
            ("tracer,tracer,tracer,pass", 23, 3),
            ("leak,pass", 23, 1),
            ("failed,pass", 23, 1),
            ("ub,pass", 23, 1),
            ("fail,pass", 1, 1),
            ("tracer,fail", 1, 2),
        ]
        for plan, status, runs in cases:
            with self.subTest(plan=plan):
                code, count, _, err = self.run_plan(plan)
                self.assertEqual((code, count), (status, runs))
                self.assertEqual(err.count("running it once more"), runs - 1)

    def test_output_passes_through_and_a_signal_ends_the_wrapper_too(self):
        code, count, out, _ = self.run_plan("pass")
        self.assertEqual(out, "[  PASSED  ] 1 test.\n")
        code, count, _, _ = self.run_plan("segv")
        self.assertEqual((code, count), (-signal.SIGSEGV, 1))


if __name__ == "__main__":
    unittest.main()
