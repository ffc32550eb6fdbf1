#!/usr/bin/env python3
# The real panel on 127.0.0.1 as an attacker on the LAN meets it: a foreign
# Host (DNS rebinding) before and after the first password, a chunked body of
# 100 MB, hundreds of idle and dribbling sockets while the login page must
# still answer, a NUL in the path and a symbolic link among the pages. The
# bytes are written by hand, so nothing of the panel's own code frames them.
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ARGS = None


def vm_rss_kib(pid):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    return 0


class Panel:
    def __init__(self, workdir, www):
        self.root = os.path.join(workdir, 'root')
        os.makedirs(os.path.join(self.root, 'config'))
        os.makedirs(os.path.join(self.root, 'tmp'))
        self.password_file = os.path.join(workdir, 'state', 'password')
        os.makedirs(os.path.dirname(self.password_file))
        config = os.path.join(workdir, 'panel.json')
        with open(config, 'w') as f:
            json.dump({'address': '127.0.0.1', 'port': 0, 'root': self.root, 'www_dir': www,
                       'password_file': self.password_file, 'host_names': ['radio.club.example']}, f)
        self.proc = subprocess.Popen([ARGS.panel, '--config', config], stderr=subprocess.PIPE, text=True)
        first = self.proc.stderr.readline()
        if 'Listening on' not in first:
            raise RuntimeError('the panel did not start: ' + first)
        self.port = int(first.strip().rsplit(':', 1)[1].rstrip('/'))
        threading.Thread(target=lambda: [None for _ in self.proc.stderr], daemon=True).start()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()

    def connect(self, timeout=5):
        s = socket.create_connection(('127.0.0.1', self.port), timeout=timeout)
        return s

    def exchange(self, raw, timeout=5):
        """Sends raw bytes, returns (status, body) of the answer."""
        s = self.connect(timeout)
        try:
            s.sendall(raw)
            data = b''
            while True:
                piece = s.recv(65536)
                if not piece:
                    break
                data += piece
        finally:
            s.close()
        head, _, body = data.partition(b'\r\n\r\n')
        return int(head.split(b' ')[1]), body


def request(method, path, host, origin=None, body=b''):
    lines = ['%s %s HTTP/1.1' % (method, path), 'Host: ' + host, 'Connection: close']
    if origin:
        lines.append('Origin: ' + origin)
    if body:
        lines += ['Content-Type: application/json', 'Content-Length: %d' % len(body)]
    return ('\r\n'.join(lines) + '\r\n\r\n').encode() + body


