// Automatic recovery of an unavailable history service on the fake clock: the two-per-window
// bound, the pause, the hidden page and the change of player.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, effectScope, h, nextTick, reactive } from 'vue'
import { useServiceRecovery } from '../../src/main/composables/useServiceRecovery.js'
import HistoryServiceStatus from '../../src/main/components/HistoryServiceStatus.vue'
import { nativeError, scriptedApi } from './support/scripted-api.js'

const T0 = Date.parse('2026-12-15T12:00:00Z')
const iso = (ms) => new Date(ms).toISOString()

function setup(retryInMs = 2000, extra = {}) {
  const api = scriptedApi()
  const recovered = []
  const env = reactive({
    player: { key: 'p1', connectionId: 3, historyMeta: { checkedAt: iso(T0), service: { code: 'ServiceBusy', retryAt: iso(T0 + retryInMs) } } },
    connected: true,
    busy: false,
    automatic: true,
    readonly: false,
    ...extra,
  })
  const scope = effectScope()
  const status = scope.run(() => useServiceRecovery(() => env, (p) => recovered.push(p), { api }))
  return { api, env, status, scope, recovered }
}

// The service answers again unavailable, with a new check time and retry time.
function stillDown(env, retryInMs) {
  env.player = { ...env.player, historyMeta: { checkedAt: iso(Date.now()), service: { code: 'ServiceBusy', retryAt: iso(Date.now() + retryInMs) } } }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(T0)
  Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true })
})
afterEach(() => vi.useRealTimers())

describe('automatic recovery', () => {
  it('retries at the retry time, at most twice in one window, then pauses', async () => {
    const { api, env, status, recovered } = setup(2000)
    await vi.advanceTimersByTimeAsync(1999)
    expect(api.of('RetryHistory')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(api.of('RetryHistory').map((c) => c.args)).toEqual([['p1', 3]])
    expect(status.retrying.value).toBe(true)
    api.last('RetryHistory').resolve({ key: 'p1' })
    await nextTick()
    expect(recovered).toEqual([{ key: 'p1' }])
    stillDown(env, 100)
    await nextTick()
    await vi.advanceTimersByTimeAsync(499)
    expect(api.of('RetryHistory')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(api.of('RetryHistory')).toHaveLength(2)
    api.last('RetryHistory').resolve({ key: 'p1' })
    await nextTick()
    stillDown(env, 1000)
    await nextTick()
    await vi.advanceTimersByTimeAsync(10000)
    expect(api.of('RetryHistory')).toHaveLength(2)
    expect(status.paused.value).toBe(true)
  })

  it('pauses instead of scheduling when the retry would end after the window', async () => {
    const { api, env, status } = setup(1000)
    await vi.advanceTimersByTimeAsync(1000)
    api.last('RetryHistory').resolve({ key: 'p1' })
    await nextTick()
    // 50 s into the window a retry 20 s ahead (plus 6 s for the call) passes its end.
    vi.setSystemTime(T0 + 50000)
    stillDown(env, 20000)
    await nextTick()
    expect(status.paused.value).toBe(true)
    await vi.advanceTimersByTimeAsync(30000)
    expect(api.of('RetryHistory')).toHaveLength(1)
  })

  it('a failed recovery shows its text and pauses', async () => {
    const { api, status } = setup(500)
    await vi.advanceTimersByTimeAsync(500)
    api.last('RetryHistory').reject(nativeError('NetworkUnavailable'))
    await nextTick()
    await nextTick()
    expect(status.error.value).toBe('数据服务连接失败，请检查网络后重试。')
    expect(status.paused.value).toBe(true)
  })

  it('a hidden page never retries; showing it again schedules', async () => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true })
    const { api } = setup(500)
    await vi.advanceTimersByTimeAsync(5000)
    expect(api.of('RetryHistory')).toHaveLength(0)
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true })
    document.dispatchEvent(new Event('visibilitychange'))
    await nextTick()
    await vi.advanceTimersByTimeAsync(500)
    expect(api.of('RetryHistory')).toHaveLength(1)
  })

  it('hiding the page cancels the running recovery without counting it', async () => {
    const { api, status } = setup(500)
    await vi.advanceTimersByTimeAsync(500)
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true })
    document.dispatchEvent(new Event('visibilitychange'))
    await nextTick()
    await nextTick()
    expect(api.last('RetryHistory').cancelled).toBe(true)
    expect(status.attempts.value).toBe(0)
    expect(status.error.value).toBe('')
  })

  it.each([
    ['busy', { busy: true }],
    ['read-only', { readonly: true }],
    ['not automatic', { automatic: false }],
    ['disconnected', { connected: false }],
  ])('%s: no automatic recovery', async (_, extra) => {
    const { api } = setup(500, extra)
    await vi.advanceTimersByTimeAsync(5000)
    expect(api.of('RetryHistory')).toHaveLength(0)
  })

  it('another player starts a new window', async () => {
    const { api, env, status } = setup(500)
    await vi.advanceTimersByTimeAsync(500)
    api.last('RetryHistory').resolve({})
    await nextTick()
    vi.setSystemTime(T0 + 59000)
    stillDown(env, 1000)
    await nextTick()
    expect(status.paused.value).toBe(true)
    env.player = { ...env.player, key: 'p2' }
    await nextTick()
    expect(status.paused.value).toBe(false)
    await vi.advanceTimersByTimeAsync(1000)
    expect(api.last('RetryHistory').args).toEqual(['p2', 3])
  })
})

// A clock that ticks for nothing has the page drawn again for nothing, in game too.
describe('clocks', () => {
  it('the countdown ticks only while a retry time is ahead', async () => {
    const { status, scope } = setup(2500, { automatic: false })
    expect(status.secondsToRetry.value).toBe(3)
    await vi.advanceTimersByTimeAsync(1000)
    expect(status.secondsToRetry.value).toBe(2)
    await vi.advanceTimersByTimeAsync(1500)
    expect(status.retryAhead.value).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
    scope.stop()
  })

  it("the age is read again when its text changes, and not while the page is hidden", async () => {
    const player = reactive({ key: 'p1', connectionId: 3, historyMeta: { fetchedAt: iso(T0 - 58000) } })
    const el = document.createElement('div')
    const app = createApp({ render: () => h(HistoryServiceStatus, { player, inline: true }) })
    app.mount(el)
    const text = () => el.textContent.trim()
    expect(text()).toBe('更新于 58 秒前')
    await vi.advanceTimersByTimeAsync(1000)
    expect(text()).toBe('更新于 59 秒前')
    await vi.advanceTimersByTimeAsync(1000)
    expect(text()).toBe('更新于 1 分钟前')
    // From here on one timer a minute, not one a second.
    await vi.advanceTimersByTimeAsync(59000)
    expect(text()).toBe('更新于 1 分钟前')
    await vi.advanceTimersByTimeAsync(1000)
    expect(text()).toBe('更新于 2 分钟前')
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true })
    document.dispatchEvent(new Event('visibilitychange'))
    await nextTick()
    expect(vi.getTimerCount()).toBe(0)
    app.unmount()
  })
})
