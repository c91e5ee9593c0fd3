// The main window's frame over the fake native side on the fake clock: first-load failures,
// the queued search, held-back player updates, the settings panel and the companion button.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { installFakeSeam } from '../fake-seam.js'
import MainApp from '../../src/main/MainApp.vue'
import { mount } from './support/mount.js'

const CONNECTION = 5
const match = (gameId) => ({ gameId, queueId: 420, mapId: 11, championId: 1, win: true, kills: 1, deaths: 1, assists: 1, duration: 1500, roster: [] })
const found = (extra = {}) => ({
  connectionId: CONNECTION,
  key: 'found',
  displayName: 'Found#HN1',
  identityState: 'known',
  historyState: 'ready',
  history: [match(1), match(2)],
  historyMeta: { returned: 2, parsed: 2, excluded: 0, fetchedAt: '2026-12-15T12:00:00Z' },
  ...extra,
})
const snapshot = (extra = {}) => ({ generation: 1, updatedAt: '2026-12-15T12:00:00Z', connected: true, connectionId: CONNECTION, stage: 'idle', phase: 'None', selfKey: '', participants: [], ...extra })

// The bridge binds to the first seam, so one seam answers every test from `answers`.
let answers = {}
const pending = {}
const METHODS = ['Snapshot', 'OverlayStatus', 'GuideStatus', 'AutoAcceptStatus', 'PostGameStatus', 'CurrentPlayer', 'Lookup', 'LookupPlayer', 'EnsureProfile', 'RefreshData', 'WaitForQueryIdle', 'HistoryPage', 'MatchDetail', 'MatchTimeline', 'SetSidebarCollapsed', 'ToggleOverlay', 'RecordUIResponse', 'AcknowledgeResponse', 'window.isMaximised', 'window.isFocused']
const answer = (method) => (...args) => {
  const a = answers[method]
  if (a === 'hold') return new Promise((resolve, reject) => (pending[method] = { resolve, reject }))
  if (typeof a === 'function') return a(...args)
  if (a === undefined) return new Promise(() => {})
  return a
}
const seam = installFakeSeam(window, { handlers: Object.fromEntries(METHODS.map((m) => [m, answer(m)])) })
const calls = (method) => seam.calls(method)

let view
async function start(extra = {}) {
  answers = { Snapshot: snapshot(), OverlayStatus: { revision: 1, mode: 'hidden', sidebarEnabled: true }, EnsureProfile: 'hold', 'window.isMaximised': false, 'window.isFocused': true, ...extra }
  seam.posted.length = 0
  view = mount(MainApp)
  await vi.advanceTimersByTimeAsync(0)
  await nextTick()
  return view
}
const input = () => view.find('input[aria-label="玩家 ID"]')
async function type(text) {
  input().value = text
  input().dispatchEvent(new Event('input'))
  await nextTick()
}
async function submit() {
  view.find('form.global-search').dispatchEvent(new Event('submit', { cancelable: true }))
  await vi.advanceTimersByTimeAsync(0)
  await nextTick()
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  view?.unmount()
  view = null
  vi.useRealTimers()
})

