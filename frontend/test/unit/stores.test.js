// The stores' replacement rules, their derived texts and the requests they make, against
// the fake native side.
import { createApp, defineComponent, nextTick } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeSeam } from '../fake-seam.js'
import { snapshotNewer, snapshotStatus, useSnapshotStore } from '../../src/shared/stores/useSnapshotStore.js'
import { revisionKeeps, useOverlayStore } from '../../src/shared/stores/useOverlayStore.js'
import { useAutomationStore } from '../../src/shared/stores/useAutomationStore.js'
import { acceptGuideState, resetGuideStateForTest, useGuideState } from '../../src/shared/stores/useGuideState.js'
import { applyBriefSettings, briefState, setBriefState } from '../../src/shared/stores/briefState.js'
import { reloadThemeForTest, useTheme } from '../../src/shared/stores/useTheme.js'
import { errorTexts } from '../../src/shared/errors.js'

const seam = installFakeSeam(window)
// Lets every queued answer of the fake native side arrive (they chain: one call after another).
const flush = async () => {
  for (let i = 0; i < 4; i++) await vi.advanceTimersByTimeAsync(1)
}

beforeEach(() => {
  vi.useFakeTimers()
  seam.posted.length = 0
  seam.replies = {}
  seam.handlers = {}
})
afterEach(() => {
  vi.useRealTimers()
})

// Mounts a component whose setup runs `use`; returns what it returned and the unmount.
function mounted(use) {
  let result
  const app = createApp(defineComponent({ setup: () => ((result = use()), () => null) }))
  app.mount(document.createElement('div'))
  return { ...result, unmount: () => app.unmount() }
}

describe('snapshot replacement', () => {
  const s = (generation, updatedAt) => ({ generation, updatedAt })
  it.each([
    ['no snapshot shown', s(1, 't'), null, true],
    ['higher generation, earlier time', s(3, '2026-01-01T00:00:00Z'), s(2, '2026-06-01T00:00:00Z'), true],
    ['same generation, same time', s(2, '2026-01-01T00:00:00Z'), s(2, '2026-01-01T00:00:00Z'), true],
    ['same generation, later time', s(2, '2026-01-01T00:00:01Z'), s(2, '2026-01-01T00:00:00Z'), true],
    ['same generation, earlier time', s(2, '2026-01-01T00:00:00Z'), s(2, '2026-01-01T00:00:01Z'), false],
    ['same generation, unparsable time', s(2, 'soon'), s(2, '2026-01-01T00:00:01Z'), true],
    ['lower generation, later time', s(1, '2027-01-01T00:00:00Z'), s(2, '2026-01-01T00:00:00Z'), false],
    ['missing generation counts as 0', { updatedAt: '2027-01-01T00:00:00Z' }, s(1, '2026-01-01T00:00:00Z'), false],
  ])('%s', (_, next, shown, kept) => {
    expect(snapshotNewer(next, shown)).toBe(kept)
  })

  it('a dropped snapshot leaves the shown one and the brief state alone', () => {
    const store = useSnapshotStore({ view: 'main' })
    expect(store.acceptSnapshot({ generation: 2, updatedAt: '2026-01-01T00:00:01Z', analysisBrief: { status: 'sent' } })).toBe(true)
    expect(briefState.value).toEqual({ status: 'sent' })
    expect(store.acceptSnapshot({ generation: 1, updatedAt: '2026-01-01T00:00:09Z' })).toBe(false)
    expect(store.snapshot.value.generation).toBe(2)
    expect(briefState.value).toEqual({ status: 'sent' })
    expect(store.acceptSnapshot({ generation: 3 })).toBe(true)
    expect(briefState.value).toBeNull()
  })
})

