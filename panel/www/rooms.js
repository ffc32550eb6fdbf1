// Rooms from the published list: join, leave; mute and unmute.
'use strict';

function renderRooms(live) {
  const s = live.status || {};
  const rooms = Array.isArray(live.rooms) ? live.rooms : [];
  $('rooms-current').textContent = s.room || 'none';
  $('leave').disabled = !s.room;
  const list = $('room-list');
  const key = JSON.stringify([rooms, s.room]);
  if (list.dataset.key === key) return;
  list.dataset.key = key;
  list.replaceChildren(...rooms.map((room) => el('li', { class: room === s.room ? 'current' : '' },
    el('span', { class: 'name' }, String(room)),
    room === s.room ? el('span', {}, 'joined')
      : el('button', { type: 'button', onclick: () => command('Join ' + room, { action: 'join', room },
        (l) => (l.status || {}).room === room) }, 'Join'))));
}

Panel.pages.rooms = { live: renderRooms, show() { if (Panel.live) renderRooms(Panel.live); } };

document.addEventListener('DOMContentLoaded', () => {
  $('leave').addEventListener('click', () => command('Leave the room', { action: 'leave' }, (l) => !(l.status || {}).room));
  const mute = (id, action, key, value, label) => $(id).addEventListener('click',
    () => command(label, { action }, (l) => !!(l.status || {})[key] === value));
  mute('mute-mic', 'mute_mic', 'muted_mic', true, 'Mute microphone');
  mute('unmute-mic', 'unmute_mic', 'muted_mic', false, 'Unmute microphone');
  mute('mute-spk', 'mute_spk', 'muted_spk', true, 'Mute speaker');
  mute('unmute-spk', 'unmute_spk', 'muted_spk', false, 'Unmute speaker');
});