class TestPanelSockets(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix='vokar-panel-sockets-')
        self.www = os.path.join(self.workdir, 'www')
        shutil.copytree(ARGS.www, self.www)
        self.panel = Panel(self.workdir, self.www)
        self.local = '127.0.0.1:%d' % self.panel.port

    def tearDown(self):
        self.panel.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def login_page_ms(self):
        start = time.monotonic()
        status, body = self.panel.exchange(request('GET', '/', self.local), timeout=3)
        self.assertEqual(status, 200)
        self.assertIn(b'<html', body.lower())
        return (time.monotonic() - start) * 1000

    def test_foreign_host_refused_before_and_after_setup(self):
        evil = 'evil.example:%d' % self.panel.port
        setup = json.dumps({'password': 'taken-over-1'}).encode()
        status, _ = self.panel.exchange(request('POST', '/api/setup', evil, 'http://' + evil, setup))
        self.assertEqual(status, 421)
        self.assertFalse(os.path.exists(self.panel.password_file))
        for path in ('/', '/api/session', '/index.html'):
            self.assertEqual(self.panel.exchange(request('GET', path, evil))[0], 421, path)
        # The names it knows: an IP literal, localhost, a configured name.
        for host in (self.local, 'localhost:%d' % self.panel.port, 'radio.club.example',
                     '[::1]:%d' % self.panel.port):
            self.assertEqual(self.panel.exchange(request('GET', '/api/session', host))[0], 200, host)
        s = self.panel.connect()
        s.sendall(request('POST', '/api/setup', self.local, 'http://' + self.local, setup))
        answer = s.makefile('rb').read()
        s.close()
        self.assertTrue(answer.startswith(b'HTTP/1.1 200'), answer[:100])
        self.assertTrue(os.path.exists(self.panel.password_file))
        self.assertEqual(self.panel.exchange(request('GET', '/api/session', evil))[0], 421)
        # The page's event stream outlasts the request deadline and carries data.
        cookie = [l for l in answer.split(b'\r\n') if l.lower().startswith(b'set-cookie:')][0]
        cookie = cookie.split(b':', 1)[1].split(b';')[0].strip()
        s = self.panel.connect(timeout=8)
        s.sendall(b'GET /api/stream HTTP/1.1\r\nHost: ' + self.local.encode() + b'\r\nCookie: ' + cookie + b'\r\n\r\n')
        stream = s.makefile('rb')
        self.assertIn(b' 200 ', stream.readline())
        time.sleep(5)
        seen = b''
        while b'data: {' not in seen:
            line = stream.readline()
            self.assertTrue(line, 'the stream ended: %r' % seen)
            seen += line
        s.close()

    def test_chunked_body_refused_while_it_arrives(self):
        before = vm_rss_kib(self.panel.proc.pid)
        s = self.panel.connect(timeout=10)
        s.sendall(('POST /api/setup HTTP/1.1\r\nHost: %s\r\nOrigin: http://%s\r\n'
                   'Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n'
                   % (self.local, self.local)).encode())
        chunk = b'%x\r\n%s\r\n' % (64 * 1024, b'x' * 64 * 1024)
        sent = 0
        peak = before
        try:
            while sent < 100 * 1024 * 1024:
                s.sendall(chunk)
                sent += 64 * 1024
                if sent % (4 * 1024 * 1024) == 0:
                    peak = max(peak, vm_rss_kib(self.panel.proc.pid))
        except (BrokenPipeError, ConnectionResetError):
            pass
        s.close()
        peak = max(peak, vm_rss_kib(self.panel.proc.pid))
        self.assertLess(sent, 100 * 1024 * 1024, 'the panel read the whole body')
        self.assertLess(peak, 40 * 1024, 'VmRSS %d KiB (at start %d KiB)' % (peak, before))
        self.assertFalse(os.path.exists(self.panel.password_file))
        # A chunked body within the limit still goes.
        body = json.dumps({'password': 'chosen-pass-1'}).encode()
        raw = ('POST /api/setup HTTP/1.1\r\nHost: %s\r\nOrigin: http://%s\r\nConnection: close\r\n'
               'Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n'
               % (self.local, self.local)).encode() + b'%x\r\n%s\r\n0\r\n\r\n' % (len(body), body)
        self.assertEqual(self.panel.exchange(raw)[0], 200)

    def test_idle_and_dribbling_sockets_do_not_shut_out_the_login_page(self):
        idle = [self.panel.connect() for _ in range(300)]
        dribbling = []
        for _ in range(300):
            s = self.panel.connect()
            s.sendall(('GET / HTTP/1.1\r\nHost: %s\r\n' % self.local).encode())
            dribbling.append(s)
        stop = threading.Event()

        def dribble():
            while not stop.wait(0.5):
                for s in dribbling:
                    try:
                        s.send(b'X-Slow: 1\r\n')
                    except OSError:
                        pass
        threading.Thread(target=dribble, daemon=True).start()
        try:
            for _ in range(5):
                self.assertLess(self.login_page_ms(), 1000)
                time.sleep(0.3)
            # Past the request deadline the dribblers are cut off, however
            # often they send a line.
            time.sleep(5)
            self.assertLess(self.login_page_ms(), 1000)
            s = self.panel.connect()
            s.sendall(('GET / HTTP/1.1\r\nHost: %s\r\n' % self.local).encode())
            start = time.monotonic()
            closed = False
            while time.monotonic() - start < 8:
                try:
                    s.send(b'X-Slow: 1\r\n')
                    s.settimeout(0.5)
                    if s.recv(1) == b'':
                        closed = True
                        break
                except socket.timeout:
                    continue
                except OSError:
                    closed = True
                    break
            s.close()
            self.assertTrue(closed, 'a dribbling request was never cut off')
            self.assertLess(time.monotonic() - start, 6)
        finally:
            stop.set()
            for s in idle + dribbling:
                s.close()

    def test_nul_and_links_in_page_paths(self):
        self.assertEqual(self.panel.exchange(request('GET', '/index.html%00.js', self.local))[0], 400)
        self.assertEqual(self.panel.exchange(request('GET', '/index.html%0a', self.local))[0], 400)
        secret = os.path.join(self.workdir, 'secret.txt')
        with open(secret, 'w') as f:
            f.write('not a page')
        os.symlink(secret, os.path.join(self.www, 'leak.txt'))
        os.symlink(self.workdir, os.path.join(self.www, 'up'))
        for path in ('/leak.txt', '/up/secret.txt'):
            status, body = self.panel.exchange(request('GET', path, self.local))
            self.assertEqual(status, 404, path)
            self.assertNotIn(b'not a page', body)
        self.assertEqual(self.panel.exchange(request('GET', '/index.html', self.local))[0], 200)


if __name__ == '__main__':
    parser = argparse.ArgumentParser()
    parser.add_argument('--panel', required=True)
    parser.add_argument('--www', required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