describe('snapshot status line', () => {
  it.each([
    [null, '等待客户端'],
    [{ connected: false, frozen: true }, '连接中断 · 保留资料'],
    [{ connected: false }, '等待客户端'],
    [{ connected: true, phase: 'ChampSelect' }, '选人 · 准备资料'],
    [{ connected: true, phase: 'InProgress', stage: 'in-game', participants: [{ historyState: 'loading' }] }, '对局中 · 开局补齐资料'],
    [{ connected: true, phase: 'InProgress', stage: 'in-game', participants: [{ historyState: 'ready' }] }, '对局中 · 玩家分析'],
    // Ten in the game, three still filled in: the fill-in is what runs.
    [{ connected: true, phase: 'InProgress', stage: 'in-game', participants: Array.from({ length: 10 }, (_, i) => ({ historyState: i % 4 === 1 ? 'loading' : 'ready' })) }, '对局中 · 开局补齐资料'],
    [{ connected: true, phase: 'EndOfGame' }, '对局结束'],
    [{ connected: true, phase: 'TerminatedInError' }, '客户端已连接'],
  ])('%j', (snapshot, text) => {
    expect(snapshotStatus(snapshot)).toBe(text)
  })

  it('refresh is offered only while connected in a session phase', () => {
    const store = useSnapshotStore({ view: 'main' })
    store.acceptSnapshot({ generation: 1, connected: true, phase: 'Lobby' })
    expect(store.canRefresh.value).toBe(true)
    store.acceptSnapshot({ generation: 2, connected: true, phase: 'EndOfGame' })
    expect(store.canRefresh.value).toBe(false)
    store.acceptSnapshot({ generation: 3, connected: false, phase: 'Lobby' })
    expect(store.canRefresh.value).toBe(false)
  })
})

describe('snapshot render timing', () => {
  const roster = (ids) => ids.map((id, i) => ({ key: `k${i}`, scout: id ? { responseId: id } : undefined }))
  const timings = () => seam.calls('RecordUIResponse').map((m) => m.args[0])
  const acks = () => seam.calls('AcknowledgeResponse').map((m) => m.args[0])

  it.each([
    ['companion', 'party', ['sidebar-render']],
    ['main', 'preparing', ['room-render']],
    ['companion', 'in-game', []],
  ])('%s window, stage %s', async (view, stage, expected) => {
    const store = useSnapshotStore({ view })
    store.acceptSnapshot({ generation: 1, stage, connectionId: 1, participants: [] })
    await flush()
    await vi.advanceTimersByTimeAsync(50)
    expect(timings()).toEqual(expected)
  })

  it('a timing whose snapshot was replaced by another update is not sent', async () => {
    const store = useSnapshotStore({ view: 'main' })
    store.acceptSnapshot({ generation: 1, stage: 'party', updatedAt: '2026-01-01T00:00:00Z' })
    store.acceptSnapshot({ generation: 2, stage: 'idle', updatedAt: '2026-01-01T00:00:05Z' })
    await vi.advanceTimersByTimeAsync(50)
    expect(timings()).toEqual([])
  })

  it('acknowledges each report once per player and again after the player left', async () => {
    const store = useSnapshotStore({ view: 'main' })
    const shot = (g, ids, connectionId = 1) => ({ generation: g, stage: 'preparing', connectionId, participants: roster(ids) })
    store.acceptSnapshot(shot(1, [11, 12, 0]))
    await vi.advanceTimersByTimeAsync(50)
    expect(acks()).toEqual([11, 12])
    store.acceptSnapshot(shot(2, [11, 13]))
    await vi.advanceTimersByTimeAsync(50)
    expect(acks()).toEqual([11, 12, 13])
    store.acceptSnapshot(shot(3, [11]))
    store.acceptSnapshot(shot(4, [11, 13]))
    await vi.advanceTimersByTimeAsync(50)
    expect(acks()).toEqual([11, 12, 13, 13])
    // A new connection is a new scope: the same ids are acknowledged again, and a report
    // that is gone from the shown roster by the time it is measured is not.
    store.acceptSnapshot(shot(5, [11, 13], 2))
    store.acceptSnapshot(shot(6, [11], 2))
    await vi.advanceTimersByTimeAsync(50)
    expect(acks()).toEqual([11, 12, 13, 13, 11])
  })

  it('measures nothing while the page is hidden', async () => {
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden')
    try {
      const store = useSnapshotStore({ view: 'main' })
      store.acceptSnapshot({ generation: 1, stage: 'party', connectionId: 1, participants: roster([5]) })
      await vi.advanceTimersByTimeAsync(50)
      expect(seam.posted).toEqual([])
    } finally {
      visibility.mockRestore()
    }
  })
})

