// Kavio's remote page: the log-in, then the download list kept current by
// the API's WebSocket. Every text from the server goes into textContent,
// never into markup.
'use strict';

const api = '/api/v1';
const kinds = ['mp4', 'webm', 'mkv', 'mp3', 'm4a', 'avi', 'mpeg', 'wmv', 'mov', 'mp4-mp2', '3gp', 'psp'];
let token = '';
let socket = null;
const rows = new Map();

const $ = (id) => document.getElementById(id);

async function call(method, path, body) {
  const headers = {};
  if (method !== 'GET') headers['X-Kavio-Token'] = token;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const answer = await fetch(api + path, {
    method, headers, credentials: 'same-origin',
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const data = await answer.json().catch(() => ({}));
  if (answer.status === 401 && path !== '/login') showLogin();
  if (!answer.ok) throw new Error(data.error || answer.statusText);
  return data;
}

function showLogin() {
  token = '';
  if (socket) { socket.onclose = null; socket.close(); socket = null; }
  $('app').hidden = true;
  $('logout').hidden = true;
  $('login').hidden = false;
  $('summary').textContent = '';
  $('password').focus();
}

function showApp() {
  $('login').hidden = true;
  $('app').hidden = false;
  $('logout').hidden = false;
  listen();
}

function listen() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  socket = new WebSocket(`${scheme}//${location.host}${api}/events`);
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.type === 'everything') showEverything(message);
    else if (message.type === 'changes') showChanges(message);
  };
  socket.onclose = () => {
    socket = null;
    // The session may have ended: asking tells.
    setTimeout(() => call('GET', '/session').then(() => { if (token) listen(); }).catch(() => {}), 2000);
  };
}

function showEverything(message) {
  for (const element of rows.values()) element.remove();
  rows.clear();
  for (const row of message.downloads) showRow(row);
  showRunning(message.running);
  showLimits(message.limits);
  showConversions(message.conversions);
  showEmpty();
}

function showChanges(message) {
  for (const id of message.removed) {
    rows.get(id)?.remove();
    rows.delete(id);
  }
  for (const row of message.downloads) showRow(row);
  if (message.order.length) {
    const list = $('downloads');
    for (const id of message.order) if (rows.has(id)) list.appendChild(rows.get(id));
  }
  showRunning(message.running);
  if (message.limits) showLimits(message.limits);
  if (message.conversions) showConversions(message.conversions);
  showEmpty();
}

function showEmpty() {
  $('noDownloads').hidden = rows.size > 0;
}

function fillKinds(select) {
  for (const kind of kinds) {
    const option = document.createElement('option');
    option.value = option.textContent = kind;
    select.appendChild(option);
  }
}

function makeRow(id) {
  const element = $('rowTemplate').content.firstElementChild.cloneNode(true);
  element.dataset.id = id;
  fillKinds(element.querySelector('.kind'));
  const command = (name, body = {}) =>
    call('POST', `/downloads/${name}`, { ids: [id], ...body }).then(() => { $('rowError').textContent = ''; })
      .catch((error) => { $('rowError').textContent = error.message; });
  element.querySelector('.start').onclick = () => command('start');
  element.querySelector('.stop').onclick = () => command('stop');
  element.querySelector('.retry').onclick = () => command('retry');
  element.querySelector('.delete').onclick = () => {
    if (!confirm('Delete this row?')) return;
    command('delete', { files: confirm('Also delete the files?') });
  };
  element.querySelector('.convert').onclick = () =>
    call('POST', '/conversions', { download: id, kind: element.querySelector('.kind').value })
      .then(() => { $('rowError').textContent = ''; })
      .catch((error) => { $('rowError').textContent = error.message; });
  $('downloads').appendChild(element);
  rows.set(id, element);
  return element;
}

function sizeText(bytes) {
  if (bytes >= 1048576) return (bytes / 1048576).toFixed(1) + ' MB';
  return Math.round(bytes / 1024) + ' KB';
}

function showRow(row) {
  const element = rows.get(row.id) || makeRow(row.id);
  element.dataset.state = row.state;
  element.querySelector('.name').textContent = row.name;
  element.querySelector('.name').title = row.address;
  let state = row.state;
  if (row.resuming) state = 'resuming';
  if (row.total > 0 && row.state !== 'downloaded') state += ` ${sizeText(row.received)} of ${sizeText(row.total)}`;
  element.querySelector('.state').textContent = state;
  const bar = element.querySelector('progress');
  if (row.progress === null) bar.removeAttribute('value'); else bar.value = row.progress;
  bar.setAttribute('aria-label', `${row.name}: ${state}`);
  element.querySelector('.pace').textContent = row.pace || '';
  element.querySelector('.cause').textContent = row.cause || '';
  const running = ['queued', 'parsing', 'downloading'].includes(row.state);
  element.querySelector('.start').hidden = running || row.state === 'downloaded';
  element.querySelector('.stop').hidden = !running;
  element.querySelector('.retry').hidden = row.state !== 'failed';
  element.querySelector('.kind').hidden = element.querySelector('.convert').hidden = row.state !== 'downloaded';
}

