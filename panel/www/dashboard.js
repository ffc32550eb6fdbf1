// The dashboard: the gateway at a glance, from the status, level and member
// files. Keys a daemon may not publish yet are shown as unknown or derived.
'use strict';

function yesNo(s, key, yes, no) {
  if (!has(s, key)) return ['not reported', ''];
  return s[key] ? [yes, 'good'] : [no, 'bad'];
}

// What the operator has to check, in plain words.
function notices(s, live) {
  const out = [];
  if (!daemonAlive()) return ['The daemon is not running (no level file for 3 s): check "systemctl status vokar-appliance".'];
  if (!s.connected) out.push('No connection to the server: check the server address and port (Settings, Network) and the board\'s network.');
  if (s.reconnect_blocked) out.push('The server refused this device for the account: the account\'s device must be reset by an administrator, then log in again.');
  if (s.login_error) out.push('The server refused the login: "' + s.login_error + '". Check the callsign and password (Network login).');
  else if (s.connected && !loggedIn(s)) out.push('Connected but not logged in: enter the callsign and password (Network login).');
  if (loggedIn(s) && has(s, 'udp_ready') && !s.udp_ready) out.push('The voice link is not ready: the server\'s UDP port 8082 may be blocked by a firewall.');
  if (has(s, 'board_open') && !s.board_open) out.push('The interface board is not open: check its USB cable and the serial port (Settings, Radio).');
  else if (has(s, 'board_ready') && !s.board_ready) out.push('The interface board does not answer: check its firmware and the serial speed (Settings, Radio).');
  if (s.admin_muted) out.push('An administrator muted this gateway.');
  if (s.cos_timeout) out.push('The squelch stayed open past the uplink time-out: the gateway sends nothing to the room until it has been closed for 2 s. Check the receiver, its squelch and the COS line (Settings, Radio).');
  return out;
}

function renderDashboard(live) {
  const s = live.status || {};
  const members = Array.isArray(live.members) ? live.members : [];
  const list = $('notices');
  list.replaceChildren(...notices(s, live).map((t) => el('li', {}, t)));

  setText('st-server', s.connected ? 'connected' : 'not connected', s.connected ? 'good' : 'bad');
  if (loggedIn(s)) setText('st-login', 'logged in as ' + (s.callsign || '?') + (s.is_admin ? ' (administrator)' : ''), 'good');
  else setText('st-login', s.login_error ? 'not logged in: ' + s.login_error : 'not logged in', 'bad');
  const udp = yesNo(s, 'udp_ready', 'ready', 'not ready');
  setText('st-udp', udp[0], udp[1]);
  let board = 'not reported', boardCls = '';
  if (has(s, 'board_open')) {
    board = !s.board_open ? 'not open' : (has(s, 'board_ready') && !s.board_ready ? 'open, not ready' : 'open and ready');
    boardCls = s.board_open && s.board_ready !== false ? 'good' : 'bad';
  }
  setText('st-board', board, boardCls);
  setText('st-room', s.room ? s.room + ' (' + (s.users_in_room || 0) + ' members)' : 'no room', s.room ? 'good' : 'bad');
  setText('st-ping', s.connected ? (s.ping_ms || 0) + ' ms' : '-');
  setText('st-version', has(s, 'version') ? s.version : 'not reported');
  const muted = [];
  if (s.muted_mic) muted.push('microphone');
  if (s.muted_spk) muted.push('speaker');
  if (s.admin_muted) muted.push('by an administrator');
  setText('st-muted', muted.length ? muted.join(', ') : 'no');
  setText('st-ident', identText(s));

  // Without the board's own keys: the squelch opens a transmission, and PTT
  // follows a talking member while the speaker is not muted.
  const talking = members.some((m) => m.is_transmitting && m.callsign !== s.callsign);
  const cos = has(s, 'cos') ? !!s.cos : !!s.transmitting;
  const ptt = has(s, 'ptt') ? !!s.ptt : talking && !s.muted_spk;
  lamp('lamp-cos', cos, has(s, 'cos'));
  lamp('lamp-ptt', ptt, has(s, 'ptt'));
  lamp('lamp-tx', !!s.transmitting, true);
  lamp('lamp-cos-timeout', !!s.cos_timeout, has(s, 'cos_timeout'));

  const vu = live.vu || {};
  meter('meter-in', vu.input);
  meter('meter-out', vu.output);

  $('members').replaceChildren(...members.map((m) => el('tr', { class: m.is_transmitting ? 'talking' : '' },
    el('td', {}, m.callsign || ''), el('td', {}, m.name || ''),
    el('td', {}, m.is_transmitting ? 'talking' : ''), el('td', {}, m.is_muted ? 'muted' : ''))));
  renderLastHeard(live);
}

// "CW every 10 min, next in 4 min": whole minutes, seconds under one.
function identText(s) {
  if (!has(s, 'ident_mode')) return 'not reported';
  if (s.ident_mode === 'off') return 'off';
  const span = (seconds) => seconds >= 60 ? Math.round(seconds / 60) + ' min' : seconds + ' s';
  let text = (s.ident_mode === 'cw' ? 'CW' : 'voice') + ' every ' + span(s.ident_interval_s || 600);
  if (Number.isInteger(s.ident_due_in_s)) text += ', next in ' + span(s.ident_due_in_s);
  else text += s.last_ident ? ', last ' + s.last_ident : ', none due';
  return text;
}

function lamp(id, on, reported) {
  const node = $(id);
  node.className = 'lamp ' + (on ? 'on' : 'off');
  node.dataset.state = on ? 'on' : 'off';
  node.title = reported ? '' : 'estimated: the daemon does not report this line';
}

function meter(id, value) {
  const v = Number.isInteger(value) ? Math.max(0, Math.min(100, value)) : 0;
  $(id).value = v;
  $(id + '-v').textContent = String(v);
}

Panel.pages.dashboard = { live: renderDashboard, show() { if (Panel.live) renderDashboard(Panel.live); } };