describe('revisioned states', () => {
  it.each([
    [{ revision: 4 }, null, true],
    [{ revision: 4 }, { revision: 4 }, true],
    [{ revision: 5 }, { revision: 4 }, true],
    [{ revision: 3 }, { revision: 4 }, false],
    [null, { revision: 1 }, false],
  ])('%j over %j', (next, held, kept) => {
    expect(revisionKeeps(next, held)).toBe(kept)
  })

  it('the guide holder subscribes once, reads the status once and keeps by revision', async () => {
    resetGuideStateForTest()
    seam.replies = { GuideStatus: { result: { revision: 2, status: 'loading' } } }
    const { guide } = useGuideState()
    useGuideState()
    await flush()
    expect(seam.calls('GuideStatus')).toHaveLength(1)
    expect(guide.value.status).toBe('loading')
    seam.emit('marrowquill:guide', { revision: 1, status: 'ready' })
    expect(guide.value.status).toBe('loading')
    seam.emit('marrowquill:guide', { revision: 2, status: 'ready' })
    expect(guide.value.status).toBe('ready')
    expect(acceptGuideState(null)).toBe(false)
  })
})

describe('overlay store', () => {
  it('hide and pin run one at a time and the pin asks for the opposite of the held flag', async () => {
    const store = useOverlayStore()
    const answers = []
    seam.handlers = {
      SetOverlayPinned: (pinned) => new Promise((resolve) => answers.push(() => resolve({ revision: 2, pinned }))),
      HideOverlay: () => ({ revision: 3, mode: 'hidden', pinned: true }),
    }
    store.pinOverlay()
    store.pinOverlay()
    store.hideOverlay()
    await flush()
    expect(seam.posted.map((m) => [m.method, m.args])).toEqual([['SetOverlayPinned', [true]]])
    answers[0]()
    await flush()
    expect(store.overlay.value).toEqual({ revision: 2, pinned: true })
    expect(store.overlayBusy.value).toBe(false)
    store.pinOverlay()
    await flush()
    expect(seam.calls('SetOverlayPinned').at(-1).args).toEqual([false])
  })

  it('a failure shows the page text of its code and the next call clears it', async () => {
    const store = useOverlayStore()
    seam.handlers = {
      HideOverlay: () => {
        throw { code: 'OverlayUnavailable', message: 'native detail' }
      },
      ToggleOverlay: () => {
        throw { code: 'NoSuchCode' }
      },
    }
    await store.hideOverlay()
    expect(store.overlayError.value).toBe(errorTexts.OverlayUnavailable)
    await store.toggleOverlay()
    expect(store.overlayError.value).toBe(errorTexts.Unexpected)
    seam.handlers.HideOverlay = () => ({ revision: 9, mode: 'hidden' })
    await store.hideOverlay()
    expect(store.overlayError.value).toBe('')
    expect(store.overlay.value.revision).toBe(9)
  })
})

