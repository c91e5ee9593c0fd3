// The main window's workspace: at most eight tabs, eviction and activation, staleness on
// snapshots, short-lived messages and held-back player updates.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, ref } from 'vue'
import { MESSAGE_MS, useMessages } from '../../src/main/composables/useMessages.js'
import { createDeferredUpdates, useWorkspace } from '../../src/main/composables/useWorkspace.js'

const player = (key, connectionId = 3) => ({ key, connectionId, displayName: `${key}#1`, historyMeta: {} })

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('tabs', () => {
  it('a ninth player pushes out the first; an active first tab hands over to the next first', () => {
    const evicted = []
    const ws = useWorkspace(ref({ connected: true, connectionId: 3 }), (t) => evicted.push(t.key))
    for (let i = 1; i <= 8; i++) ws.openPlayer(player(`p${i}`), false)
    expect(ws.activeKey.value).toBe('p1')
    ws.stateFor('p1').expanded.push(5)
    ws.openPlayer(player('p9'))
    expect(evicted).toEqual(['p1'])
    expect(ws.tabs.value.map((t) => t.key)).toEqual(['p2', 'p3', 'p4', 'p5', 'p6', 'p7', 'p8', 'p9'])
    expect(ws.activeKey.value).toBe('p9')
    expect(ws.view.value).toBe('players')
    expect(ws.stateFor('p1').expanded).toEqual([])
  })

  it('a ninth player opened in the background, evicting the active first tab, activates the new first', () => {
    const ws = useWorkspace(ref({ connected: true, connectionId: 3 }), () => {})
    for (let i = 1; i <= 8; i++) ws.openPlayer(player(`p${i}`), false)
    ws.view.value = 'home'
    ws.openPlayer(player('p9'), false)
    expect(ws.activeKey.value).toBe('p2')
    expect(ws.active.value.key).toBe('p2')
    expect(ws.view.value).toBe('home')
  })

  it('closing the active tab activates its successor, or the new last, or none', () => {
    const ws = useWorkspace(ref(null), () => {})
    ;['a', 'b', 'c'].forEach((k) => ws.openPlayer(player(k)))
    ws.activeKey.value = 'b'
    ws.closeTab('b')
    expect(ws.activeKey.value).toBe('c')
    ws.closeTab('c')
    expect(ws.activeKey.value).toBe('a')
    ws.closeTab('a')
    expect(ws.activeKey.value).toBe('')
    expect(ws.active.value).toBeNull()
  })

  it('a snapshot of another connection marks tabs stale; recoveries of the current one merge', () => {
    const snap = ref({ connected: true, connectionId: 3 })
    const ws = useWorkspace(snap, () => {})
    ws.openPlayer(player('a'))
    ws.acceptRecovery({ ...player('a', 2), displayName: 'old' })
    expect(ws.active.value.displayName).toBe('a#1')
    ws.acceptSnapshot({ connected: true, connectionId: 4, participants: [] })
    expect(ws.active.value.stale).toBe(true)
  })
})

describe('messages', () => {
  it('disappear 2000 ms after they were last set', () => {
    const scope = effectScope()
    const m = scope.run(() => useMessages())
    m.set('search', 'one')
    vi.advanceTimersByTime(MESSAGE_MS - 1)
    m.set('search', 'two')
    vi.advanceTimersByTime(MESSAGE_MS - 1)
    expect(m.get('search')).toBe('two')
    vi.advanceTimersByTime(1)
    expect(m.get('search')).toBe('')
    m.set('x', 'y')
    m.set('x', '')
    expect(m.get('x')).toBe('')
    m.set('z', 'kept until teardown clears the timers')
    scope.stop()
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('deferred player updates', () => {
  it('hold at most 64, dropping the oldest, and release by the caller\'s rules', () => {
    const held = createDeferredUpdates()
    for (let i = 0; i < 65; i++) held.hold(player(`p${i}`))
    expect(held.size).toBe(64)
    expect(held.get('p0')).toBeUndefined()
    const released = held.flush(
      (p) => p.key === 'p1',
      (p) => p.key === 'p2',
    )
    expect(released.map((p) => p.key)).toEqual(['p2'])
    expect(held.size).toBe(62)
  })
})
