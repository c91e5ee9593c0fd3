// Opening and searching players over a scripted bridge: normalised Riot IDs, reused tabs,
// opens one after another with the query slot waited for, and answers of another connection
// dropped.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, shallowRef } from 'vue'
import { useWorkspace } from '../../src/main/composables/useWorkspace.js'
import { INVALID_RIOT_ID, usePlayerActions } from '../../src/main/composables/usePlayerActions.js'
import { nativeError, scriptedApi } from './support/scripted-api.js'

const CONNECTION = 5
const player = (key, extra = {}) => ({ key, connectionId: CONNECTION, displayName: `${key}#HN1`, identityState: 'known', historyState: 'ready', history: [], historyMeta: {}, ...extra })

function setup(handlers = {}) {
  const api = scriptedApi({ EnsureProfile: (k) => player(k), ...handlers })
  const snapshot = shallowRef({ connected: true, connectionId: CONNECTION, participants: [player('live')], selfKey: '' })
  const notes = {}
  const scope = effectScope()
  const { workspace, actions } = scope.run(() => {
    const workspace = useWorkspace(snapshot, () => {})
    const actions = usePlayerActions(snapshot, workspace, (k, v) => (notes[k] = v), { api, timing: () => {} })
    return { workspace, actions }
  })
  return { api, snapshot, notes, workspace, actions, scope }
}
const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve()
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('search', () => {
  it('joins game name and tag line without the spaces around "#"', async () => {
    const { api, actions, workspace } = setup({ Lookup: (id) => player('found', { displayName: id }) })
    actions.query.value = '\u200e Ab c  #  HN1 \u200b'
    await actions.search()
    expect(api.of('Lookup').map((c) => c.args)).toEqual([['Ab c#HN1']])
    expect(actions.query.value).toBe('Ab c#HN1')
    expect(workspace.view.value).toBe('players')
    expect(workspace.activeKey.value).toBe('found')
  })

  it.each(['NoTag', 'a#b#c', '#tag', 'name#'])('refuses %s without a call', async (text) => {
    const { api, actions, notes } = setup()
    actions.query.value = text
    await actions.search()
    expect(notes.search).toBe(INVALID_RIOT_ID)
    expect(api.of('Lookup')).toEqual([])
  })

  it('a failed search shows the error text', async () => {
    const { actions, notes } = setup({ Lookup: () => Promise.reject(nativeError('PlayerNotFound')) })
    actions.query.value = 'x#y'
    await actions.search()
    expect(notes.search).toBe('当前大区未找到该玩家，请核对名称、标签和所在大区。')
    expect(actions.searching.value).toBe(false)
  })
})

describe('opening a player from a link', () => {
  it('a ready tab of the current connection opens without a call; a loading one is read again', async () => {
    const { api, actions, workspace } = setup({ LookupPlayer: (k) => player(k) })
    workspace.openPlayer(player('a'))
    workspace.openPlayer(player('b', { historyState: 'loading' }))
    await actions.openHistory({ kind: 'livePlayer', key: 'a', label: 'a', connectionId: CONNECTION })
    expect(api.of('LookupPlayer')).toEqual([])
    await actions.openHistory({ kind: 'livePlayer', key: 'b', label: 'b', connectionId: CONNECTION })
    expect(api.of('LookupPlayer').map((c) => c.args)).toEqual([['b']])
  })

  it('a second open cancels the first lookup, waits for the query slot, then looks up', async () => {
    const { api, actions } = setup({ WaitForQueryIdle: () => undefined })
    const first = actions.openHistory({ kind: 'livePlayer', key: 'live', label: 'live', connectionId: CONNECTION })
    await settle()
    expect(api.of('LookupPlayer')).toHaveLength(1)
    const second = actions.openHistory({ kind: 'riotId', riotId: 'Other#HN1', label: 'Other#HN1', connectionId: CONNECTION })
    expect(api.of('LookupPlayer')[0].cancelled).toBe(true)
    await first
    await settle()
    expect(api.calls.map((c) => c.method)).toEqual(['LookupPlayer', 'WaitForQueryIdle', 'Lookup'])
    api.last('Lookup').resolve(player('other'))
    expect((await second).key).toBe('other')
  })

  it('an answer for another connection is dropped and the placeholder stays', async () => {
    const { actions, workspace } = setup({ Lookup: () => player('x', { connectionId: 4 }) })
    const result = await actions.openHistory({ kind: 'riotId', riotId: 'X#1', label: 'X#1', connectionId: CONNECTION })
    expect(result).toBeNull()
    expect(workspace.activeKey.value).toBe(`query-${CONNECTION}-X#1`)
  })

  it('a Riot ID answer under another key replaces the placeholder tab', async () => {
    const { actions, workspace } = setup({ Lookup: () => player('real') })
    await actions.openHistory({ kind: 'riotId', riotId: 'X#1', label: 'X#1', connectionId: CONNECTION })
    expect(workspace.tabs.value.map((t) => t.key)).toEqual(['real'])
  })

  it('a failed open marks the tab failed with the text', async () => {
    const { actions, workspace, notes } = setup({ Lookup: () => Promise.reject(nativeError('QueryBusy')) })
    await actions.openHistory({ kind: 'riotId', riotId: 'X#1', label: 'X#1', connectionId: CONNECTION })
    expect(workspace.active.value.historyState).toBe('failed')
    expect(notes.historyJump).toBe('已有查询正在进行，请等待完成后再试。')
  })

  it('nothing opens while disconnected', async () => {
    const { api, actions, snapshot } = setup()
    snapshot.value = { connected: false, connectionId: CONNECTION, participants: [] }
    const target = { kind: 'riotId', riotId: 'X#1', label: 'X#1', connectionId: CONNECTION }
    expect(actions.canOpenHistory(target)).toBe(false)
    expect(await actions.openHistory(target)).toBeNull()
    expect(api.calls).toEqual([])
  })
})

describe('profile completion', () => {
  it('runs once per 30 s for an incomplete profile and reports a failure under the player', async () => {
    const { api, actions, notes } = setup({ EnsureProfile: () => Promise.reject(nativeError('ServiceBusy')) })
    const p = player('p')
    actions.openPlayerDetails(p)
    await settle()
    expect(api.of('EnsureProfile').map((c) => c.args)).toEqual([['p', CONNECTION]])
    expect(notes[`${CONNECTION}:p`]).toBe('数据服务暂时繁忙，请稍后重试。')
    actions.openPlayerDetails(p)
    await settle()
    expect(api.of('EnsureProfile')).toHaveLength(1)
    vi.advanceTimersByTime(30000)
    actions.openPlayerDetails(p)
    await settle()
    expect(api.of('EnsureProfile')).toHaveLength(2)
  })

  it('the ledger keeps 64 players: the 65th pushes out the first, which completes again at once', async () => {
    const { api, actions } = setup()
    for (let i = 0; i <= 64; i++) {
      actions.openPlayerDetails(player(`p${i}`))
      await settle()
    }
    expect(api.of('EnsureProfile')).toHaveLength(65)
    const completed = () => api.of('EnsureProfile').map((c) => c.args[0])
    actions.openPlayerDetails(player('p1'))
    await settle()
    expect(completed()).toHaveLength(65)
    actions.openPlayerDetails(player('p0'))
    await settle()
    expect(completed().slice(65)).toEqual(['p0'])
    // p0 came back in, so p1 (now the oldest) is out, while p2 stays.
    actions.openPlayerDetails(player('p2'))
    await settle()
    expect(completed()).toHaveLength(66)
  })
})