describe('automation store', () => {
  const due = (ms) => new Date(Date.now() + ms).toISOString()

  it('keeps states by revision, counts down in tenths and stops the clock after the countdown', async () => {
    seam.replies = {
      AutoAcceptStatus: { result: { revision: 2, enabled: true, status: 'countdown', dueAt: due(300) } },
      PostGameStatus: { error: { code: 'AppNotReady' } },
    }
    const store = mounted(() => useAutomationStore())
    await flush()
    expect(store.error.value).toBe('')
    expect(store.acceptText.value).toBe('0.3 秒后自动接受')
    expect(store.acceptVisible.value).toBe(true)
    await vi.advanceTimersByTimeAsync(100)
    expect(store.acceptText.value).toBe('0.2 秒后自动接受')
    await vi.advanceTimersByTimeAsync(400)
    expect(store.acceptText.value).toBe('0.0 秒后自动接受')
    seam.emit('marrowquill:auto-accept', { revision: 1, enabled: true, status: 'accepted' })
    expect(store.accept.value.status).toBe('countdown')
    seam.emit('marrowquill:auto-accept', { revision: 2, enabled: true, status: 'accepted' })
    expect(store.acceptText.value).toBe('已接受对局')
    const stopped = store.now.value
    await vi.advanceTimersByTimeAsync(500)
    expect(store.now.value).toBe(stopped)
    store.unmount()
  })

  // Each countdown's text follows the clock between two state events.
  it.each([
    ['ready check', 'AutoAcceptStatus', { enabled: true, status: 'countdown' }, 'acceptText', ['2.8 秒后自动接受', '1.8 秒后自动接受', '0.0 秒后自动接受']],
    ['honor skip', 'PostGameStatus', { skipHonor: true, status: 'honor-countdown' }, 'postText', ['3 秒后跳过点赞', '2 秒后跳过点赞', '0 秒后跳过点赞']],
    ['return', 'PostGameStatus', { returnEnabled: true, status: 'return-countdown' }, 'postText', ['3 秒后返回房间', '2 秒后返回房间', '0 秒后返回房间']],
    ['queue again', 'PostGameStatus', { queueEnabled: true, status: 'queue-countdown' }, 'postText', ['3 秒后开始排队', '2 秒后开始排队', '0 秒后开始排队']],
  ])('the %s countdown ticks down without a new state', async (_, method, state, text, shown) => {
    seam.replies = { AutoAcceptStatus: { result: null }, PostGameStatus: { result: null }, [method]: { result: { revision: 1, ...state, dueAt: due(2800) } } }
    const store = mounted(() => useAutomationStore())
    await flush()
    expect(store[text].value).toBe(shown[0])
    await vi.advanceTimersByTimeAsync(1000)
    expect(store[text].value).toBe(shown[1])
    await vi.advanceTimersByTimeAsync(5000)
    expect(store[text].value).toBe(shown[2])
    store.unmount()
  })

  it('a skip failure shows its text until the next kept state, and an unmounted store ignores results', async () => {
    seam.replies = { AutoAcceptStatus: { result: { revision: 1, enabled: true, status: 'countdown', dueAt: due(5000) } } }
    seam.handlers = {
      SkipAutoAccept: () => {
        throw { code: 'ClientUnavailable' }
      },
    }
    const store = mounted(() => useAutomationStore())
    await flush()
    await store.skipAccept()
    expect(store.error.value).toBe(errorTexts.ClientUnavailable)
    expect(store.busy.value).toBe(false)
    seam.emit('marrowquill:auto-accept', { revision: 1, enabled: true, status: 'accepting' })
    expect(store.error.value).toBe('')
    store.unmount()
    seam.emit('marrowquill:auto-accept', { revision: 5, enabled: true, status: 'failed' })
    expect(store.accept.value.status).toBe('accepting')
    const stopped = store.now.value
    await vi.advanceTimersByTimeAsync(500)
    expect(store.now.value).toBe(stopped)
  })

  it.each([
    ['nothing enabled', null, null, null, { activeCount: 0, acceptVisible: false, postVisible: false, warning: false }],
    ['accept failed', { enabled: true, status: 'failed' }, null, null, { activeCount: 1, acceptVisible: true, warning: true }],
    ['accept accepted', { enabled: true, status: 'accepted' }, null, null, { acceptVisible: false, warning: false }],
    ['accept disabled but failed', { enabled: false, status: 'failed' }, null, null, { activeCount: 0, acceptVisible: false, warning: true }],
    ['post waiting', null, { skipHonor: true, status: 'waiting-honor' }, null, { activeCount: 1, postVisible: true, warning: false }],
    ['post mismatch', null, { queueEnabled: true, status: 'honor-mismatch' }, null, { postVisible: true, warning: true }],
    ['post queued', null, { returnEnabled: true, status: 'queued' }, null, { postVisible: false }],
    ['brief uncertain', null, null, { enabled: true, status: 'uncertain' }, { activeCount: 1, warning: true }],
    ['all three', { enabled: true, status: 'idle' }, { returnEnabled: true, status: 'idle' }, { enabled: true, status: 'sent' }, { activeCount: 3, warning: false }],
  ])('%s', async (_, accept, post, brief, expected) => {
    seam.replies = {
      AutoAcceptStatus: { result: accept && { revision: 1, ...accept } },
      PostGameStatus: { result: post && { revision: 1, ...post } },
    }
    setBriefState(brief)
    const store = mounted(() => useAutomationStore())
    await flush()
    for (const [key, value] of Object.entries(expected)) expect([key, store[key].value]).toEqual([key, value])
    store.unmount()
    setBriefState(null)
  })
})

