#!/usr/bin/python3
"""The panel in a real browser (headless chromium driven by selenium) against
the real panel, the real daemon, the server peer and the pty board, which the
test bed program starts. Exits 77 (skipped) without chromium or selenium.

    test_panel_browser.py --testbed PATH --panel PATH [--screenshot PNG]
"""
import argparse
import csv
import datetime
import fcntl
import http.client
import json
import os
import re
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

SKIP = 77
MARKUP_NAME = '<img src=x onerror=alert(2)>'  # the name the test bed gives <i>YB7XSS</i>
# The History page's words for the stored values.
DIRECTION_TEXT = {'radio_to_network': 'radio → network', 'network_to_radio': 'network → radio',
                  'identification': 'identification'}
ENDING_TEXT = {'squelch_closed': 'squelch closed', 'talker_quiet': 'talker quiet',
               'downlink_timeout': 'downlink time-out', 'uplink_timeout': 'uplink time-out',
               'speaker_muted': 'speaker muted', 'emergency_stop': 'emergency stop', 'link_lost': 'link lost',
               'shutdown': 'shutdown'}
NET_PASSWORD = 'right-pass'
PANEL_PASSWORD = 'panel-pass-1'

ARGS = None
try:
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select
    from selenium.common.exceptions import NoAlertPresentException, StaleElementReferenceException
except ImportError:
    webdriver = None


def find_browser():
    for name in ('chromium', 'chromium-browser'):
        path = shutil.which(name)
        if path:
            return path
    return None


def wait_until(condition, timeout, step=0.05):
    """The condition's first true value, or None after the time is up."""
    end = time.monotonic() + timeout
    while True:
        try:
            value = condition()
        except StaleElementReferenceException:
            value = None
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(step)


