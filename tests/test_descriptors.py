"""veskd out of file descriptors: with a hard limit of 256 and 400 clients
connecting at once, it goes on serving the connections it has, leaves the rest
waiting (accepting only as many as leave descriptors for files), logs the
shortage at most once a second, does not spin, and serves
the waiting clients once others leave."""

import os
import re
import resource
import select
import socket
import time
import unittest

import harness

LIMIT = 256
CLIENTS = 400
REQUEST = b"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n"


def limit_descriptors():
    resource.setrlimit(resource.RLIMIT_NOFILE, (LIMIT, LIMIT))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


class Client:
    """One keep-alive connection that has sent a request."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setblocking(False)
        self.buf = b""
        self.send()

    def send(self):
        self.sock.setblocking(True)
        self.sock.sendall(REQUEST)
        self.sock.setblocking(False)

    def answered(self):
        """Whether one whole 200 response has arrived; takes it off the buffer."""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                self.buf += chunk
        except BlockingIOError:
            pass
        head_end = self.buf.find(b"\r\n\r\n")
        if head_end < 0:
            return False
        head = self.buf[:head_end].decode()
        length = int(re.search(r"Content-Length: (\d+)", head).group(1))
        if len(self.buf) < head_end + 4 + length:
            return False
        self.buf = self.buf[head_end + 4 + length:]
        return head.startswith("HTTP/1.1 200")

    def close(self):
        self.sock.close()


def wait_answered(clients, timeout, quiet=0.5):
    """The clients that get their response within timeout, waiting no longer
    once some have and no other has for quiet seconds."""
    pending, done = list(clients), []
    deadline = time.monotonic() + timeout
    last = None
    while pending and time.monotonic() < deadline:
        if last is not None and time.monotonic() - last > quiet:
            break
        select.select([c.sock for c in pending], [], [], 0.1)
        for c in [c for c in pending if c.answered()]:
            pending.remove(c)
            done.append(c)
            last = time.monotonic()
    return done


class DescriptorExhaustion(unittest.TestCase):
    def test_serves_what_it_has_and_recovers(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < CLIENTS + 64:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
        server = harness.Veskd(preexec_fn=limit_descriptors)
        self.addCleanup(server.stop)
        clients = [Client(server.port) for _ in range(CLIENTS)]
        self.addCleanup(lambda: [c.close() for c in clients])

        served = wait_answered(clients, 5)
        waiting = [c for c in clients if c not in served]
        self.assertGreater(len(served), 100)
        self.assertGreater(len(waiting), 0, "every client was served; the limit did not bite")

        # The connections it has keep working while the others wait.
        for c in served[:20]:
            c.send()
        self.assertEqual(len(wait_answered(served[:20], 5)), 20)

        # Waiting costs next to no CPU, and the log hears of it rarely.
        before_cpu, before_log = cpu_seconds(server.proc.pid), server.stderr()
        time.sleep(3)
        self.assertLess(cpu_seconds(server.proc.pid) - before_cpu, 1.0)
        new_log = server.stderr()[len(before_log):]
        shortage = new_log.count("as many as the open-file limit allows") + \
            new_log.count("Accept error")
        self.assertGreaterEqual(shortage, 1, new_log[-2000:])
        self.assertLessEqual(shortage, 4, new_log[-2000:])
        self.assertIsNone(server.proc.poll())

        # Clients leave; the waiting ones are served, as many at a time as fit.
        for c in served:
            c.close()
        while waiting:
            got = wait_answered(waiting, 10)
            self.assertTrue(got, f"{len(waiting)} clients still wait")
            for c in got:
                waiting.remove(c)
                c.close()
        fresh = Client(server.port)
        self.assertEqual(wait_answered([fresh], 5), [fresh])
        fresh.close()


if __name__ == "__main__":
    unittest.main()