describe('analysis brief settings', () => {
  it.each([
    ['absent settings', null, {}, { enabled: false, audience: 'team', includeSelf: true, status: 'off', updatedAt: '' }],
    ['switched on from nothing', null, { autoAnalysisBrief: true, analysisAudience: 'self', analysisIncludeSelf: false }, { enabled: true, audience: 'self', includeSelf: false, status: 'idle', updatedAt: '' }],
    ['already on keeps its status', { enabled: true, status: 'sent', updatedAt: 'u' }, { autoAnalysisBrief: true }, { enabled: true, audience: 'team', includeSelf: true, status: 'sent', updatedAt: 'u' }],
    ['was off starts idle', { enabled: false, status: 'off', updatedAt: 'u' }, { autoAnalysisBrief: true }, { enabled: true, audience: 'team', includeSelf: true, status: 'idle', updatedAt: 'u' }],
  ])('%s', (_, held, settings, expected) => {
    setBriefState(held)
    applyBriefSettings(settings)
    expect(briefState.value).toEqual(expected)
  })
})

describe('theme', () => {
  let scheme
  beforeEach(() => {
    scheme = { matches: false, listeners: new Set() }
    window.matchMedia = () => ({
      get matches() {
        return scheme.matches
      },
      addEventListener: (_, fn) => scheme.listeners.add(fn),
      removeEventListener: (_, fn) => scheme.listeners.delete(fn),
    })
    localStorage.clear()
  })
  const root = () => document.documentElement.getAttribute('data-theme')
  const storage = (key, newValue) => window.dispatchEvent(new StorageEvent('storage', { key, newValue }))

  it.each([
    [null, false, 'dark', 'dark'],
    ['light', false, 'light', 'light'],
    ['blue', false, 'dark', 'dark'],
    ['system', false, 'system', 'light'],
    ['system', true, 'system', 'dark'],
  ])('stored %s with a dark system %s', (stored, dark, preference, resolved) => {
    if (stored !== null) localStorage.setItem('marrowquill.theme', stored)
    scheme.matches = dark
    reloadThemeForTest()
    const theme = useTheme()
    expect([theme.preference.value, theme.resolved.value, root()]).toEqual([preference, resolved, resolved])
    expect(document.documentElement.style.colorScheme).toBe(resolved)
  })

  it('follows storage events and the system scheme while mounted', async () => {
    localStorage.setItem('marrowquill.theme', 'system')
    reloadThemeForTest()
    const first = mounted(() => useTheme())
    const second = mounted(() => useTheme())
    expect(scheme.listeners.size).toBe(1)
    scheme.matches = true
    scheme.listeners.forEach((fn) => fn({ matches: true }))
    expect(root()).toBe('dark')
    storage('marrowquill.theme', 'light')
    expect([first.preference.value, root()]).toEqual(['light', 'light'])
    storage('other.key', 'dark')
    expect(root()).toBe('light')
    storage(null, null)
    expect([first.preference.value, root()]).toEqual(['dark', 'dark'])
    storage('marrowquill.theme', 'blue')
    expect(first.preference.value).toBe('dark')
    first.unmount()
    storage('marrowquill.theme', 'light')
    expect(root()).toBe('light')
    second.unmount()
    storage('marrowquill.theme', 'dark')
    expect(root()).toBe('light')
    expect(scheme.listeners.size).toBe(0)
  })

  it('a failed save keeps the chosen theme and says so until the next change', () => {
    reloadThemeForTest()
    const theme = useTheme()
    const real = window.localStorage
    const setItem = { mockRestore: () => Object.defineProperty(window, 'localStorage', { value: real, configurable: true }) }
    Object.defineProperty(window, 'localStorage', {
      configurable: true,
      value: {
        getItem: (k) => real.getItem(k),
        setItem: () => {
          throw new Error('quota')
        },
      },
    })
    try {
      theme.setTheme('light')
      expect([root(), theme.saveError.value]).toEqual(['light', '主题已应用，本次无法保存选择。'])
    } finally {
      setItem.mockRestore()
    }
    theme.setTheme('dark')
    expect([root(), theme.saveError.value, localStorage.getItem('marrowquill.theme')]).toEqual(['dark', '', 'dark'])
  })
})