describe('main window', () => {
  it.each([
    ['rate-limited', '请求过于频繁，请稍等片刻后重试。'],
    ['busy', '数据服务暂时繁忙，请稍后重试。'],
  ])('keeps the signed-in account on the home view, marked old, when a %s client read ends the connection', async (_, message) => {
    const me = { ...found(), key: 'me', displayName: 'Ashen0#HN164', connectionId: undefined }
    await start({ Snapshot: snapshot({ selfKey: 'me', stage: 'party', phase: 'Lobby', participants: [me] }) })
    const hero = () => view.find('.hero-account').textContent
    expect(hero()).toContain('Ashen0#HN164')
    seam.emit('marrowquill:snapshot', snapshot({ generation: 2, connected: false, selfKey: 'me', stage: 'disconnected', phase: '', participants: [], message }))
    await nextTick()
    expect(hero()).toContain('Ashen0#HN164')
    expect(hero()).toContain('旧资料')
    expect(hero()).not.toContain('登录账号')
    // A new connection is another session: nothing of the old one is shown as its own.
    seam.emit('marrowquill:snapshot', snapshot({ generation: 3, connected: false, connectionId: CONNECTION + 1, selfKey: 'me', stage: 'disconnected', phase: '', participants: [] }))
    await nextTick()
    expect(hero()).not.toContain('Ashen0#HN164')
  })

  it('a failing first snapshot shows its text for 2000 ms and keeps listening', async () => {
    await start({ Snapshot: () => Promise.reject({ code: 'AppNotReady' }) })
    expect(view.text()).toContain('应用尚未准备好，请等待片刻后重试。')
    await vi.advanceTimersByTimeAsync(1999)
    expect(view.text()).toContain('应用尚未准备好')
    // Gone at 2000 ms, after its 200 ms fade.
    await vi.advanceTimersByTimeAsync(1 + 250)
    expect(view.text()).not.toContain('应用尚未准备好')
    seam.emit('marrowquill:snapshot', snapshot({ generation: 2 }))
    await nextTick()
    expect(view.text()).toContain('客户端已连接')
  })

  it('a search submitted while the own player loads waits for the load, and runs on the same connection', async () => {
    await start({ Snapshot: snapshot({ selfKey: 'me' }), CurrentPlayer: 'hold', Lookup: found() })
    expect(calls('CurrentPlayer')).toHaveLength(1)
    await type('Found#HN1')
    await submit()
    expect(view.text()).toContain('查询已排队')
    expect(calls('Lookup')).toHaveLength(0)
    pending.CurrentPlayer.resolve({ ...found(), key: 'me' })
    await vi.advanceTimersByTimeAsync(0)
    await nextTick()
    expect(calls('Lookup').map((c) => c.args)).toEqual([['Found#HN1']])
  })

  it.each([
    ['a second submit', async () => submit()],
    ['an edit of the query', async () => type('Found#HN2')],
  ])('%s cancels the queued search', async (_, cancel) => {
    await start({ Snapshot: snapshot({ selfKey: 'me' }), CurrentPlayer: 'hold', Lookup: found() })
    await type('Found#HN1')
    await submit()
    await cancel()
    await vi.advanceTimersByTimeAsync(250)
    expect(view.text()).not.toContain('查询已排队')
    pending.CurrentPlayer.resolve({ ...found(), key: 'me' })
    await vi.advanceTimersByTimeAsync(0)
    expect(calls('Lookup')).toHaveLength(0)
  })

  it('holds player updates while the shown player has an expanded row, then applies them merged', async () => {
    await start({ Lookup: found() })
    await type('Found#HN1')
    await submit()
    const row = () => view.find('.match-card[data-game="1"] .match-main')
    row().click()
    await nextTick()
    const later = '2026-12-15T12:10:00Z'
    seam.emit('marrowquill:player-updated', found({ displayName: 'Renamed#HN1', historyMeta: { ...found().historyMeta, fetchedAt: later } }))
    await nextTick()
    expect(view.find('.profile-header h2').textContent).toBe('Found#HN1')
    row().click()
    await nextTick()
    await nextTick()
    expect(view.find('.profile-header h2').textContent).toBe('Renamed#HN1')
  })

  it('an update of another connection is ignored', async () => {
    await start({ Lookup: found() })
    await type('Found#HN1')
    await submit()
    seam.emit('marrowquill:player-updated', found({ connectionId: 4, displayName: 'Other#HN1' }))
    await nextTick()
    expect(view.find('.profile-header h2').textContent).toBe('Found#HN1')
  })

  it('Escape closes the settings panel', async () => {
    await start()
    view.find('button[aria-label="设置"]').click()
    await nextTick()
    expect(view.find('[role="dialog"]')).not.toBeNull()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await nextTick()
    expect(view.find('[role="dialog"]')).toBeNull()
  })

  it('the companion in champ select with the sidebar off says so and calls nothing', async () => {
    await start({ Snapshot: snapshot({ phase: 'ChampSelect' }), OverlayStatus: { revision: 1, mode: 'hidden', sidebarEnabled: false } })
    await view.vm.companion()
    await nextTick()
    expect(view.text()).toContain('客户端侧栏已关闭，可在游戏辅助设置中启用。')
    expect(calls('SetSidebarCollapsed')).toHaveLength(0)
    expect(calls('ToggleOverlay')).toHaveLength(0)
  })
})