function showRunning(running) {
  const pace = running.bytesPerSecond ? `, ${sizeText(running.bytesPerSecond)}/s` : '';
  const queued = running.queued ? `, ${running.queued} waiting` : '';
  $('summary').textContent = `${running.count} downloading${queued}${pace}`;
}

function showLimits(limits) {
  // Not while the user is typing a new value.
  if ($('limitsForm').contains(document.activeElement)) return;
  $('maxRunning').value = limits.maxRunning;
  $('limitSpeed').checked = limits.limitSpeed;
  $('speedLimit').value = limits.speedLimitKBps;
  $('connections').value = limits.connectionsPerDownload;
}

function showConversions(conversions) {
  const list = $('conversions');
  list.replaceChildren();
  let running = false;
  for (const entry of conversions) {
    const element = document.createElement('li');
    element.className = 'row';
    element.dataset.state = entry.state;
    const top = document.createElement('div');
    top.className = 'top';
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = `${entry.input} \u2192 ${entry.output}`;
    const state = document.createElement('span');
    state.className = 'state';
    state.textContent = entry.state + (entry.pace ? `, ${entry.pace}` : '');
    top.append(name, state);
    const bar = document.createElement('progress');
    bar.max = 1;
    bar.value = entry.state === 'completed' ? 1 : entry.progress;
    element.append(top, bar);
    if (entry.cause) {
      const cause = document.createElement('div');
      cause.className = 'cause';
      cause.textContent = entry.cause;
      element.append(cause);
    }
    running = running || entry.state === 'running';
    list.appendChild(element);
  }
  $('noConversions').hidden = conversions.length > 0;
  $('stopConversion').hidden = !running;
}

async function searchHistory() {
  const search = encodeURIComponent($('historySearch').value);
  const answer = await call('GET', `/history?search=${search}`);
  const list = $('history');
  list.replaceChildren();
  for (const record of answer.records.slice(0, 200)) {
    const element = document.createElement('li');
    element.className = 'row';
    const top = document.createElement('div');
    top.className = 'top';
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = record.title || record.name;
    name.title = record.address;
    const when = document.createElement('span');
    when.className = 'state';
    when.textContent = new Date(record.when).toLocaleString();
    top.append(name, when);
    const forget = document.createElement('button');
    forget.type = 'button';
    forget.textContent = 'Forget';
    forget.onclick = () => call('POST', '/history/forget', { ids: [record.id] }).then(searchHistory);
    element.append(top, forget);
    list.appendChild(element);
  }
}

$('loginForm').onsubmit = async (event) => {
  event.preventDefault();
  try {
    const answer = await call('POST', '/login', { password: $('password').value });
    token = answer.token;
    $('password').value = '';
    $('loginError').textContent = '';
    showApp();
  } catch (error) {
    $('loginError').textContent = error.message;
  }
};

$('logout').onclick = () => call('POST', '/logout').finally(showLogin);

$('addForm').onsubmit = async (event) => {
  event.preventDefault();
  const addresses = $('addresses').value.split(/\s+/).filter((line) => line.length > 0);
  const body = { addresses };
  if ($('addName').value.trim()) body.name = $('addName').value.trim();
  if ($('addFormat').value) body.format = $('addFormat').value;
  try {
    const answer = await call('POST', '/downloads', body);
    $('addresses').value = '';
    $('addName').value = '';
    $('addError').textContent = answer.skipped.length
      ? 'Not added: ' + answer.skipped.map((skip) => `${skip.address || skip.count} (${skip.why})`).join(', ')
      : '';
  } catch (error) {
    $('addError').textContent = error.message;
  }
};

$('limitsForm').onsubmit = async (event) => {
  event.preventDefault();
  try {
    const limits = await call('PUT', '/limits', {
      maxRunning: Number($('maxRunning').value),
      limitSpeed: $('limitSpeed').checked,
      speedLimitKBps: Number($('speedLimit').value),
      connectionsPerDownload: Number($('connections').value),
    });
    $('limitsError').textContent = '';
    document.activeElement.blur();
    showLimits(limits);
  } catch (error) {
    $('limitsError').textContent = error.message;
  }
};

$('stopConversion').onclick = () => call('POST', '/conversions/stop').catch(() => {});
$('historyForm').onsubmit = (event) => { event.preventDefault(); searchHistory().catch(() => {}); };

fillKinds($('addFormat'));
// A page opened again in a session that is still open goes on without a log-in.
call('GET', '/session').then((answer) => { token = answer.token; showApp(); }).catch(showLogin);
