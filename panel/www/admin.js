// The gateway's profile, and for administrator accounts the accounts, rooms
// and audio quality of the network, through the published lists.
'use strict';

const byId = (lists, id) => (Array.isArray(lists.admin_users) ? lists.admin_users : []).find((a) => a.user_id === id);
const onlineRoom = (lists, id) => {
  const u = (Array.isArray(lists.online_users) ? lists.online_users : []).find((x) => x.user_id === id);
  return u ? (u.room || '(no room)') : '';
};

// Asks before what cannot be undone; says so when the account is the
// gateway's own, whose loss takes the gateway off the network.
function confirmed(what, userId) {
  const own = userId !== undefined && userId === status().user_id && userId > 0;
  return confirm(what + '?' + (own ? '\n\nThis is the gateway\'s own account: the gateway loses its login and goes off the network.' : ''));
}

function accountActions(a, rooms) {
  const id = a.user_id;
  const who = (a.callsign || 'account') + ' (' + id + ')';
  const asking = new Set(['admin_kick', 'admin_ban', 'admin_delete_user']);
  const b = (text, action, expect, extra) => el('button', { type: 'button', 'data-action': action,
    onclick: () => {
      if (asking.has(action) && !confirmed(text + ' ' + who, id)) return;
      command(text + ' ' + who, Object.assign({ action, user_id: id }, extra || {}), expect);
    } }, text);
  const moveSelect = el('select', { 'aria-label': 'room for ' + who }, ...rooms.map((r) => el('option', { value: r }, r)));
  return [
    a.approved ? b('Revoke', 'admin_revoke', (l, x) => byId(x, id) && !byId(x, id).approved)
      : b('Approve', 'admin_approve', (l, x) => byId(x, id) && byId(x, id).approved),
    a.is_muted ? b('Unmute', 'admin_unmute', (l, x) => byId(x, id) && !byId(x, id).is_muted)
      : b('Mute', 'admin_mute', (l, x) => byId(x, id) && byId(x, id).is_muted),
    b('Kick', 'admin_kick', (l, x) => !onlineRoom(x, id)),
    b('Ban', 'admin_ban', (l, x) => !onlineRoom(x, id)),
    b('Delete', 'admin_delete_user', (l, x) => !byId(x, id)),
    el('button', { type: 'button', 'data-action': 'admin_reset_hwid', onclick: () => command('Reset HWID of ' + who,
      { action: 'admin_reset_hwid', callsign: a.callsign }, (l, x) => byId(x, id) && !byId(x, id).registered_hwid) }, 'Reset HWID'),
    el('button', { type: 'button', 'data-action': 'admin_reset_password', onclick: () => {
      const password = prompt('New password for ' + who);
      if (password) command('Reset password of ' + who, { action: 'admin_reset_password', user_id: id, password });
    } }, 'Reset password'),
    el('button', { type: 'button', 'data-action': 'edit', onclick: () => editAccount(a) }, 'Edit'),
    moveSelect,
    el('button', { type: 'button', 'data-action': 'admin_move', onclick: () => {
      const room = moveSelect.value;
      command('Move ' + who + ' to ' + room, { action: 'admin_move', user_id: id, room }, (l, x) => onlineRoom(x, id) === room);
    } }, 'Move'),
  ];
}

function editAccount(a) {
  const form = $('account-edit');
  form.hidden = false;
  form.dataset.id = a.user_id;
  $('edit-id').textContent = (a.callsign || '') + ' (' + a.user_id + ')';
  for (const input of form.querySelectorAll('input')) {
    if (input.type === 'checkbox') input.checked = !!a[input.name];
    else input.value = a[input.name] ?? '';
  }
}

