// Audio, radio and network settings, built from the panel's key table.
'use strict';

let settingsData = null;

function fieldInput(k, value, broken) {
  const input = inputFor(k, value);
  if (broken) for (const i of [input, ...input.querySelectorAll('input, select')]) i.disabled = true;
  return input;
}

function inputFor(k, value) {
  const id = 'set-' + k.key;
  if (k.kind === 'boolean') return el('input', { type: 'checkbox', id, name: k.key, checked: !!value });
  if (k.kind === 'choice') {
    return el('select', { id, name: k.key }, ...k.choices.map((c) =>
      el('option', { value: c, selected: String(value) === c }, c)));
  }
  if (k.kind === 'integer' || k.kind === 'number') {
    return el('input', { type: 'number', id, name: k.key, min: k.min, max: k.max,
      step: k.kind === 'number' ? '0.5' : '1', value: String(value) });
  }
  if (k.secret) {
    return el('input', { type: 'password', id, name: k.key, value: '', size: 36, autocomplete: 'new-password',
      placeholder: settingsData.secrets_set[k.key] ? 'stored (unchanged)' : 'none' });
  }
  const options = k.key === 'serial_port' ? settingsData.serial_ports : k.key === 'audio_input' ? settingsData.sound_cards : null;
  const input = el('input', { id, name: k.key, value: String(value ?? ''), size: 36 });
  if (options) {
    const listId = id + '-choices';
    input.setAttribute('list', listId);
    return el('span', {}, input, el('datalist', { id: listId }, ...options.map((o) => el('option', { value: o.value }, o.label))));
  }
  return input;
}

function renderSettings() {
  // A file that does not load has no current values, and a save would fail.
  const broken = !!settingsData.config_error;
  for (const form of document.querySelectorAll('form.settings')) {
    for (const c of form.querySelectorAll('button[type=submit]')) c.disabled = broken;
    const section = form.dataset.section;
    const fields = form.querySelector('.fields');
    fields.replaceChildren(...settingsData.keys.filter((k) => k.section === section).map((k) =>
      el('div', { class: 'field' }, el('label', { for: 'set-' + k.key }, k.label), fieldInput(k, broken ? '' : settingsData.values[k.key], broken),
        el('span', { class: 'applies' }, 'taken ' + k.applies, el('span', { class: 'error', id: 'err-' + k.key })))));
    if (section === 'radio' && !settingsData.serial_ports.length) {
      fields.append(el('p', { class: 'applies' }, 'No serial port under /dev/serial/by-id: is the board plugged in?'));
    }
  }
}

function formValues(form) {
  const values = {};
  for (const k of settingsData.keys.filter((x) => x.section === form.dataset.section)) {
    const input = form.querySelector('[name="' + k.key + '"]');
    if (k.kind === 'boolean') values[k.key] = input.checked;
    else if (k.kind === 'text') values[k.key] = input.value.trim();
    else if (input.value.trim() === '' || isNaN(Number(input.value))) values[k.key] = input.value;
    else values[k.key] = Number(input.value);
  }
  return values;
}

async function saveSettings(form) {
  for (const node of form.querySelectorAll('.error')) node.textContent = '';
  const r = await api('POST', '/api/settings', { values: formValues(form) });
  if (!r.ok) {
    for (const [key, message] of Object.entries(r.body.errors || {})) {
      const node = $('err-' + key);
      if (node) node.textContent = ' ' + message;
    }
    say((r.body.error || 'Refused (' + r.status + ').'), 'fail', 'save', form);
    return;
  }
  say('Saved into config.json: ' + r.body.saved.join(', ') + '.', 'done', 'save', form);
  for (const c of r.body.commands) track('Setting taken by the daemon (' + c.action + ')', c.file, consumed(c.file), c.action, form);
  loadSettings();
}

// The broker connection as the daemon's status file last told it.
async function showMqttState() {
  const r = await api('GET', '/api/live');
  const status = (r.ok && r.body.status) || {};
  const state = status.mqtt || 'off';
  const error = status.mqtt_error ? ' (' + status.mqtt_error + ')' : '';
  $('mqtt-state').textContent = 'Broker: ' + state + error;
}

async function loadSettings() {
  const r = await api('GET', '/api/settings');
  if (!r.ok) return;
  settingsData = r.body;
  renderSettings();
  showMqttState();
}

// Saved keys that the daemon takes only at its start, until it restarted.
function showRestart(live) {
  // The file mended (or broken) meanwhile: the form shows it as it is now.
  if (settingsData && !!settingsData.config_error !== !!live.config_error && !Panel.settingsLoading) {
    Panel.settingsLoading = true;
    loadSettings().finally(() => { Panel.settingsLoading = false; });
  }
  const pending = Array.isArray(live.restart_pending) ? live.restart_pending : [];
  $('restart-box').hidden = !pending.length;
  $('restart-state').textContent = 'Restart pending: ' + pending.join(', ') +
    ' saved; the daemon takes ' + (pending.length > 1 ? 'them' : 'it') + ' after a restart.';
}

function restartGateway() {
  const before = status().started_at;
  command('Restart the gateway', { action: 'restart' }, (live) => {
    const s = live.status || {};
    return typeof s.started_at === 'number' && s.started_at !== before && daemonAlive();
  }, true, $('restart'));
}

Panel.pages.settings = { show: loadSettings, live: showRestart };

document.addEventListener('DOMContentLoaded', () => {
  $('restart').addEventListener('click', restartGateway);
  for (const form of document.querySelectorAll('form.settings')) {
    form.addEventListener('submit', (ev) => { ev.preventDefault(); saveSettings(form); });
  }
});
