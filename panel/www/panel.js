// The panel's core: requests to the panel server, DOM built from text only
// (never from markup), the page switcher, the live poll and the tracking of
// commands until their effect shows.
'use strict';

const Panel = {
  csrf: '',
  live: null,      // last /api/live answer
  lists: null,     // last /api/lists answer
  pages: {},       // name -> { show(), live(), lists() }
  waiting: [],     // commands waiting for their effect
};

// Elements from a tag, attributes and children; strings become text nodes.
function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'class') node.className = v;
    else if (k === 'text') node.textContent = v;
    else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else if (v !== false && v !== undefined && v !== null) node.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children) node.append(c instanceof Node ? c : document.createTextNode(String(c)));
  return node;
}
const $ = (id) => document.getElementById(id);
function setText(id, text, cls) {
  const node = $(id);
  node.textContent = text;
  if (cls !== undefined) node.className = 'v ' + cls;
}

async function api(method, path, body) {
  const init = { method, headers: {}, credentials: 'same-origin', cache: 'no-store' };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  if (method !== 'GET') init.headers['X-CSRF-Token'] = Panel.csrf;
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    return { ok: false, status: 0, body: { error: 'The panel does not answer.' } };
  }
  let data = {};
  try { data = await res.json(); } catch (e) { data = {}; }
  if (res.status === 401) Panel.showGate();
  return { ok: res.ok, status: res.status, body: data };
}

// Results of what the operator did: one per action, in the box beside what
// caused it (the page's or a form's own), replaced by the next result of the
// same action and gone after a while.
const kDoneMs = 10000, kFailMs = 60000;
function feedbackBox(near) {
  if (near) {
    const inside = near.closest('form, section');
    return (inside && inside.querySelector(':scope > .feedback')) || $('feedback');
  }
  return (Panel.current && $('feedback-' + Panel.current)) || $('feedback');
}

function say(text, cls, key, near) {
  const box = feedbackBox(near);
  key = key || text;
  for (const old of document.querySelectorAll('.feedback p')) if (old.dataset.key === key) old.remove();
  const p = el('p', { class: cls || '', 'data-key': key }, text);
  box.prepend(p);
  settle(p, cls);
  return p;
}

// A result that is final goes after a while; one still waiting stays.
function settle(p, cls) {
  if (p.timer) clearTimeout(p.timer);
  p.className = cls || '';
  if (cls === 'done' || cls === 'fail') p.timer = setTimeout(() => p.remove(), cls === 'done' ? kDoneMs : kFailMs);
}

// A command reached the daemon once its file is gone and the effect shows
// in the published files; after a few seconds without either, say so.
const kReactMs = 5000;
// A restart takes the service manager's pause and the daemon's start.
const kPatienceMs = { restart: 30000 };
function track(label, file, expect, key, near) {
  const p = say(label + ': sent, waiting for the daemon...', '', key || label, near);
  Panel.waiting.push({ label, file, expect, p, key: key || label, since: Date.now() });
}

function checkWaiting() {
  const now = Date.now();
  Panel.waiting = Panel.waiting.filter((w) => {
    let done = false;
    try { done = w.expect ? w.expect(Panel.live || {}, Panel.lists || {}) : false; } catch (e) { done = false; }
    // An effect may also be a refusal the daemon published: a text.
    if (typeof done === 'string') {
      w.p.textContent = w.label + ': ' + done;
      settle(w.p, 'fail');
      return false;
    }
    if (done) {
      w.p.textContent = w.label + ': done.';
      settle(w.p, 'done');
      return false;
    }
    if (now - w.since < (kPatienceMs[w.key] || kReactMs)) return true;
    api('GET', '/api/pending?file=' + encodeURIComponent(w.file)).then((r) => {
      const pending = r.ok && r.body.pending;
      w.p.textContent = w.label + (pending
        ? ': the daemon did not react (the request is still waiting: is the daemon running?).'
        : ': the daemon did not react (it took the request, but nothing changed: the server may have refused it).');
      settle(w.p, 'fail');
    });
    return false;
  });
}

// Sends one command file; expect(live, lists) tells when its effect shows
// (true), or returns the text of a refusal (null: the daemon taking the file
// is the effect).
// With `taken`, the daemon must also have taken the file.
// The result is said once per action (fields.action), beside `near` when
// given, else on the current page.
async function command(label, fields, expect, taken, near) {
  const r = await api('POST', '/api/command', fields);
  if (!r.ok) {
    say(label + ': ' + (r.body.error || 'refused (' + r.status + ').'), 'fail', fields.action, near);
    return false;
  }
  const gone = consumed(r.body.file);
  track(label, r.body.file, !expect ? gone : taken ? (l, x) => gone() && expect(l, x) : expect, fields.action, near);
  return true;
}

// An effect that is only the daemon taking the file.
function consumed(file) {
  let asked = false, gone = false;
  return () => {
    if (!asked) {
      asked = true;
      const poll = () => api('GET', '/api/pending?file=' + encodeURIComponent(file)).then((r) => {
        if (r.ok && !r.body.pending) gone = true;
        else if (!gone) setTimeout(poll, 250);
      });
      poll();
    }
    return gone;
  };
}

