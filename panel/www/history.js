// The history of overs: the dashboard's "Last heard" table from the live
// file, and the History page (filters, pages, CSV, activity chart) from the
// panel's read-only answers. Every text from the gateway goes in as text.
'use strict';

const DIRECTIONS = {
  radio_to_network: 'radio → network',
  network_to_radio: 'network → radio',
  identification: 'identification',
};
const ENDINGS = {
  squelch_closed: 'squelch closed', talker_quiet: 'talker quiet', downlink_timeout: 'downlink time-out',
  uplink_timeout: 'uplink time-out', speaker_muted: 'speaker muted', emergency_stop: 'emergency stop',
  link_lost: 'link lost', shutdown: 'shutdown',
};

function durationText(ms) {
  const s = Math.max(0, Math.round((ms || 0) / 1000));
  return s < 60 ? s + ' s' : Math.floor(s / 60) + ' min ' + (s % 60) + ' s';
}
const localTime = (ms) => new Date(ms).toLocaleString();

// ---- dashboard ----
function renderLastHeard(live) {
  const heard = live.lastheard || {};
  const running = Array.isArray(heard.in_progress) ? heard.in_progress : [];
  const recent = Array.isArray(heard.recent) ? heard.recent : [];
  const row = (o, now) => el('tr', { class: now ? 'talking' : '' },
    el('td', {}, o.callsign || ''), el('td', {}, o.name || ''), el('td', {}, DIRECTIONS[o.direction] || ''),
    el('td', {}, o.room || ''), el('td', {}, localTime(o.start_ms)),
    el('td', { class: now ? 'running' : '', 'data-start': now ? String(o.start_ms) : false },
      durationText(now ? Date.now() - o.start_ms : o.duration_ms)),
    el('td', {}, now ? 'on the air' : (ENDINGS[o.ended_by] || '')));
  $('lastheard').replaceChildren(...running.map((o) => row(o, true)), ...recent.map((o) => row(o, false)));
}

// An over in progress counts on between two live messages.
setInterval(() => {
  for (const td of document.querySelectorAll('#lastheard td.running'))
    td.textContent = durationText(Date.now() - Number(td.dataset.start));
}, 1000);

// ---- History page ----
const History = { page: 1, query: '' };

function historyQuery() {
  const f = $('history-filter');
  const q = new URLSearchParams();
  for (const k of ['callsign', 'room', 'direction']) if (f.elements[k].value) q.set(k, f.elements[k].value);
  // The dates are the browser's local days; the end day is included.
  if (f.elements.from.value) q.set('from_ms', String(new Date(f.elements.from.value + 'T00:00').getTime()));
  if (f.elements.to.value) {
    const to = new Date(f.elements.to.value + 'T00:00');
    to.setDate(to.getDate() + 1);
    q.set('to_ms', String(to.getTime()));
  }
  return q;
}

function historyMessage(text) {
  const p = $('history-message');
  p.hidden = !text;
  p.textContent = text || '';
}

async function loadHistory() {
  const q = historyQuery();
  $('history-csv').setAttribute('href', 'api/history.csv?' + q.toString());
  q.set('page', String(History.page));
  const r = await api('GET', 'api/history?' + q.toString());
  const body = r.body || {};
  if (!r.ok || !body.available) {
    historyMessage(body.message || body.error || 'The history does not answer.');
    $('history-rows').replaceChildren();
    return;
  }
  historyMessage('');
  $('history-rows').replaceChildren(...body.rows.map((o) => el('tr', {},
    el('td', {}, localTime(o.start_ms)), el('td', {}, durationText(o.duration_ms)),
    el('td', {}, DIRECTIONS[o.direction] || ''), el('td', {}, o.room || ''), el('td', {}, o.callsign || ''),
    el('td', {}, o.name || ''), el('td', {}, o.keyed ? 'yes' : ''), el('td', {}, ENDINGS[o.ended_by] || o.mode || ''))));
  $('history-page').textContent = String(History.page);
  $('history-prev').disabled = History.page <= 1;
  $('history-next').disabled = !body.more;
}

// Stacked bars, both directions, as inline SVG built node by node.
function drawChart(box, buckets, label) {
  const NS = 'http://www.w3.org/2000/svg';
  const svg = (tag, attrs) => {
    const n = document.createElementNS(NS, tag);
    for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, String(v));
    return n;
  };
  const W = 720, H = 140, pad = 20;
  const top = Math.max(1, ...buckets.map((b) => b.radio_to_network_min + b.network_to_radio_min));
  const bw = (W - pad) / buckets.length;
  const root = svg('svg', { viewBox: `0 0 ${W} ${H}`, role: 'img' });
  const scale = (m) => (m / top) * (H - pad);
  buckets.forEach((b, i) => {
    const x = pad + i * bw;
    const up = scale(b.radio_to_network_min), down = scale(b.network_to_radio_min);
    const title = svg('title', {});
    title.textContent = label(b.start_ms) + ': ' + b.radio_to_network_min.toFixed(1) + ' + ' +
      b.network_to_radio_min.toFixed(1) + ' min';
    const g = svg('g', {});
    g.append(title, svg('rect', { class: 'up', x, y: H - pad - up, width: bw * 0.8, height: up }),
      svg('rect', { class: 'down', x, y: H - pad - up - down, width: bw * 0.8, height: down }));
    root.append(g);
  });
  const axis = svg('text', { x: 0, y: 12, 'font-size': 11 });
  axis.textContent = top.toFixed(0) + ' min';
  root.append(axis);
  box.replaceChildren(root);
}

async function loadActivity() {
  const r = await api('GET', 'api/history/activity?tz_offset_min=' + String(-new Date().getTimezoneOffset()));
  if (!r.ok || !r.body.available) {
    $('chart-hours').replaceChildren();
    $('chart-days').replaceChildren();
    return;
  }
  drawChart($('chart-hours'), r.body.hours, (ms) => new Date(ms).toLocaleTimeString([], { hour: '2-digit' }));
  drawChart($('chart-days'), r.body.days, (ms) => new Date(ms).toLocaleDateString());
}

$('history-filter').addEventListener('submit', (e) => {
  e.preventDefault();
  History.page = 1;
  loadHistory();
});
$('history-prev').addEventListener('click', () => { if (History.page > 1) { History.page--; loadHistory(); } });
$('history-next').addEventListener('click', () => { History.page++; loadHistory(); });

Panel.pages.history = { show() { loadHistory(); loadActivity(); } };