class Testbed:
    """The daemon between the server and board peers (vokar-testbed)."""

    def __init__(self, path):
        self.proc = subprocess.Popen([path, '--password', NET_PASSWORD], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.info = self._read(15)
        if not self.info or not self.info.get('ready'):
            raise RuntimeError('the test bed did not start: %r' % self.info)

    def _read(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            return None
        line = self.proc.stdout.readline()
        return json.loads(line) if line else None

    def ask(self, command):
        self.proc.stdin.write(command + '\n')
        self.proc.stdin.flush()
        return self._read(10)

    def board_lines(self):
        return self.ask('board')['lines']

    def server_lines(self):
        return self.ask('server')['lines']

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.ask('quit')
                self.proc.wait(10)
            except Exception:
                self.proc.kill()


class Panel:
    """vokar-panel on a free port of 127.0.0.1, reading the daemon's root."""

    def __init__(self, path, root, alsa_config, workdir):
        self.password_file = os.path.join(workdir, 'state', 'password')
        config = os.path.join(workdir, 'panel.json')
        with open(config, 'w') as f:
            # The history file is named on its own: the daemon's state folder under its root.
            json.dump({'address': '127.0.0.1', 'port': 0, 'root': root,
                       'password_file': self.password_file,
                       'history_file': os.path.join(root, 'state', 'history.sqlite')}, f)
        env = dict(os.environ, ALSA_CONFIG_PATH=alsa_config)
        self.proc = subprocess.Popen([path, '--config', config], stderr=subprocess.PIPE, text=True, env=env)
        self.log = []
        first = self.proc.stderr.readline()
        self.log.append(first)
        if 'Listening on' not in first:
            raise RuntimeError('the panel did not start: ' + first)
        self.base = first.split('Listening on ')[1].strip()
        threading.Thread(target=self._follow, daemon=True).start()

    def _follow(self):
        for line in self.proc.stderr:
            self.log.append(line)

    def cpu_seconds(self):
        with open('/proc/%d/stat' % self.proc.pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def start_browser(workdir):
    options = Options()
    options.binary_location = find_browser()
    for flag in ('--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 '--window-size=1280,1000', '--user-data-dir=' + os.path.join(workdir, 'chromium')):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    return webdriver.Chrome(service=Service(shutil.which('chromedriver')), options=options)


class PanelInBrowser(unittest.TestCase):
    """One gateway, one panel, one browser; the tests run in name order and
    build on each other like an operator's session."""

    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix='vokar-panel-browser-')
        cls.bed = Testbed(ARGS.testbed)
        info = cls.bed.info
        cls.exchange, cls.config_path = info['exchange'], info['config']
        cls.panel = Panel(ARGS.panel, info['root'], info['alsa_config'], cls.workdir)
        cls.driver = start_browser(cls.workdir)
        cls.driver.implicitly_wait(0)

    @classmethod
    def tearDownClass(cls):
        for stop in (lambda: cls.driver.quit(), lambda: cls.panel.stop(), lambda: cls.bed.stop()):
            try:
                stop()
            except Exception:
                pass
        shutil.rmtree(cls.workdir, ignore_errors=True)

    # ---- helpers ----
    def el(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def text(self, element_id):
        return self.el(element_id).text

    def page(self, name):
        self.driver.execute_script('location.hash = arguments[0]', '#' + name)
        self.assertTrue(wait_until(lambda: self.el('page-' + name).is_displayed(), 3), 'page ' + name)

    def status(self):
        try:
            with open(os.path.join(self.exchange, 'vokar-status.json')) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def config(self):
        with open(self.config_path) as f:
            return json.load(f)

    def feedback(self):
        """Every result on the page: the header's box, the pages' and the forms'."""
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('.feedback p')).map((p) => p.textContent).join('\\n')")

    def accept_confirm(self, contains=''):
        """The page asks before an action that cannot be undone; the operator says yes."""
        def the_dialog():
            try:
                return self.driver.switch_to.alert
            except NoAlertPresentException:
                return None

        dialog = wait_until(the_dialog, 3)
        self.assertTrue(dialog, 'the page asks first')
        self.assertIn(contains, dialog.text)
        dialog.accept()

    def post(self, path, body, origin=None, cookie=None, csrf=None, referer=None):
        headers = {'Content-Type': 'application/json'}
        if origin:
            headers['Origin'] = origin
        if referer:
            headers['Referer'] = referer
        if cookie:
            headers['Cookie'] = 'vokar_panel=' + cookie
        if csrf:
            headers['X-CSRF-Token'] = csrf
        request = urllib.request.Request(self.panel.base + path.lstrip('/'), data=json.dumps(body).encode(),
                                         headers=headers, method='POST')
        try:
            with urllib.request.urlopen(request, timeout=10) as res:
                return res.status, json.load(res)
        except urllib.error.HTTPError as e:
            return e.code, json.load(e)

    def get_raw(self, path):
        """Status, headers and body of a GET whose path is sent exactly as given."""
        host, port = self.panel.base.split('//')[1].rstrip('/').rsplit(':', 1)
        connection = http.client.HTTPConnection(host, int(port), timeout=10)
        try:
            connection.putrequest('GET', path, skip_accept_encoding=True)
            connection.endheaders()
            res = connection.getresponse()
            return res.status, {k.lower(): v for k, v in res.getheaders()}, res.read()
        finally:
            connection.close()

    def exchange_requests(self):
        return sorted(n for n in os.listdir(self.exchange) if n.startswith('vokar-cmd-') or n == 'login-cred.json')

    def session(self):
        """The page's session cookie and its token, as the page holds them."""
        return self.driver.get_cookie('vokar_panel')['value'], self.driver.execute_script('return Panel.csrf')

    def command(self, fields):
        """A command sent as the page sends it; waits until the daemon took its file."""
        cookie, csrf = self.session()
        status, answer = self.post('/api/command', fields, origin=self.panel.base.rstrip('/'), cookie=cookie,
                                   csrf=csrf)
        self.assertEqual(status, 200, answer)
        path = os.path.join(self.exchange, answer['file'])
        self.assertTrue(wait_until(lambda: not os.path.exists(path), 10), 'the daemon took ' + answer['file'])
        return answer['file']

    def refused(self, path, body, requests_before, what='', **headers):
        """Posts a change that must be refused: 403, and no request file appears that was not there
        before. Files that were there may go meanwhile (the daemon takes them)."""
        status, answer = self.post(path, body, **headers)
        self.assertEqual(status, 403, '%s %s: %s' % (path, what, answer))
        written = sorted(set(self.exchange_requests()) - set(requests_before))
        self.assertEqual(written, [], '%s %s wrote a request' % (path, what))

    def daemon_sent_none_of(self, lines_before, marks):
        """No line of what refused requests asked for reached the server. The daemon takes command
        files in name order and the panel's names grow with every request, so once a command sent
        afterwards has been taken and its line has arrived, every line a forged command file would have
        caused has arrived before it."""
        self.command({'action': 'admin_pending'})
        self.assertTrue(wait_until(lambda: 'ADMIN_PENDING' in self.bed.server_lines()[lines_before:], 5))
        sent = self.bed.server_lines()[lines_before:]
        for mark in marks:
            self.assertEqual([l for l in sent if mark in l], [], mark)

    # ---- the operator's session ----
    def test_01_first_visit_sets_the_panel_password(self):
        self.driver.get(self.panel.base)
        self.assertTrue(wait_until(lambda: self.text('gate-title') == 'Choose the panel password', 5))
        self.el('gate-password').send_keys(PANEL_PASSWORD)
        self.el('gate-repeat').send_keys(PANEL_PASSWORD)
        self.el('gate-submit').click()
        self.assertTrue(wait_until(lambda: self.el('page-dashboard').is_displayed(), 5))
        with open(self.panel.password_file) as f:
            stored = f.read()
        self.assertTrue(stored.startswith('$argon2'))
        self.assertNotIn(PANEL_PASSWORD, stored)

        # A wrong password is refused; the right one lets in.
        self.el('logout').click()
        self.assertTrue(wait_until(lambda: self.text('gate-title') == 'Panel login', 5))
        self.el('gate-password').send_keys('wrong-password')
        self.el('gate-submit').click()
        self.assertTrue(wait_until(lambda: 'Wrong panel password' in self.text('gate-error'), 10))
        self.assertFalse(self.el('page-dashboard').is_displayed())
        self.assertFalse(self.el('estop').is_displayed())
        self.el('gate-password').send_keys(PANEL_PASSWORD)
        self.el('gate-submit').click()
        self.assertTrue(wait_until(lambda: self.el('page-dashboard').is_displayed(), 10))
        self.assertTrue(self.el('estop').is_displayed())

    def test_02_network_login(self):
        self.page('network')
        self.el('net-callsign').send_keys('yc0gw')
        self.el('net-password').send_keys('wrong-pass')
        self.el('net-form').submit()
        # The server's reason, once the daemon publishes it; a daemon that
        # does not lets the panel say only that nothing happened.
        reason = 'Callsign atau password salah'
        shown = wait_until(lambda: reason in self.text('net-error') or 'did not react' in self.feedback(), 12)
        self.assertTrue(shown, self.feedback())
        if 'login_error' in self.status():
            self.assertIn(reason, self.text('net-error'), (self.feedback(), self.status()))
            self.page('dashboard')
            self.assertIn(reason, self.text('notices'))
        else:
            print('note: the daemon publishes no "login_error"; the panel said the daemon did not react')
        self.assertNotIn('wrong-pass', ''.join(self.panel.log))

        self.page('network')
        self.el('net-callsign').clear()
        self.el('net-callsign').send_keys('yc0gw')
        self.el('net-password').send_keys(NET_PASSWORD)
        self.el('net-form').submit()
        self.page('dashboard')
        self.assertTrue(wait_until(lambda: self.text('st-login').startswith('logged in as YC0GW'), 10),
                        self.text('st-login'))
        self.assertNotIn(NET_PASSWORD, ''.join(self.panel.log))
        self.assertFalse(os.path.exists(os.path.join(self.exchange, 'login-cred.json')))

    def test_03_dashboard_follows_the_gateway(self):
        self.page('dashboard')
        self.assertTrue(wait_until(lambda: self.text('st-room').startswith('Lobby'), 5), self.text('st-room'))
        self.assertTrue(wait_until(lambda: 'YB0ECHO' in self.text('members'), 5))
        self.assertEqual(self.el('lamp-ptt').get_attribute('data-state'), 'off')

        # A member starts talking: the page shows it within 1 s, and the PTT
        # lamp follows the board's line.
        start = time.monotonic()
        self.bed.ask('talk 1')
        row = wait_until(lambda: [r for r in self.driver.find_elements(By.CSS_SELECTOR, '#members tr.talking')
                                  if 'YB0ECHO' in r.text], 3)
        self.assertTrue(row)
        elapsed = time.monotonic() - start
        print('member talking shown after %.0f ms' % (elapsed * 1000))
        self.assertLess(elapsed, 1.0)
        self.assertTrue(wait_until(lambda: 'PTT:1' in self.bed.board_lines(), 3))
        self.assertTrue(wait_until(lambda: self.el('lamp-ptt').get_attribute('data-state') == 'on', 2))

        # The squelch opens with a tone on the capture input: its lamp and the
        # input meter move.
        self.bed.ask('cos 1')
        self.assertTrue(wait_until(lambda: self.el('lamp-cos').get_attribute('data-state') == 'on', 3))
        levels = set()
        wait_until(lambda: levels.add(float(self.el('meter-in').get_attribute('data-dbfs') or -50)) or
                   len(levels - {-50.0}) >= 3, 5)
        self.assertGreaterEqual(len(levels - {-50.0}), 3, levels)
        self.assertTrue(all(-50 <= v <= 0 for v in levels), levels)
        self.assertIn('dBFS', self.text('meter-in-v'))
        time.sleep(0.5)
        self.driver.save_screenshot(ARGS.screenshot)
        self.bed.ask('cos 0')
        self.assertTrue(wait_until(lambda: self.el('lamp-cos').get_attribute('data-state') == 'off', 3))
        self.bed.ask('talk 0')
        self.assertTrue(wait_until(lambda: self.el('lamp-ptt').get_attribute('data-state') == 'off', 3))
        self.assertTrue(wait_until(lambda: self.bed.board_lines()[-1:] == ['PTT:0'] or
                                   'PTT:0' in self.bed.board_lines()[-3:], 3))

    def test_04_emergency_stop_releases_ptt(self):
        self.bed.ask('talk 1')
        self.assertTrue(wait_until(lambda: self.el('lamp-ptt').get_attribute('data-state') == 'on', 3))
        before = len(self.bed.board_lines())
        self.page('rooms')  # on any page
        self.el('estop').click()
        self.assertTrue(wait_until(lambda: 'PTT:0' in self.bed.board_lines()[before:], 3))
        self.assertTrue(wait_until(lambda: 'Emergency stop: done' in self.feedback(), 3), self.feedback())
        self.bed.ask('talk 0')

    def test_05_settings_land_under_the_lock(self):
        original_port = self.config()['server_port']
        self.page('settings')
        self.assertTrue(wait_until(lambda: self.driver.find_elements(By.ID, 'set-server_port'), 5))
        port = self.el('set-server_port')

        # A value outside the range is refused with a message; nothing is written.
        before = self.config()
        port.clear()
        port.send_keys('70000')
        self.driver.find_element(By.CSS_SELECTOR, '#settings-network button[type=submit]').click()
        self.assertTrue(wait_until(lambda: '1 to 65535' in self.text('err-server_port'), 3))
        self.assertEqual(self.config(), before)

        # With the lock held elsewhere nothing lands; once it is free, the
        # new port does, beside the key nobody knows.
        lock = os.open(os.path.join(os.path.dirname(self.config_path), 'config.lock'), os.O_RDWR | os.O_CREAT)
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            port = self.el('set-server_port')
            port.clear()
            port.send_keys(str(original_port + 1))
            self.driver.find_element(By.CSS_SELECTOR, '#settings-network button[type=submit]').click()
            time.sleep(1.5)
            self.assertEqual(self.config()['server_port'], original_port)
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)
            os.close(lock)
        self.assertTrue(wait_until(lambda: self.config()['server_port'] == original_port + 1, 6))
        self.assertEqual(self.config()['site_note'], 'kept by every save')
        self.assertTrue(wait_until(lambda: 'Saved into config.json' in self.feedback(), 3))

        # Squelch polarity: into the file, and at once to the board.
        self.assertTrue(wait_until(lambda: self.el('set-cos_logic_high').is_selected(), 5))
        board_before = len(self.bed.board_lines())
        self.el('set-cos_logic_high').click()
        self.driver.find_element(By.CSS_SELECTOR, '#settings-radio button[type=submit]').click()
        self.assertTrue(wait_until(lambda: 'CONFIG:COS_HIGH:0' in self.bed.board_lines()[board_before:], 5))
        self.assertTrue(wait_until(lambda: self.config().get('cos_logic_high') is False, 3))
        self.assertEqual(self.config()['site_note'], 'kept by every save')
        self.assertIn('taken at once', self.text('settings-radio'))
        self.assertIn('after a restart', self.text('settings-radio'))

        # Station identification: one switch away, taken at once, and shown
        # on the dashboard; then off again, so that no later over identifies.
        for mode in ('cw', 'off'):
            Select(self.el('set-ident_mode')).select_by_value(mode)
            self.driver.find_element(By.CSS_SELECTOR, '#settings-radio button[type=submit]').click()
            self.assertTrue(wait_until(lambda: self.config().get('ident_mode') == mode, 5), mode)
            self.assertTrue(wait_until(lambda: self.status().get('ident_mode') == mode, 5), mode)
            self.page('dashboard')
            shown = 'CW every 10 min' if mode == 'cw' else 'off'
            self.assertTrue(wait_until(lambda: self.text('st-ident').startswith(shown), 5), self.text('st-ident'))
            self.page('settings')
            self.assertTrue(wait_until(lambda: self.driver.find_elements(By.ID, 'set-ident_mode'), 5))

        # Back to the server the gateway uses.
        self.assertTrue(wait_until(lambda: self.el('set-server_port').get_attribute('value') ==
                                   str(original_port + 1), 5))
        port = self.el('set-server_port')
        port.clear()
        port.send_keys(str(original_port))
        self.driver.find_element(By.CSS_SELECTOR, '#settings-network button[type=submit]').click()
        self.assertTrue(wait_until(lambda: self.config()['server_port'] == original_port, 6))

    def test_06_administrator_bans_an_account(self):
        self.assertTrue(wait_until(lambda: self.el('nav-admin').is_displayed(), 5))
        self.page('admin')
        row = wait_until(lambda: self.driver.find_elements(By.CSS_SELECTOR, '#accounts tr[data-id="205"]'), 15)
        self.assertTrue(row, 'account 205 listed')
        self.assertIn('YB5BAN', row[0].text)
        self.assertIn('YB0ECHO', self.text('accounts'))
        row[0].find_element(By.CSS_SELECTOR, 'button[data-action="admin_ban"]').click()
        self.accept_confirm('Ban YB5BAN (205)?')
        self.assertTrue(wait_until(lambda: 'ADMIN_KICK 205' in self.bed.server_lines(), 5))

    def test_07_changes_from_elsewhere_are_refused(self):
        origin = self.panel.base.rstrip('/')
        requests_before = self.exchange_requests()
        lines_before = len(self.bed.server_lines())
        config_before = self.config()
        command = {'action': 'admin_create_room', 'name': 'Forged', 'max': 5}
        settings = {'values': {'server_port': 1234}}

        # No session at all.
        self.refused('/api/command', command, requests_before, origin=origin)
        self.refused('/api/settings', settings, requests_before, origin=origin)
        self.refused('/api/network-login', {'callsign': 'X1ABC', 'password': 'p'}, requests_before, origin=origin)

        # The browser's own session, but from another site, or without its token.
        cookie = self.driver.get_cookie('vokar_panel')
        self.assertTrue(cookie['httpOnly'])
        self.assertEqual(cookie.get('sameSite'), 'Strict')
        session = self.driver.execute_script('return Panel.csrf')
        self.assertTrue(session)
        for path, body in (('/api/command', command), ('/api/settings', settings)):
            self.refused(path, body, requests_before, 'from another site', origin='http://evil.example',
                         cookie=cookie['value'], csrf=session)
            self.refused(path, body, requests_before, 'without Origin', cookie=cookie['value'], csrf=session)
            self.refused(path, body, requests_before, 'without token', origin=origin, cookie=cookie['value'])
            self.refused(path, body, requests_before, 'with a wrong token', origin=origin,
                         cookie=cookie['value'], csrf='0' * 64)
        self.daemon_sent_none_of(lines_before, ('Forged', 'X1ABC'))
        self.assertEqual(self.config(), config_before)

        # The same request from the page's origin with the token passes; the
        # daemon takes it before the next step looks at the exchange.
        before = len(self.bed.server_lines())
        self.command({'action': 'admin_refresh'})
        self.assertTrue(wait_until(lambda: 'ADMIN_GET_ALL_USERS' in self.bed.server_lines()[before:], 5))

        # Nothing of the gateway is read without a session.
        for path in ('/api/live', '/api/settings', '/api/lists'):
            with self.assertRaises(urllib.error.HTTPError) as refused:
                urllib.request.urlopen(self.panel.base + path.lstrip('/'), timeout=10)
            self.assertEqual(refused.exception.code, 401, path)

        # Wrong panel passwords slow down: the sixth within a minute waits.
        codes = [self.post('/api/login', {'password': 'guess-%d' % i}, origin=origin)[0] for i in range(6)]
        self.assertEqual(codes, [403] * 5 + [429])

    def test_07f_every_administrator_command(self):
        self.page('admin')

        def row():
            found = wait_until(lambda: self.driver.find_elements(By.CSS_SELECTOR, '#accounts tr[data-id="205"]'), 5)
            self.assertTrue(found, 'account 205 listed')
            return found[0]

        def click(action):
            # The table is rebuilt whenever a list changes: a button found
            # just before may be gone, and is looked for again.
            def press():
                buttons = row().find_elements(By.CSS_SELECTOR, 'button[data-action="%s"]' % action)
                return buttons and (buttons[0].click() or True)

            self.assertTrue(wait_until(press, 5), action)

        def type_into(field, text):
            # As an operator does: into the field, all of it replaced. The
            # lists the page receives meanwhile leave a field in use alone.
            field.click()
            field.send_keys(Keys.CONTROL, 'a')
            field.send_keys(text)

        def submit(form, **fields):
            for name, value in fields.items():
                type_into(self.driver.find_element(By.CSS_SELECTOR, '#%s [name="%s"]' % (form, name)), value)
            self.driver.find_element(By.CSS_SELECTOR, '#%s button[type=submit]' % form).click()

        def reset_password():
            click('admin_reset_password')
            def the_prompt():
                try:
                    return self.driver.switch_to.alert
                except NoAlertPresentException:
                    return None

            prompt = wait_until(the_prompt, 3)
            self.assertTrue(prompt, 'the page asks for the new password')
            prompt.send_keys('n3w-pass')
            prompt.accept()

        def edit_account():
            click('edit')
            submit('account-edit', name='Budi Ban', location='Bogor')

        def rename_room():
            item = wait_until(lambda: [li for li in self.driver.find_elements(By.CSS_SELECTOR, '#admin-rooms li')
                                       if li.find_element(By.CSS_SELECTOR, '.name').text == 'Net 9'], 5)
            self.assertTrue(item, 'room Net 9 listed')
            field = item[0].find_element(By.TAG_NAME, 'input')
            type_into(field, 'Net 10')
            # A room appears meanwhile (another administrator): what the
            # operator typed stays where it is.
            self.command({'action': 'admin_create_room', 'name': 'Net 11', 'max': 5})
            self.assertTrue(wait_until(lambda: self.driver.execute_script(
                "return ((Panel.lists || {}).rooms || []).includes('Net 11')"), 5))
            time.sleep(0.3)
            self.assertEqual(field.get_attribute('value'), 'Net 10')
            item[0].find_element(By.XPATH, './/button[text()="Rename"]').click()

        def delete_room():
            item = wait_until(lambda: [li for li in self.driver.find_elements(By.CSS_SELECTOR, '#admin-rooms li')
                                       if li.find_element(By.CSS_SELECTOR, '.name').text == 'Net 10'], 5)
            self.assertTrue(item, 'room Net 10 listed')
            item[0].find_element(By.XPATH, './/button[text()="Delete"]').click()
            self.accept_confirm('Delete room Net 10?')

        def confirmed(action, question):
            click(action)
            self.accept_confirm(question)

        # (what the operator does, the line the server receives)
        def toggle_approval():
            # Approve or Revoke, whichever the row offers; then the other.
            approved = wait_until(lambda: row().find_elements(By.CSS_SELECTOR, '[data-action=admin_revoke]'), 1)
            click('admin_revoke' if approved else 'admin_approve')
            other = 'admin_approve' if approved else 'admin_revoke'
            self.assertTrue(wait_until(lambda: row().find_elements(By.CSS_SELECTOR, '[data-action=%s]' % other), 5),
                            'the row offers ' + other)

        steps = (
            (toggle_approval, 'ADMIN_'),
            (toggle_approval, 'ADMIN_'),
            (lambda: click('admin_mute'), 'ADMIN_MUTE 205 1'),
            (lambda: confirmed('admin_kick', 'Kick YB5BAN (205)?'), 'ADMIN_KICK 205'),
            (lambda: click('admin_reset_hwid'), 'ADMIN_RESET_HWID YB5BAN'),
            (reset_password, 'ADMIN_RESET_PASSWORD 205'),
            (edit_account, 'ADMIN_UPDATE_USER 205'),
            (lambda: submit('room-create', name='Net 9', max='12'), 'ADMIN_CREATE_ROOM "Net 9" 12'),
            (rename_room, 'ADMIN_EDIT_ROOM "Net 9" "Net 10"'),
            (delete_room, 'ADMIN_DELETE_ROOM "Net 10"'),
            (lambda: submit('room-order', order='Regional,Lobby'), 'ADMIN_SET_ROOM_ORDER Regional,Lobby'),
            (lambda: self.assertTrue(wait_until(lambda: [b.click() or True for b in self.driver.find_elements(
                By.XPATH, '//ul[@id="admin-rooms"]/li[span[text()="Net 11"]]/button[text()="Delete"]')], 5)) or
             self.accept_confirm('Delete room Net 11?'), 'ADMIN_DELETE_ROOM "Net 11"'),
            (lambda: submit('quality-form'), 'ADMIN_SET_AUDIO_QUALITY standard'),
            (lambda: self.el('admin-refresh').click(), 'ADMIN_GET_ALL_USERS'),
            (lambda: confirmed('admin_delete_user', 'Delete YB5BAN (205)?'), 'ADMIN_DELETE_USER 205'),
        )
        for act, line in steps:
            before = len(self.bed.server_lines())
            act()
            sent = wait_until(lambda: [l for l in self.bed.server_lines()[before:] if l.startswith(line)], 5)
            self.assertTrue(sent, '%s: %s' % (line, self.bed.server_lines()[before:]))
        self.assertNotIn('n3w-pass', ''.join(self.panel.log))
        # Each one's outcome is on the page; none still waits for the daemon.
        time.sleep(5.5)
        print(self.feedback())
        # Results stay a while, one per action: the pending-accounts request of
        # the stopped daemon before is not one of these.
        ours = [l for l in self.feedback().split('\n') if not l.startswith('Ask for pending')]
        self.assertNotIn('still waiting', '\n'.join(ours))

    def test_07g_rooms_mute_and_profile_from_their_pages(self):
        def done(label):
            return wait_until(lambda: [p for p in self.driver.find_elements(By.CSS_SELECTOR, '.feedback p.done')
                                       if p.text.startswith(label)], 5)

        def join(room):
            self.page('rooms')
            joined = wait_until(lambda: [b.click() or True for b in self.driver.find_elements(
                By.XPATH, '//ul[@id="room-list"]/li[span[text()="%s"]]/button[text()="Join"]' % room)], 5)
            self.assertTrue(joined, 'a Join button for ' + room)
            self.assertTrue(done('Join ' + room), self.feedback())
            self.assertTrue(wait_until(lambda: self.status().get('room') == room, 2))

        join('Regional')
        self.assertTrue(wait_until(lambda: self.text('rooms-current') == 'Regional', 2))
        self.el('leave').click()
        self.assertTrue(done('Leave the room'), self.feedback())
        self.assertTrue(wait_until(lambda: self.status().get('room') == '', 2))
        join('Lobby')

        for button, key, value, label in (('mute-mic', 'muted_mic', True, 'Mute microphone'),
                                          ('unmute-mic', 'muted_mic', False, 'Unmute microphone'),
                                          ('mute-spk', 'muted_spk', True, 'Mute speaker'),
                                          ('unmute-spk', 'muted_spk', False, 'Unmute speaker')):
            self.el(button).click()
            self.assertTrue(done(label), self.feedback())
            self.assertTrue(wait_until(lambda: self.status().get(key) is value, 2), label)

        # The profile form: filled from the configuration, sent for the
        # gateway's own account.
        self.page('profile')
        location = self.driver.find_element(By.CSS_SELECTOR, '#profile-form [name="location"]')
        self.assertTrue(wait_until(lambda: location.get_attribute('value') == self.config().get('location', ''), 3))
        before = len(self.bed.server_lines())
        location.clear()
        location.send_keys('Bogor <b>kota</b>')
        self.driver.find_element(By.CSS_SELECTOR, '#profile-form button[type=submit]').click()
        self.assertTrue(wait_until(lambda: [l for l in self.bed.server_lines()[before:]
                                            if l.startswith('ADMIN_UPDATE_USER %d ' % self.bed.info['gateway_id'])
                                            and '"Bogor <b>kota</b>"' in l], 5), self.bed.server_lines()[before:])
        self.assertTrue(done('Profile'), self.feedback())
        self.assertTrue(wait_until(lambda: self.config().get('location') == 'Bogor <b>kota</b>', 3))
        self.page('dashboard')
        self.page('profile')
        self.assertTrue(wait_until(lambda: location.get_attribute('value') == 'Bogor <b>kota</b>', 3))
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, '#page-profile b'), [])

    def test_08_server_texts_are_shown_as_text(self):
        markup_room = '<img src=x onerror=alert(1)>'
        self.page('rooms')
        names = wait_until(lambda: [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, '#room-list .name')
                                    if e.text == markup_room], 5)
        self.assertTrue(names, 'the room name with markup is shown as its characters')
        self.assertEqual(self.driver.find_elements(By.TAG_NAME, 'img'), [])
        self.page('dashboard')
        self.assertTrue(wait_until(lambda: '<I>YB7XSS</I>' in self.text('members'), 5))
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, '#members i'), [])
        self.page('admin')
        self.assertTrue(wait_until(lambda: '<I>YB7XSS</I>' in self.text('accounts'), 5))
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, '#accounts i, #admin-rooms img'), [])
        with self.assertRaises(NoAlertPresentException):
            self.driver.switch_to.alert.text

    # ---- the history, read back from its file ----
    def history_file(self):
        return os.path.join(self.bed.info['root'], 'state', 'history.sqlite')

    def history_rows(self, where='', binds=()):
        """The rows of the daemon's file as a plain SQLite client reads them, newest first."""
        db = sqlite3.connect('file:%s?mode=ro' % self.history_file(), uri=True, timeout=5)
        try:
            return db.execute('SELECT start_ms, duration_ms, direction, room, callsign, name, keyed, ended_by, mode '
                              'FROM overs %s ORDER BY start_ms DESC, id DESC' % where, binds).fetchall()
        finally:
            db.close()

    def rows_text(self, selector):
        """The cells' text of the table rows, read at one moment (the tables are rebuilt as news comes)."""
        return self.driver.execute_script(
            'return Array.from(document.querySelectorAll(arguments[0]))'
            '.map((r) => Array.from(r.cells).map((c) => c.textContent))', selector)

    @staticmethod
    def local_midnight_ms(day):
        return int(time.mktime(day.timetuple())) * 1000

    def test_08a_markup_in_the_last_heard_is_text(self):
        self.page('dashboard')
        before = len(self.bed.board_lines())
        self.bed.ask('talk 1 markup')
        self.assertTrue(wait_until(lambda: 'PTT:1' in self.bed.board_lines()[before:], 3))
        running = lambda: [r for r in self.rows_text('#lastheard tr.talking') if r[:2] == ['<I>YB7XSS</I>', MARKUP_NAME]]
        self.assertTrue(wait_until(running, 3), self.rows_text('#lastheard tr'))
        self.bed.ask('talk 0 markup')
        self.assertTrue(wait_until(lambda: 'PTT:0' in self.bed.board_lines()[before:], 3))
        ended = lambda: [r for r in self.rows_text('#lastheard tr:not(.talking)')
                         if r[:2] == ['<I>YB7XSS</I>', MARKUP_NAME]]
        self.assertTrue(wait_until(ended, 3), self.rows_text('#lastheard tr'))
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, '#lastheard img, #lastheard i'), [])
        self.assertEqual(self.driver.find_elements(By.TAG_NAME, 'img'), [])
        # The row is in the file the History reads.
        self.assertTrue(wait_until(lambda: self.history_rows("WHERE name = ?", (MARKUP_NAME,)), 3))

    def test_08b_history_filters_and_csv_match_the_file(self):
        # Overs of earlier days, as a gateway that has run for a while holds
        # them, at local noon so that no date bound is near.
        today = datetime.date.today()
        noon = lambda days_ago: self.local_midnight_ms(today - datetime.timedelta(days=days_ago)) + 12 * 3600000
        db = sqlite3.connect(self.history_file(), timeout=5)
        with db:
            db.executemany('INSERT INTO overs(start_ms, duration_ms, direction, room, callsign, name, keyed, '
                           'ended_by, mode) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)',
                           [(noon(2), 42000, 'network_to_radio', 'Regional', 'YD9OLD', 'Old "timer", <b>x</b>', 1,
                             'talker_quiet', ''),
                            (noon(5), 3000, 'identification', 'Lobby', 'YC0GW', '', 0, '', 'cw'),
                            (noon(9), 180000, 'radio_to_network', 'Regional', 'YC0GW', 'gw', 0, 'uplink_timeout',
                             '')])
        db.close()

        self.page('history')
        form = self.el('history-filter')

        shown = lambda: [r[2:] for r in self.rows_text('#history-rows tr')]

        def expected(rows):
            return [[DIRECTION_TEXT[d], room, call, name, 'yes' if keyed else '', ENDING_TEXT.get(end) or mode]
                    for _, _, d, room, call, name, keyed, end, mode in rows[:50]]

        def show(callsign='', room='', direction='', since=None, until=None):
            for field, value in (('callsign', callsign), ('room', room)):
                box = form.find_element(By.NAME, field)
                box.clear()
                if value:
                    box.send_keys(value)
            Select(form.find_element(By.NAME, 'direction')).select_by_value(direction)
            for field, day in (('from', since), ('to', until)):
                self.driver.execute_script('arguments[0].value = arguments[1]', form.find_element(By.NAME, field),
                                           day.isoformat() if day else '')
            form.find_element(By.CSS_SELECTOR, 'button[type=submit]').click()

        day = lambda n: today - datetime.timedelta(days=n)
        # Each filter against the same condition on the file: callsign a
        # prefix in any case, room exact, the end day included.
        cases = (
            ({}, '', ()),
            ({'callsign': 'yb0'}, "WHERE callsign LIKE 'yb0%'", ()),
            ({'callsign': '<i>yb7'}, "WHERE callsign LIKE '<i>yb7%'", ()),
            ({'room': 'Regional'}, "WHERE room = 'Regional'", ()),
            ({'direction': 'identification'}, "WHERE direction = 'identification'", ()),
            ({'since': day(3), 'until': day(1)}, 'WHERE start_ms >= ? AND start_ms < ?',
             (self.local_midnight_ms(day(3)), self.local_midnight_ms(day(0)))),
            ({'room': 'Regional', 'direction': 'radio_to_network', 'until': day(9)},
             "WHERE room = 'Regional' AND direction = 'radio_to_network' AND start_ms < ?",
             (self.local_midnight_ms(day(8)),)),
        )
        for fields, where, binds in cases:
            want = expected(self.history_rows(where, binds))
            self.assertTrue(want, fields)
            show(**fields)
            self.assertTrue(wait_until(lambda: shown() == want, 5), (fields, self.text('history-message'), shown(), want))
        # The markup is shown as its characters, no element made of it.
        show(callsign='<i>yb7')
        self.assertTrue(wait_until(lambda: [r for r in shown() if r[3] == MARKUP_NAME], 5), shown())
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, '#history-rows img, #history-rows i'), [])

        # The CSV of a filter is the file's rows for it, field by field.
        downloads = os.path.join(self.workdir, 'downloads')
        os.makedirs(downloads, exist_ok=True)
        self.driver.execute_cdp_cmd('Page.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': downloads})
        show(direction='network_to_radio', since=day(3))
        self.assertTrue(wait_until(lambda: 'from_ms=' in (self.el('history-csv').get_attribute('href') or ''), 5))
        self.el('history-csv').click()
        target = os.path.join(downloads, 'history.csv')
        self.assertTrue(wait_until(lambda: os.path.exists(target) and not [n for n in os.listdir(downloads)
                                                                          if n.endswith('.crdownload')], 10),
                        os.listdir(downloads))
        with open(target, newline='', encoding='utf-8') as f:
            got = list(csv.reader(f))
        rows = self.history_rows("WHERE direction = 'network_to_radio' AND start_ms >= ?",
                                 (self.local_midnight_ms(day(3)),))
        utc = lambda ms: datetime.datetime.fromtimestamp(ms // 1000, datetime.timezone.utc).strftime(
            '%Y-%m-%dT%H:%M:%S.') + '%03dZ' % (ms % 1000)
        self.assertEqual(got[0], ['start_utc', 'duration_s', 'direction', 'room', 'callsign', 'name', 'keyed',
                                  'ended_by', 'mode'])
        self.assertEqual(got[1:], [[utc(start), '%.3f' % (duration / 1000), d, room, call, name,
                                    'yes' if keyed else 'no', end, mode]
                                   for start, duration, d, room, call, name, keyed, end, mode in rows])
        self.assertIn('YD9OLD', [r[4] for r in got[1:]])
        self.page('dashboard')

    def test_07a_every_change_route_is_guarded(self):
        origin = self.panel.base.rstrip('/')
        cookie, session = self.session()
        with open(self.panel.password_file, 'rb') as f:
            password_before = f.read()
        requests_before = self.exchange_requests()
        lines_before = len(self.bed.server_lines())
        config_before = self.config()
        routes = (('/api/command', {'action': 'admin_ban', 'user_id': 205}),
                  ('/api/command', {'action': 'admin_create_room', 'name': 'Intruders', 'max': 5}),
                  ('/api/command', {'action': 'join', 'room': 'Regional'}),
                  ('/api/settings', {'values': {'server_port': 1234}}),
                  ('/api/network-login', {'callsign': 'X1ABC', 'password': 'stolen-pass'}),
                  ('/api/logout', {}))
        # (what, origin, session cookie, token, referer)
        ways = (('no session', origin, None, None, None),
                ('no session, token guessed', origin, None, session, None),
                ('Origin null', 'null', cookie, session, None),
                ('no Origin, Referer of another site', None, cookie, session, 'http://evil.example/panel'),
                ('no Origin, Referer of this panel', None, cookie, session, origin + '/'),
                ('another port', origin.rsplit(':', 1)[0] + ':1', cookie, session, None),
                ('https of this host', origin.replace('http://', 'https://'), cookie, session, None),
                ('no token', origin, cookie, None, None),
                ('token of another length', origin, cookie, session[:-1], None))
        for path, body in routes:
            for what, from_origin, with_cookie, token, referer in ways:
                self.refused(path, body, requests_before, what, origin=from_origin, cookie=with_cookie,
                             csrf=token, referer=referer)

        # The first visit cannot come twice: a password is set, so choosing
        # one is refused, from this panel's page as from anywhere else.
        for from_origin in (origin, 'null', 'http://evil.example', None):
            self.refused('/api/setup', {'password': 'taken-over-1'}, requests_before, str(from_origin),
                         origin=from_origin)
        self.daemon_sent_none_of(lines_before, ('ADMIN_KICK', 'Intruders', 'JOIN Regional', 'X1ABC'))
        self.assertEqual(self.config(), config_before)
        with open(self.panel.password_file, 'rb') as f:
            self.assertEqual(f.read(), password_before)
        self.assertEqual(os.stat(self.panel.password_file).st_mode & 0o777, 0o600)
        self.assertNotIn('stolen-pass', ''.join(self.panel.log))
        # The refused logout ended nothing: the page's session lives on.
        self.assertEqual(self.driver.execute_script(
            "return fetch('/api/session').then((r) => r.json()).then((b) => b.logged_in)"), True)

    def test_07b_static_files_stay_in_their_folder(self):
        # The pages' folder is panel/www: its parent holds the panel's sources.
        with open(os.path.join(os.path.dirname(os.path.abspath(ARGS.panel_sources)), 'main.cpp'), 'rb') as f:
            secret = f.read()[:60]
        for path in ('/../main.cpp', '/%2e%2e/main.cpp', '/..%2fmain.cpp', '/%2e%2e%2fmain.cpp',
                     '/./../main.cpp', '//../main.cpp', '/..\\main.cpp', '/%252e%252e/main.cpp',
                     urllib.parse.quote('/' + os.path.abspath(ARGS.panel_sources) + '/../main.cpp')):
            status, _, body = self.get_raw(path)
            self.assertNotEqual(status, 200, path)
            self.assertNotIn(secret, body, path)

    def test_07c_headers_of_pages_and_answers(self):
        for path in ('/', '/index.html', '/panel.js', '/api/session'):
            status, headers, _ = self.get_raw(path)
            self.assertEqual(status, 200, path)
            csp = headers.get('content-security-policy', '')
            for part in ("default-src 'self'", "script-src 'self'", "style-src 'self'", "frame-ancestors 'none'",
                         "base-uri 'none'", "form-action 'self'"):
                self.assertIn(part, csp, path)
            self.assertNotIn('unsafe', csp, path)
            self.assertEqual(headers.get('x-content-type-options'), 'nosniff', path)
            self.assertEqual(headers.get('x-frame-options'), 'DENY', path)
        self.assertEqual(self.get_raw('/api/session')[1].get('cache-control'), 'no-store')
        # No inline script or style in the page, which the policy would block.
        page = self.get_raw('/')[2].decode()
        self.assertIsNone(re.search(r'<script(?![^>]*\ssrc=)[^>]*>', page))
        self.assertNotIn('<style', page)
        self.assertIsNone(re.search(r'\son[a-z]+=', page))
        self.assertNotIn(' style=', page)

    def test_07d_first_page_under_100_kb(self):
        page = self.get_raw('/')[2]
        total = len(page)
        # What the page loads, not where its links go (the History's download).
        linked = [name for name in re.findall(r'(?:src|href)="([^"#:]+)"', page.decode())
                  if not name.startswith('api/')]
        self.assertTrue(any(name.endswith('.js') for name in linked) and 'panel.css' in linked, linked)
        for name in linked:
            status, _, body = self.get_raw('/' + name)
            self.assertEqual(status, 200, name)
            total += len(body)
        print('first page: %.1f KB in %d files' % (total / 1024, len(linked) + 1))
        self.assertLess(total, 100 * 1024)
        # Nothing else is fetched from anywhere: every resource the browser
        # loaded came from the panel.
        urls = self.driver.execute_script("return performance.getEntriesByType('resource').map((e) => e.name)")
        self.assertTrue(urls)
        for url in urls:
            self.assertTrue(url.startswith(self.panel.base), url)

    def test_07e_the_daemon_did_not_react(self):
        # A command the daemon takes but whose effect never shows: moving an
        # account that is not online changes no list.
        self.page('admin')
        row = wait_until(lambda: self.driver.find_elements(By.CSS_SELECTOR, '#accounts tr[data-id="205"]'), 10)
        self.assertTrue(row)
        start = time.monotonic()
        row[0].find_element(By.CSS_SELECTOR, 'button[data-action="admin_move"]').click()
        said = wait_until(lambda: [p.text for p in self.driver.find_elements(By.CSS_SELECTOR, '.feedback p.fail')
                                   if p.text.startswith('Move ') and 'did not react' in p.text], 9)
        self.assertTrue(said, self.feedback())
        self.assertIn('it took the request, but nothing changed', said[0])
        self.assertGreater(time.monotonic() - start, 4.5)
        self.assertTrue(wait_until(lambda: any(l.startswith('ADMIN_MOVE 205') for l in self.bed.server_lines()), 3))

        # With the daemon stopped, the request is still waiting: the page says so.
        pid = self.bed.info['daemon_pid']
        os.kill(pid, signal.SIGSTOP)
        try:
            self.driver.find_element(By.ID, 'admin-pending').click()
            said = wait_until(lambda: [p.text for p in self.driver.find_elements(By.CSS_SELECTOR, '.feedback p.fail')
                                       if p.text.startswith('Ask for pending') and 'did not react' in p.text], 9)
        finally:
            os.kill(pid, signal.SIGCONT)
        self.assertTrue(said, self.feedback())
        self.assertIn('the request is still waiting: is the daemon running?', said[0])
        self.assertTrue(wait_until(lambda: self.exchange_requests() == [], 5), self.exchange_requests())

    def test_09_idle_cpu_with_the_dashboard_open(self):
        self.page('dashboard')
        time.sleep(1)
        cpu0, t0 = self.panel.cpu_seconds(), time.monotonic()
        time.sleep(10)
        share = (self.panel.cpu_seconds() - cpu0) / (time.monotonic() - t0)
        print('panel idle CPU with the dashboard open: %.2f %% of a core' % (share * 100))

    def test_10_stale_status_greys_the_tiles_and_meters_show_clips(self):
        self.page('dashboard')
        self.assertTrue(wait_until(lambda: not self.el('daemon-state').is_displayed(), 5))
        self.assertFalse(self.driver.execute_script("return document.body.classList.contains('stale')"))
        vu = os.path.join(self.exchange, 'vokar-vu.json')

        def write_vu(line):
            with open(vu + '.test', 'w') as f:
                f.write(line)
            os.rename(vu + '.test', vu)

        # A daemon that hangs writes nothing more: the levels are what this
        # test writes, and the status grows old.
        pid = self.bed.ask('daemon')['daemon_pid']
        os.kill(pid, signal.SIGSTOP)
        try:
            with open(vu) as f:
                known = json.load(f)
            clips = known.get('input_clips', 0), known.get('output_clips', 0)
            self.assertTrue(wait_until(lambda: self.el('meter-in-clip').get_attribute('data-state') == 'off', 5))
            line = '{"input":%d,"output":10,"input_peak":100,"output_peak":20,"input_clips":%d,"output_clips":%d}\n'
            write_vu(line % (76, clips[0], clips[1]))
            self.assertTrue(wait_until(lambda: self.text('meter-in-v') == '−12.0 dBFS', 3), self.text('meter-in-v'))
            self.assertEqual(self.el('meter-in-peak').text, 'peak 0.0 dBFS')
            self.assertEqual(self.el('meter-out-v').text, '−45.0 dBFS')
            # A frame at full scale since the last reading: CLIP for that
            # direction only, and dark again after a while.
            self.assertEqual(self.el('meter-in-clip').get_attribute('data-state'), 'off')
            write_vu(line % (70, clips[0] + 1, clips[1]))
            self.assertTrue(wait_until(lambda: self.el('meter-in-clip').get_attribute('data-state') == 'on', 3))
            self.assertEqual(self.el('meter-out-clip').get_attribute('data-state'), 'off')
            self.assertTrue(wait_until(lambda: self.el('meter-in-clip').get_attribute('data-state') == 'off', 5))

            said = wait_until(lambda: self.el('daemon-state').is_displayed() and self.text('daemon-state'), 10)
            self.assertTrue(said)
            self.assertRegex(said, r'^The gateway daemon has not written its status for \d+ s')
            self.assertTrue(self.driver.execute_script("return document.body.classList.contains('stale')"))
            grey = self.driver.execute_script(
                "return getComputedStyle(document.querySelector('.tile')).filter")
            self.assertIn('grayscale', grey)
        finally:
            os.kill(pid, signal.SIGCONT)
        self.assertTrue(wait_until(lambda: not self.el('daemon-state').is_displayed(), 5))
        self.assertFalse(self.driver.execute_script("return document.body.classList.contains('stale')"))

    def test_11_unreadable_configuration_is_said_on_every_page(self):
        with open(self.config_path, 'rb') as f:
            good = f.read()
        broken = good.rstrip().rstrip(b'}').rstrip() + b',\n}\n'
        lines = broken.count(b'\n')
        try:
            with open(self.config_path, 'wb') as f:
                f.write(broken)
            for name in ('dashboard', 'network', 'rooms', 'settings', 'profile', 'admin'):
                self.page(name)
                said = wait_until(lambda: self.el('config-state').is_displayed() and self.text('config-state'), 5)
                self.assertTrue(said, name)
                self.assertIn('config.json does not load', said)
                self.assertIn('at line %d, column' % lines, said)
            self.page('settings')
            self.assertTrue(wait_until(lambda: self.driver.find_elements(By.ID, 'set-server_port'), 5))
            self.assertTrue(wait_until(lambda: self.el('set-server_port').get_attribute('value') == '', 3))
            self.assertFalse(self.el('set-server_port').is_enabled())
            for button in self.driver.find_elements(By.CSS_SELECTOR, 'form.settings button[type=submit]'):
                self.assertFalse(button.is_enabled())
            # A save that comes anyway is refused; the file stays as it is.
            cookie, csrf = self.session()
            status, answer = self.post('/api/settings', {'values': {'server_port': 1234}},
                                       origin=self.panel.base.rstrip('/'), cookie=cookie, csrf=csrf)
            self.assertEqual(status, 503, answer)
            with open(self.config_path, 'rb') as f:
                self.assertEqual(f.read(), broken)
        finally:
            with open(self.config_path, 'wb') as f:
                f.write(good)
        self.assertTrue(wait_until(lambda: not self.el('config-state').is_displayed(), 5))

    def test_12_restart_pending_and_the_restart_button(self):
        before = self.bed.ask('daemon')
        started = self.status().get('started_at')
        self.page('settings')
        self.assertTrue(wait_until(lambda: self.driver.find_elements(By.ID, 'set-baudrate'), 5))
        self.assertFalse(self.el('restart-box').is_displayed())
        self.assertTrue(wait_until(lambda: self.el('set-baudrate').is_enabled(), 5))
        Select(self.el('set-baudrate')).select_by_visible_text('19200')
        form = self.driver.find_element(By.ID, 'settings-radio')
        form.find_element(By.CSS_SELECTOR, 'button[type=submit]').click()
        # The save's message beside its form; the marker and the button.
        self.assertTrue(wait_until(lambda: 'Saved into config.json' in form.find_element(
            By.CLASS_NAME, 'feedback').text, 5), self.feedback())
        self.assertTrue(wait_until(lambda: self.el('restart-box').is_displayed(), 5))
        self.assertIn('Restart pending: baudrate', self.text('restart-state'))

        # Keyed when the restart comes: released before the daemon ends.
        board_before = len(self.bed.board_lines())
        self.bed.ask('talk 1')
        self.assertTrue(wait_until(lambda: 'PTT:1' in self.bed.board_lines()[board_before:], 3))
        board_before = len(self.bed.board_lines())
        self.el('restart').click()
        self.assertTrue(wait_until(lambda: self.bed.ask('daemon')['restarts'] == before['restarts'] + 1, 10))
        after = self.bed.ask('daemon')
        self.assertEqual(after['last_exit'], 0)
        self.assertNotEqual(after['daemon_pid'], before['daemon_pid'])
        self.assertIn('PTT:0', self.bed.board_lines()[board_before:])
        self.bed.ask('talk 0')
        # The new daemon is back on the air and the marker is gone.
        self.assertTrue(wait_until(lambda: self.status().get('started_at', started) != started and
                                   self.status().get('room') == 'Lobby', 15), self.status())
        self.assertTrue(wait_until(lambda: 'Restart the gateway: done' in self.feedback(), 10), self.feedback())
        self.assertTrue(wait_until(lambda: not self.el('restart-box').is_displayed(), 5))
        self.assertEqual(self.config()['baudrate'], 19200)

    def test_13_every_page_fits_a_phone(self):
        self.driver.set_window_size(390, 844)
        try:
            width = self.driver.execute_script('return window.innerWidth')
            self.assertLessEqual(width, 390)
            for name in ('dashboard', 'network', 'rooms', 'settings', 'profile', 'admin'):
                self.page(name)
                time.sleep(0.5)  # the lists and settings arrive
                scroll = self.driver.execute_script('return document.documentElement.scrollWidth')
                print('%s at %d px: scrollWidth %d' % (name, width, scroll))
                self.assertLessEqual(scroll, width, name)
                header = self.driver.execute_script(
                    "return document.querySelector('header').getBoundingClientRect().height")
                self.assertLess(header, 844 / 6, name)
            # Room names are read as words, not one letter per line.
            self.page('admin')
            name = wait_until(lambda: [e for e in self.driver.find_elements(By.CSS_SELECTOR, '#admin-rooms .name')
                                       if e.text == 'Regional'], 5)
            self.assertTrue(name)
            self.assertGreater(name[0].size['width'], 60)
        finally:
            self.driver.set_window_size(1280, 1000)
        # At any width, the hints beside the serial port and sound card
        # leave their inputs clear.
        for width in (1280, 390):
            self.driver.set_window_size(width, 1000)
            self.page('settings')
            self.assertTrue(wait_until(lambda: self.driver.find_elements(By.ID, 'set-serial_port'), 5))
            for key in ('serial_port', 'audio_input'):
                overlap = self.driver.execute_script("""
                    const input = document.getElementById('set-' + arguments[0]).getBoundingClientRect();
                    const hint = document.getElementById('err-' + arguments[0]).parentNode.getBoundingClientRect();
                    return !(input.right <= hint.left || hint.right <= input.left ||
                             input.bottom <= hint.top || hint.bottom <= input.top);""", key)
                self.assertFalse(overlap, '%s at %d px' % (key, width))
        self.driver.set_window_size(1280, 1000)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--testbed', required=True)
    parser.add_argument('--panel', required=True)
    parser.add_argument('--screenshot', default='panel-dashboard.png')
    parser.add_argument('--panel-sources', default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                '..', '..', 'panel', 'www'))
    ARGS, rest = parser.parse_known_args()
    if webdriver is None:
        print('SKIPPED: python3-selenium is not installed (scripts/install-deps.sh installs it)')
        return SKIP
    if not find_browser() or not shutil.which('chromedriver'):
        print('SKIPPED: chromium or chromium-driver is not installed (scripts/install-deps.sh installs them)')
        return SKIP
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2, failfast=True)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
