// Automation: a name's spending policy and a workflow group of chips, both leashes signed on
// the device through the challenge exchange and held by the rail.
import { inKrell } from '../core/bridge.js';
import { $$, bindClick, el, errText, keptText, localDate, numberOfText, onEnter, orMark, valueOfField } from '../core/helpers.js';
import { challengeExchange, enc, normName, railRead, strictName } from '../core/rail.js';
import { ask } from '../core/shown.js';
import { onePress } from '../core/press.js';

const POLICY_DAY_MS = 86400000;

// Daily cap: rounded half up, at least 1; nothing readable gives 1.
export function capRule(text) {
  const n = numberOfText(text);
  if (!Number.isFinite(n)) return 1;
  return Math.max(1, Math.floor(n + 0.5));
}

// Days until expiry: the whole part; nothing readable or zero gives 90, a negative value 1.
export function daysRule(text) {
  const n = numberOfText(text);
  if (!Number.isFinite(n)) return 90;
  const d = Math.trunc(n);
  if (d === 0) return 90;
  return d < 0 ? 1 : d;
}

export function classesOf(cards, capabilities) {
  const c = [];
  if (cards) c.push('cards');
  if (capabilities) c.push('capabilities');
  return c;
}

export function membersOf(text) {
  return String(text === null || text === undefined ? '' : text).split(',').map(normName).filter((m) => m !== '');
}

function tickedBox(id) {
  const f = $$(id);
  return !!(f && f.checked);
}

function grpBody(now) {
  const t = now === undefined ? Date.now() : now;
  return {
    id: strictName(String(valueOfField('grpId')).trim()),
    group: {
      members: membersOf(valueOfField('grpMembers')),
      classes: classesOf(tickedBox('grpCards'), tickedBox('grpCaps')),
      dailyCapNuv: capRule(valueOfField('grpCap')),
      expiresAt: t + daysRule(valueOfField('grpDays')) * POLICY_DAY_MS,
    },
  };
}

function stkPolicy(now) {
  const t = now === undefined ? Date.now() : now;
  return {
    dailyCapNuv: capRule(valueOfField('stkCap')),
    classes: classesOf(tickedBox('stkCards'), tickedBox('stkCaps')),
    expiresAt: t + daysRule(valueOfField('stkDays')) * POLICY_DAY_MS,
  };
}

function joinedList(v, sep) {
  return Array.isArray(v) ? v.join(sep) : '';
}

// The group view's lines for a group the rail says exists.
export function groupViewText(g) {
  const today = g.today && typeof g.today === 'object' ? g.today : {};
  return [
    (g.expired ? '🟠 EXPIRED' : '🟢 LIVE') + ' process "' + orMark(g.id) + '"',
    'chips: ' + joinedList(g.members, ' + '),
    'actions: ' + joinedList(g.classes, ', '),
    'budget today: spent ' + orMark(today.spentNuv) + ' of ' + orMark(today.capNuv) + ' — ' + orMark(today.remainingNuv) + ' left',
    'expires ' + localDate(g.expiresAt),
  ].join('\n');
}

// `lead`: a change's own result, kept above the group view it is followed by. Only the latest
// check writes.
// A read that fails or is refused is said as such, never as a process that does not exist.
async function grpCheck(lead) {
  const asked = ask('group');
  const { id } = grpBody();
  let view;
  try {
    const r = await railRead('/api/policy/group/' + enc(id));
    view = r && r.exists ? groupViewText(r) : 'No process named "' + id + '" yet — fill the fields and stake it.';
  } catch (e) {
    view = CHECK_FAILED + errText(e);
  }
  if (!asked.live()) return;
  $$('grpOut').textContent = typeof lead === 'string' ? lead + '\n\n' + view : view;
}

const CHECK_FAILED = 'Could not check: ';

// A member refusal "<code>:<chip>" in the user's words; other codes as they came.
export function groupErrorText(code) {
  const s = String(code);
  const i = s.indexOf(':');
  const chip = i < 0 ? null : s.slice(i + 1);
  if (chip !== null) {
    if (s.startsWith('not_owner')) return 'you do not own ' + chip + ' on-chain';
    if (s.startsWith('member_in_another_group')) return chip + ' is already in another process';
    if (s.startsWith('member_not_registered')) return chip + ' is not minted';
  }
  return s;
}

export function groupStakedText(r) {
  const g = r && r.group && typeof r.group === 'object' ? r.group : {};
  const n = Array.isArray(g.members) ? g.members.length : 0;
  return '✅ Process staked — ' + n + ' chips now share ' + orMark(g.dailyCapNuv) + ' NUVUSD a day.';
}

