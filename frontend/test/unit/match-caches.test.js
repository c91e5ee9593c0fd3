// The page-wide detail and timeline caches: validity, bounds, joined requests and the
// reference-counted timeline call.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { CACHE_TTL_MS, createMatchCaches, detailKey } from '../../src/main/composables/matchCaches.js'
import { scriptedApi } from './support/scripted-api.js'

const player = { key: 'p1', connectionId: 3 }
const detail = (gameId, players = 10) => ({
  connectionId: 3,
  gameId,
  players: Array.from({ length: players }, (_, i) => ({ participantId: i + 1 })),
})

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('details', () => {
  it('joins a pending read, then answers from the cache for five minutes', async () => {
    const api = scriptedApi()
    const caches = createMatchCaches(api)
    const key = detailKey(player, 7)
    const a = caches.fetchDetail(key, player, 7)
    const b = caches.fetchDetail(key, player, 7)
    expect(api.of('MatchDetail').map((c) => c.args)).toEqual([['p1', 3, 7]])
    api.last('MatchDetail').resolve(detail(7))
    expect(await a).toBe(await b)
    vi.advanceTimersByTime(CACHE_TTL_MS - 1)
    await caches.fetchDetail(key, player, 7)
    expect(api.of('MatchDetail')).toHaveLength(1)
    expect(caches.rosterLookup(3, 7)).toHaveLength(10)
    expect(caches.rosterLookup(4, 7)).toBeNull()
    vi.advanceTimersByTime(1)
    expect(caches.detail(key)).toBeNull()
    caches.fetchDetail(key, player, 7)
    expect(api.of('MatchDetail')).toHaveLength(2)
  })

  it('keys by connection: the same game of another connection is read again', async () => {
    const api = scriptedApi({ MatchDetail: (k, c, g) => detail(g) })
    const caches = createMatchCaches(api)
    await caches.fetchDetail(detailKey(player, 7), player, 7)
    const other = { key: 'p1', connectionId: 4 }
    await caches.fetchDetail(detailKey(other, 7), other, 7)
    expect(api.of('MatchDetail')).toHaveLength(2)
  })

  it('keeps only details with players, at most 32, dropping the first stored', async () => {
    const api = scriptedApi({ MatchDetail: (k, c, g) => (g === 0 ? detail(0, 0) : detail(g)) })
    const caches = createMatchCaches(api)
    await caches.fetchDetail(detailKey(player, 0), player, 0)
    expect(caches.detail(detailKey(player, 0))).toBeNull()
    const before = caches.version.value
    for (let g = 1; g <= 33; g++) await caches.fetchDetail(detailKey(player, g), player, g)
    expect(caches.version.value).toBe(before + 33)
    expect(caches.detail(detailKey(player, 1))).toBeNull()
    expect(caches.detail(detailKey(player, 2))).not.toBeNull()
  })

  it('a failed read is not cached and the next read calls again', async () => {
    const api = scriptedApi()
    const caches = createMatchCaches(api)
    const key = detailKey(player, 7)
    const a = caches.fetchDetail(key, player, 7)
    api.last('MatchDetail').reject(new Error('x', { cause: { code: 'DataUnavailable' } }))
    await expect(a).rejects.toThrow()
    caches.fetchDetail(key, player, 7)
    expect(api.of('MatchDetail')).toHaveLength(2)
  })
})

describe('timelines', () => {
  it('two views share one call; it is cancelled only when the last one leaves', () => {
    const api = scriptedApi()
    const caches = createMatchCaches(api)
    const key = detailKey(player, 7)
    const a = caches.joinTimeline(key, player, 7)
    const b = caches.joinTimeline(key, player, 7)
    a.promise.catch(() => {})
    expect(api.of('MatchTimeline')).toHaveLength(1)
    a.release()
    a.release()
    expect(api.last('MatchTimeline').cancelled).toBe(false)
    b.release()
    expect(api.last('MatchTimeline').cancelled).toBe(true)
    expect(caches.timelineUsers(key)).toBe(0)
    // A later view starts a new call.
    caches.joinTimeline(key, player, 7)
    expect(api.of('MatchTimeline')).toHaveLength(2)
  })

  it('a settled timeline is cached with the detail it carries; at most 8 are kept', async () => {
    const api = scriptedApi({ MatchTimeline: (k, c, g) => ({ gameId: g, frames: [], events: [], detail: detail(g) }) })
    const caches = createMatchCaches(api)
    for (let g = 1; g <= 9; g++) {
      const flight = caches.joinTimeline(detailKey(player, g), player, g)
      await flight.promise
      flight.release()
    }
    expect(api.of('MatchTimeline').every((c) => !c.cancelled)).toBe(true)
    expect(caches.timeline(detailKey(player, 1))).toBeNull()
    expect(caches.timeline(detailKey(player, 9)).gameId).toBe(9)
    expect(caches.detail(detailKey(player, 1)).gameId).toBe(1)
  })
})