// ---- the gateway's state in plain words ----
function status() { return (Panel.live && Panel.live.status) || {}; }
function has(o, k) { return o && Object.prototype.hasOwnProperty.call(o, k); }
function loggedIn(s) { return has(s, 'logged_in') ? !!s.logged_in : !!(s.connected && s.user_id > 0); }
// How long ago the daemon wrote its status, by the board's clock (the
// panel's now against the daemon's written_at); -1 when it never did.
const kStaleMs = 6000;
function statusAgeMs() {
  const live = Panel.live || {};
  const s = live.status || {};
  if (typeof s.written_at === 'number' && typeof live.now_ms === 'number') return Math.max(0, live.now_ms - s.written_at);
  const a = live.age_ms || {}; // a daemon without written_at: the file's age
  return typeof a.status === 'number' ? a.status : -1;
}
function daemonAlive() {
  const age = statusAgeMs();
  return age >= 0 && age < kStaleMs;
}

// ---- pages ----
function showPage(name) {
  if (!Panel.pages[name]) name = 'dashboard';
  for (const s of document.querySelectorAll('section.page')) s.hidden = s.id !== 'page-' + name;
  for (const a of document.querySelectorAll('#nav a')) a.classList.toggle('active', a.getAttribute('href') === '#' + name);
  Panel.current = name;
  if (Panel.pages[name].show) Panel.pages[name].show();
}

Panel.showGate = function () {
  Panel.loggedIn = false;
  if (Panel.stream) { Panel.stream.close(); Panel.stream = null; }
  $('nav').hidden = true;
  $('estop').hidden = true;
  for (const s of document.querySelectorAll('section.page')) s.hidden = s.id !== 'page-gate';
  if (Panel.gateShow) Panel.gateShow();
};

Panel.enter = function (csrf) {
  Panel.csrf = csrf;
  Panel.loggedIn = true;
  $('nav').hidden = false;
  $('estop').hidden = false;
  openStream();
  showPage((location.hash || '#dashboard').slice(1));
};

function onLive(live) {
  Panel.live = live;
  const s = status();
  $('nav-admin').hidden = !s.is_admin;
  const banner = $('daemon-state');
  const alive = daemonAlive();
  const age = statusAgeMs();
  banner.hidden = alive;
  banner.textContent = age < 0
    ? 'The gateway daemon publishes no status: it is not running, or the panel reads another directory.'
    : 'The gateway daemon has not written its status for ' + Math.round(age / 1000) + ' s: it hangs or is stopped. What the tiles show is old.';
  document.body.classList.toggle('stale', !alive);
  const config = $('config-state');
  config.hidden = !live.config_error;
  config.textContent = live.config_error
    ? 'config.json does not load: ' + live.config_error + '. The gateway runs on built-in defaults; no value is shown as current and nothing can be saved until the file is fixed by hand.'
    : '';
  const page = Panel.pages[Panel.current];
  if (page && page.live) page.live(Panel.live);
  checkWaiting();
}

// The live state arrives as a stream of events while logged in; when the
// stream fails, the session is checked again before it reopens.
function openStream() {
  if (Panel.stream) Panel.stream.close();
  const stream = new EventSource('/api/stream');
  Panel.stream = stream;
  stream.onmessage = (ev) => { try { onLive(JSON.parse(ev.data)); } catch (e) { /* next one */ } };
  stream.addEventListener('logout', () => { stream.close(); Panel.showGate(); });
  stream.onerror = () => {
    if (stream.readyState !== EventSource.CLOSED) return; // reconnecting by itself
    setTimeout(async () => {
      const r = await api('GET', '/api/session');
      if (r.ok && r.body.logged_in && Panel.stream === stream) openStream();
      else if (r.ok) Panel.showGate();
      else setTimeout(openStream, 2000);
    }, 1000);
  };
}

async function pollLists() {
  if (Panel.loggedIn && (Panel.current === 'admin' || Panel.waiting.length)) {
    const r = await api('GET', '/api/lists');
    if (r.ok) {
      Panel.lists = r.body;
      const page = Panel.pages[Panel.current];
      if (page && page.lists) page.lists(Panel.lists);
      checkWaiting();
    }
  }
  setTimeout(pollLists, 250);
}

document.addEventListener('DOMContentLoaded', async () => {
  window.addEventListener('hashchange', () => { if (Panel.loggedIn) showPage(location.hash.slice(1)); });
  // Its effect: the daemon took it and no transmission runs. The PTT lamp
  // shows the line as the daemon reports it.
  $('estop').addEventListener('click', () => command('Emergency stop', { action: 'tx_stop_emergency' },
    (live) => !(live.status || {}).transmitting, true, $('estop')));
  $('logout').addEventListener('click', async () => {
    await api('POST', '/api/logout', {});
    Panel.showGate();
  });
  const r = await api('GET', '/api/session');
  if (r.ok && r.body.logged_in) Panel.enter(r.body.csrf);
  else Panel.showGate();
  pollLists();
  setInterval(checkWaiting, 250);
});