// A process change is signed by the account shown: its texts belong to it, kept for it while
// another is shown.
async function grpDo(action) {
  const out = $$('grpOut');
  if (!inKrell()) { out.textContent = 'Desktop app only — the device key signs the process leash.'; return; }
  const asked = ask();
  const say = keptText(asked, 'group', out);
  const { id, group } = grpBody();
  if (!id) { say('Name the process first.'); return; }
  const create = action === 'create';
  if (create && group.members.length < 2) { say('A process needs at least two chips (one chip is just a policy).'); return; }
  let done;
  try {
    say('Requesting challenge…');
    const r = await challengeExchange(
      { method: 'POST', path: '/api/policy/group/challenge', body: { groupId: id, action, group: create ? group : undefined } },
      { path: '/api/policy/group/' + action, body: { groupId: id, group: create ? group : undefined }, fallback: action + '_failed' },
      (step) => { if (step === 'sign') say('Signing on this device…'); });
    done = create ? groupStakedText(r) : '✅ Process dissolved — each chip falls back to its own policy.';
  } catch (e) {
    say('Failed: ' + groupErrorText(errText(e)));
    return;
  }
  say(done);
  // the group view runs next, for the account still shown; the change's own result stays above it
  if (asked.live()) await grpCheck(done);
}

// The status line of a name's policy, built from text nodes only.
function stkStatusNodes(name, r) {
  if (r && r.staked) {
    const p = r.policy && typeof r.policy === 'object' ? r.policy : {};
    const t = r.today && typeof r.today === 'object' ? r.today : {};
    return ['🟢 ', el('b', { text: name + '.quorl is STAKED' }),
      ' — cap ' + orMark(p.dailyCapNuv) + '/day (' + joinedList(p.classes, ' + ') + '), spent today ' + orMark(t.spentNuv) +
      ', remaining ' + orMark(t.remainingNuv) + ', expires ' + localDate(p.expiresAt) + '.'];
  }
  if (r && r.expired) return ['🟠 policy EXPIRED — spends are refused until you restake or unstake.'];
  return [name + '.quorl is not staked — its key spends freely within its credits (manual mode).'];
}

// Only the latest check, a refusal included, shows a status, and with it the Unstake button for
// its name. A read that fails or is refused says so and leaves the button as it was: it tells
// nothing of whether a policy is in force.
async function stkCheck() {
  const status = $$('stkStatus');
  const name = normName(valueOfField('stkName'));
  const asked = ask('policy');
  if (!name) {
    status.textContent = 'Enter a name.';
    $$('stkUnstake').classList.add('hidden');
    return;
  }
  let r;
  try {
    r = await railRead('/api/policy/' + enc(name));
  } catch (e) {
    if (!asked.live()) return;
    $$('stkForm').classList.remove('hidden');
    status.textContent = CHECK_FAILED + errText(e);
    return;
  }
  if (!asked.live()) return;
  $$('stkForm').classList.remove('hidden');
  status.replaceChildren(...stkStatusNodes(name, r).map((n) => (typeof n === 'string' ? document.createTextNode(n) : n)));
  $$('stkUnstake').classList.toggle('hidden', !(r && (r.staked || r.expired)));
}

// A stake or unstake is signed by the account shown: its texts belong to it, kept for it while
// another is shown.
async function stkDo(action) {
  const out = $$('stkOut');
  if (!inKrell()) { out.textContent = 'Desktop app only — staking is signed by the device key.'; return; }
  const asked = ask();
  const say = keptText(asked, 'stake', out);
  const name = normName(valueOfField('stkName'));
  const stake = action === 'stake';
  const policy = stake ? stkPolicy() : undefined;
  if (stake && !policy.classes.length) { say('Tick at least one allowed action.'); return; }
  try {
    say('Requesting challenge…');
    await challengeExchange(
      { method: 'POST', path: '/api/policy/challenge', body: { name, action, policy } },
      { path: '/api/policy/' + action, body: { name, policy }, fallback: action + '_failed' },
      (step) => {
        if (step === 'sign') say(stake ? 'Signing the leash on this device…' : 'Signing the release on this device…');
      });
    say(stake
      ? '✅ Staked. The agent may now act alone — inside the leash. Unstake any time to stop everything.'
      : '✅ Unstaked — all autonomous authority for ' + name + '.quorl is revoked as of now.');
  } catch (e) {
    say('Failed: ' + errText(e));
    return;
  }
  if (asked.live()) await stkCheck();
}

// Leaving the account: what its stakes and process changes said goes (one still under way keeps
// its texts for it), and with it the group view shown beside them.
export function workflowForget() {
  for (const id of ['stkOut', 'grpOut']) {
    const out = $$(id);
    if (out) out.textContent = '';
  }
}

export function workflowBind() {
  bindClick('grpCheck', () => grpCheck());
  // one process change, and one policy change, at a time
  const grpButtons = ['grpCreate', 'grpDissolve'];
  bindClick('grpCreate', () => onePress('process change', grpButtons, () => grpDo('create')));
  bindClick('grpDissolve', () => onePress('process change', grpButtons, () => grpDo('dissolve')));
  bindClick('stkCheck', stkCheck);
  onEnter('stkName', stkCheck);
  const stkButtons = ['stkStake', 'stkUnstake'];
  bindClick('stkStake', () => onePress('policy change', stkButtons, () => stkDo('stake')));
  bindClick('stkUnstake', () => onePress('policy change', stkButtons, () => stkDo('unstake')));
}
