// The gateway's login to the network through the login trigger.
'use strict';

function networkState(s) {
  if (loggedIn(s) && s.login_refused_callsign) return 'logged in as ' + s.login_kept_callsign + ' (the server refused the new login for ' + s.login_refused_callsign + ')';
  if (loggedIn(s)) return 'logged in as ' + (s.callsign || '?');
  if (s.login_error) return 'not logged in: ' + s.login_error;
  return s.connected ? 'connected, not logged in' : 'not connected to the server';
}

Panel.pages.network = {
  show() { this.live(Panel.live || {}); },
  live(live) { $('net-state').textContent = networkState(live.status || {}); },
};

document.addEventListener('DOMContentLoaded', () => {
  $('net-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const callsign = $('net-callsign').value.trim();
    const password = $('net-password').value;
    const before = status();
    const r = await api('POST', '/api/network-login', { callsign, password });
    $('net-password').value = '';
    if (!r.ok) {
      $('net-error').textContent = r.body.error || 'Refused (' + r.status + ').';
      return;
    }
    $('net-error').textContent = '';
    const wanted = callsign.toUpperCase();
    const oldError = before.login_error || '';
    // The effect: logged in with this callsign, or a refusal of the server.
    // A daemon without "login_error" cannot tell a refusal apart from silence.
    track('Network login as ' + wanted, r.body.file, (live) => {
      const s = live.status || {};
      if (live.login_pending) return false;
      if (s.login_refused_callsign === wanted) {
        const kept = 'the server refused the new login for ' + wanted + (s.login_error ? ' ("' + s.login_error + '")' : '') + '; still logged in as ' + s.login_kept_callsign;
        $('net-error').textContent = kept.charAt(0).toUpperCase() + kept.slice(1) + '.';
        return kept;
      }
      if (loggedIn(s) && s.callsign === wanted) return true;
      if (s.login_error && s.login_error !== oldError) {
        $('net-error').textContent = 'The server refused the login: ' + s.login_error;
        return 'the server refused it: ' + s.login_error;
      }
      return false;
    });
  });
});