function renderAdmin(lists) {
  const s = status();
  $('admin-hint').textContent = s.is_admin ? '' : 'The gateway\'s account is not an administrator account: the server refuses these actions.';
  const accounts = Array.isArray(lists.admin_users) ? lists.admin_users : [];
  const rooms = Array.isArray(lists.rooms) ? lists.rooms.map(String) : [];
  // A list is rebuilt when its content changes, but not under the operator's
  // hands: while a field or choice in it has the focus, it waits.
  const busy = (id) => {
    const at = document.activeElement;
    return !!at && (at.tagName === 'INPUT' || at.tagName === 'SELECT') && $(id).contains(at);
  };
  const key = JSON.stringify([accounts, rooms, lists.online_users]);
  if ($('accounts').dataset.key !== key && !busy('accounts')) {
    $('accounts').dataset.key = key;
    $('accounts').replaceChildren(...accounts.map((a) => el('tr', { 'data-id': a.user_id },
      el('td', {}, String(a.user_id)), el('td', {}, a.callsign || ''), el('td', {}, a.name || ''),
      el('td', {}, a.approved ? 'yes' : 'no'), el('td', {}, a.is_muted ? 'yes' : 'no'),
      el('td', {}, onlineRoom(lists, a.user_id)), el('td', {}, ...accountActions(a, rooms)))));
  }
  const roomsKey = JSON.stringify(rooms);
  if ($('admin-rooms').dataset.key !== roomsKey && !busy('admin-rooms')) {
    $('admin-rooms').dataset.key = roomsKey;
    $('admin-rooms').replaceChildren(...rooms.map((room) => {
      const input = el('input', { value: room, 'aria-label': 'new name of ' + room });
      return el('li', {}, el('span', { class: 'name' }, room), input,
        el('button', { type: 'button', onclick: () => {
          const name = input.value.trim();
          command('Rename ' + room + ' to ' + name, { action: 'admin_edit_room', old: room, new: name },
            (l, x) => (x.rooms || []).includes(name));
        } }, 'Rename'),
        el('button', { type: 'button', onclick: () => {
          if (confirmed('Delete room ' + room)) {
            command('Delete room ' + room, { action: 'admin_delete_room', name: room }, (l, x) => !(x.rooms || []).includes(room));
          }
        } }, 'Delete'));
    }));
    const order = document.querySelector('#room-order input');
    if (document.activeElement !== order) order.value = rooms.join(',');
  }
  const q = lists.server_info || {};
  $('quality-now').textContent = q.preset ? q.preset + ' (' + q.sample_rate + ' Hz, ' + q.bitrate + ' bit/s, ' + q.frame_duration + ' ms)' : 'not reported yet';
}

Panel.pages.admin = { lists: renderAdmin, show() { if (Panel.lists) renderAdmin(Panel.lists); } };
Panel.pages.profile = {
  async show() {
    const r = await api('GET', '/api/settings');
    if (!r.ok) return;
    for (const input of $('profile-form').querySelectorAll('input')) input.value = r.body.profile[input.name] ?? '';
  },
};

function formFields(form) {
  const out = {};
  for (const input of form.querySelectorAll('input')) out[input.name] = input.type === 'checkbox' ? (input.checked ? 1 : 0) : input.value.trim();
  return out;
}

document.addEventListener('DOMContentLoaded', () => {
  $('profile-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    command('Profile', Object.assign({ action: 'user_update_profile' }, formFields(ev.target)));
  });
  $('admin-refresh').addEventListener('click', () => command('Ask for the accounts', { action: 'admin_refresh' }));
  $('admin-pending').addEventListener('click', () => command('Ask for pending accounts', { action: 'admin_pending' }));
  $('edit-cancel').addEventListener('click', () => { $('account-edit').hidden = true; });
  $('account-edit').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const id = Number(ev.target.dataset.id);
    const f = formFields(ev.target);
    command('Update account ' + id, Object.assign({ action: 'admin_update_user', user_id: id }, f),
      (l, x) => byId(x, id) && byId(x, id).name === f.name);
    ev.target.hidden = true;
  });
  $('room-create').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const name = ev.target.name.value.trim();
    const max = Number(ev.target.max.value);
    command('Create room ' + name, { action: 'admin_create_room', name, max }, (l, x) => (x.rooms || []).includes(name));
  });
  $('room-order').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const order = ev.target.order.value.split(',').map((r) => r.trim()).filter((r) => r).join(',');
    command('Room order', { action: 'admin_set_room_order', order }, (l, x) => (x.rooms || []).join(',') === order);
  });
  $('quality-form').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const preset = ev.target.preset.value;
    command('Audio quality ' + preset, { action: 'admin_set_audio_quality', preset }, (l, x) => (x.server_info || {}).preset === preset);
  });
});
