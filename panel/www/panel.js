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

// Messages about commands, newest first, at most five.
function say(text, cls) {
  const box = $('feedback');
  const p = el('p', { class: cls || '' }, text);
  box.prepend(p);
  while (box.children.length > 5) box.lastChild.remove();
  return p;
}

// A command reached the daemon once its file is gone and the effect shows
// in the published files; after a few seconds without either, say so.
const kReactMs = 5000;
function track(label, file, expect) {
  const p = say(label + ': sent, waiting for the daemon...');
  Panel.waiting.push({ label, file, expect, p, since: Date.now() });
}

function checkWaiting() {
  const now = Date.now();
  Panel.waiting = Panel.waiting.filter((w) => {
    let done = false;
    try { done = w.expect ? w.expect(Panel.live || {}, Panel.lists || {}) : false; } catch (e) { done = false; }
    // An effect may also be a refusal the daemon published: a text.
    if (typeof done === 'string') {
      w.p.textContent = w.label + ': ' + done;
      w.p.className = 'fail';
      return false;
    }
    if (done) {
      w.p.textContent = w.label + ': done.';
      w.p.className = 'done';
      return false;
    }
    if (now - w.since < kReactMs) return true;
    api('GET', '/api/pending?file=' + encodeURIComponent(w.file)).then((r) => {
      const pending = r.ok && r.body.pending;
      w.p.textContent = w.label + (pending
        ? ': the daemon did not react (the request is still waiting: is the daemon running?).'
        : ': the daemon did not react (it took the request, but nothing changed: the server may have refused it).');
      w.p.className = 'fail';
    });
    return false;
  });
}

// Sends one command file; expect(live, lists) tells when its effect shows
// (true), or returns the text of a refusal (null: the daemon taking the file
// is the effect).
// With `taken`, the daemon must also have taken the file.
async function command(label, fields, expect, taken) {
  const r = await api('POST', '/api/command', fields);
  if (!r.ok) {
    say(label + ': ' + (r.body.error || 'refused (' + r.status + ').'), 'fail');
    return false;
  }
  const gone = consumed(r.body.file);
  track(label, r.body.file, !expect ? gone : taken ? (l, x) => gone() && expect(l, x) : expect);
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
function daemonAlive() {
  const a = (Panel.live && Panel.live.age_ms) || {};
  return a.vu >= 0 && a.vu < 3000;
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
  banner.hidden = daemonAlive();
  banner.textContent = 'The daemon does not publish its state: it is not running, or the panel reads another directory.';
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
    (live) => !(live.status || {}).transmitting, true));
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
