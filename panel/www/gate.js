// The panel's own login, and the choice of its password at the first visit.
'use strict';

Panel.gateShow = async function () {
  const r = await api('GET', '/api/session');
  const setup = r.ok && r.body.setup_needed;
  Panel.setupNeeded = setup;
  $('gate-title').textContent = setup ? 'Choose the panel password' : 'Panel login';
  $('gate-hint').textContent = setup
    ? 'This panel has no password yet. Choose one (at least 8 characters); it protects the gateway on this network.'
    : 'Enter the panel password.';
  $('gate-repeat-label').hidden = !setup;
  $('gate-submit').textContent = setup ? 'Set the password' : 'Log in';
  $('gate-error').textContent = '';
};

document.addEventListener('DOMContentLoaded', () => {
  $('gate-form').addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const password = $('gate-password').value;
    if (Panel.setupNeeded && password !== $('gate-repeat').value) {
      $('gate-error').textContent = 'The two passwords differ.';
      return;
    }
    const r = await api('POST', Panel.setupNeeded ? '/api/setup' : '/api/login', { password });
    $('gate-password').value = '';
    $('gate-repeat').value = '';
    if (r.ok) {
      $('gate-error').textContent = '';
      Panel.enter(r.body.csrf);
    } else {
      $('gate-error').textContent = r.body.error || 'Refused (' + r.status + ').';
      if (r.status === 403 && Panel.setupNeeded) Panel.gateShow();
    }
  });
});
