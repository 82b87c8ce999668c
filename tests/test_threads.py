#!/usr/bin/env python3
"""veskd sizes its threads from the CPUs it may run on, not from the machine:
started pinned to some CPUs (as taskset does), it runs one I/O thread per CPU
it was given, and says so at start; -io-threads and -pool-threads set the
counts instead. The threads are counted by name in /proc/PID/task. (The
cgroup quota goes through the same reading, fed a made-up cpu.max, in
src/platform/cpus_test.cc.)"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness

SERVING = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Serving with (\d+) I/O threads and "
                     r"(\d+) pool threads$", re.M)


def thread_names(pid):
    names = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return names


class ThreadsFitTheCpus(unittest.TestCase):
    def test_pinned_and_overridden(self):
        cpus = sorted(os.sched_getaffinity(0))
        four = cpus[:4]
        cases = [
            # (CPUs veskd may run on, options, I/O threads, pool threads or None: the default)
            (four, [], len(four), None),
            (cpus[:1], [], 1, None),
            (cpus[:1], ["-io-threads", "3", "-pool-threads", "5"], 3, 5),
            (four, ["-pool-threads", "2"], len(four), 2),
        ]
        default_pool = {}
        veskballs = tempfile.mkdtemp(prefix="veskd-threads-")
        self.addCleanup(shutil.rmtree, veskballs, True)
        for mask, args, io, pool in cases:
            with self.subTest(cpus=len(mask), args=args):
                server = harness.Veskd(
                    veskballs=veskballs, args=args,
                    preexec_fn=lambda m=mask: os.sched_setaffinity(0, m))
                self.addCleanup(server.stop)
                server.wait_for(lambda: "Listening on" in server.stderr(), "Listening on")
                log = server.stderr()
                serving = SERVING.findall(log)
                self.assertEqual(len(serving), 1, log)
                logged_io, logged_pool = map(int, serving[0])
                self.assertEqual(logged_io, io)
                if pool is not None:
                    self.assertEqual(logged_pool, pool)
                else:
                    self.assertGreater(logged_pool, io)  # room for requests that wait
                    default_pool[len(mask)] = logged_pool
                # The line comes before the address, once the listener is open.
                self.assertLess(log.index("Serving with"), log.index("Listening on"))
                names = thread_names(server.proc.pid)
                self.assertEqual(names.count("veskd-io"), io, names)
                self.assertEqual(names.count("veskd-pool"), logged_pool, names)
        # The pool grows with the CPUs too, rather than being one size for all.
        if len(four) > 1:
            self.assertLess(default_pool[1], default_pool[len(four)])

    def test_malformed_counts_exit_2(self):
        tmp = tempfile.mkdtemp(prefix="veskd-threads-")
        self.addCleanup(shutil.rmtree, tmp, True)
        os.mkdir(os.path.join(tmp, "state"))
        for flag in ("-io-threads", "-pool-threads"):
            for value in ("0", "-2", "two", "4097", "1.5"):
                with self.subTest(flag=flag, value=value):
                    run = subprocess.run(
                        [harness.VESKD, "-state", os.path.join(tmp, "state"), "-veskballs", tmp,
                         "-bind", "127.0.0.1:0", flag, value],
                        capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertIn(f'{flag}: want a number of threads from 1 to 4096, not "{value}"',
                                  run.stderr)
                    self.assertNotIn("Serving with", run.stderr)


if __name__ == "__main__":
    unittest.main()
