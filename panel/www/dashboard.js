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
  if (!daemonAlive()) return ['The gateway daemon does not write its status: check "systemctl status vokar-appliance" and its journal.'];
  if (!s.connected) out.push('No connection to the server: check the server address and port (Settings, Network) and the board\'s network.');
  if (s.reconnect_blocked) out.push('The server refused this device for the account: the account\'s device must be reset by an administrator, then log in again.');
  if (s.login_refused_callsign) out.push('The server refused the new login for ' + s.login_refused_callsign + (s.login_error ? ' ("' + s.login_error + '")' : '') + '; ' + (loggedIn(s) ? 'still logged in as ' : 'logging in again as ') + s.login_kept_callsign + '.');
  else if (s.login_error) out.push('The server refused the login: "' + s.login_error + '". Check the callsign and password (Network login).');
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

  // Without the board's own keys: the squelch opens a transmission, and PTT
  // follows a talking member while the speaker is not muted.
  const talking = members.some((m) => m.is_transmitting && m.callsign !== s.callsign);
  const cos = has(s, 'cos') ? !!s.cos : !!s.transmitting;
  const ptt = has(s, 'ptt') ? !!s.ptt : talking && !s.muted_spk;
  lamp('lamp-cos', cos, has(s, 'cos'));
  lamp('lamp-ptt', ptt, has(s, 'ptt'));
  lamp('lamp-tx', !!s.transmitting, true);
  lamp('lamp-cos-timeout', !!s.cos_timeout, has(s, 'cos_timeout'));

  const meters = live.meters || {};
  meter('meter-in', meters.input);
  meter('meter-out', meters.output);
  facts(s, live);

  $('members').replaceChildren(...members.map((m) => el('tr', { class: m.is_transmitting ? 'talking' : '' },
    el('td', {}, m.callsign || ''), el('td', {}, m.name || ''),
    el('td', {}, m.is_transmitting ? 'talking' : ''), el('td', {}, m.is_muted ? 'muted' : ''))));
  renderLastHeard(live);
}

function lamp(id, on, reported) {
  const node = $(id);
  node.className = 'lamp ' + (on ? 'on' : 'off');
  node.dataset.state = on ? 'on' : 'off';
  node.title = reported ? '' : 'estimated: the daemon does not report this line';
}

// The meter shows the RMS level in dBFS; the peak is held for 2 s; CLIP
// lights for 3 s after the daemon counted a frame at full scale.
const kPeakHoldMs = 2000, kClipMs = 3000;
const meterState = {};
function dbfsText(db) { return db <= -50 ? '≤ −50 dBFS' : db.toFixed(1).replace('-', '−') + ' dBFS'; }
function meter(id, reading) {
  const r = reading || {};
  const db = typeof r.dbfs === 'number' ? r.dbfs : -50;
  const peak = typeof r.peak_dbfs === 'number' ? r.peak_dbfs : -50;
  const clips = typeof r.clips === 'number' ? r.clips : 0;
  const now = Date.now();
  const m = meterState[id] || (meterState[id] = { peak: -50, peakAt: 0, clips, clipAt: 0 });
  if (peak >= m.peak || now - m.peakAt > kPeakHoldMs) { m.peak = peak; m.peakAt = now; }
  if (clips > m.clips) m.clipAt = now;
  m.clips = clips;
  $(id).value = db;
  $(id).dataset.dbfs = String(db);
  $(id + '-v').textContent = dbfsText(db);
  $(id + '-peak').textContent = 'peak ' + dbfsText(m.peak);
  const clip = $(id + '-clip');
  clip.dataset.state = now - m.clipAt < kClipMs ? 'on' : 'off';
}

function duration(seconds) {
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds % 86400 / 3600), m = Math.floor(seconds % 3600 / 60);
  return (d ? d + ' d ' : '') + (d || h ? h + ' h ' : '') + m + ' min';
}

// The server, and the board's own figures from the panel, which runs on it.
function facts(s, live) {
  const b = live.board || {};
  setText('st-address', s.server_address || '-');
  const since = typeof s.connected_since === 'number' && s.connected_since > 0 && s.connected;
  setText('st-since', since ? new Date(s.connected_since).toLocaleString() : 'not connected');
  setText('st-time', typeof b.time_ms === 'number' ? new Date(b.time_ms).toLocaleString() : '-');
  setText('st-uptime', typeof b.uptime_s === 'number' ? duration(b.uptime_s) : '-');
  setText('st-load', typeof b.load_1m === 'number' ? b.load_1m.toFixed(2) : '-');
  setText('st-temp', typeof b.cpu_celsius === 'number' ? b.cpu_celsius.toFixed(1) + ' °C' : 'no sensor');
}

Panel.pages.dashboard = { live: renderDashboard, show() { if (Panel.live) renderDashboard(Panel.live); } };
