// The history browser's fetch loops over a scripted bridge on the fake clock: goals, budgets,
// retries, page checks, the direct-queue fallback, cancellation and the page-jump box.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, reactive } from 'vue'
import { errorMessage, errorTexts } from '../../src/shared/errors.js'
import { NOTICES, useHistoryBrowser } from '../../src/main/composables/useHistoryBrowser.js'
import { nativeError, scriptedApi } from './support/scripted-api.js'

const game = (id, queueId = 420) => ({ gameId: id, queueId, championId: 1, win: true })
const range = (from, count, queueId = 420) => Array.from({ length: count }, (_, i) => game(from + i, queueId))
const mixedPage = (offset, count = 20, extra = {}) => ({
  matches: range(1000 + offset, count),
  meta: { returned: count, parsed: count, excluded: 0 },
  offset,
  nextOffset: offset + count,
  hasMore: true,
  ...extra,
})

function setup({ first = 20, sampleSize = 20, queue = 'all', handlers = {}, cached = false, reports = [] } = {}) {
  const api = scriptedApi(handlers)
  const env = reactive({
    player: {
      key: 'p1',
      connectionId: 3,
      identityState: 'known',
      cached,
      history: range(1, first),
      historyMeta: { returned: first, parsed: first, excluded: 0, fetchedAt: '2026-12-15T12:00:00Z' },
    },
    state: { queue, expanded: [], sampleSize },
    active: true,
    busy: false,
    connected: true,
  })
  const scope = effectScope()
  const browser = scope.run(() =>
    useHistoryBrowser(() => env, null, () => {}, { api, timing: (...args) => reports.push(args) }),
  )
  return { api, env, browser, scope, rec: env.state }
}

// Lets pending promise chains run without moving the clock.
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(new Date('2026-12-15T12:00:00Z'))
})
afterEach(() => vi.useRealTimers())

describe('binding to the first page', () => {
  it('a first page under 20 games leaves nothing to fetch', async () => {
    const { api, browser, rec } = setup({ first: 15 })
    expect(rec.hasMore).toBe(false)
    await browser.fill(1, 'samples')
    expect(api.calls).toEqual([])
    expect(rec.browseNotice).toBe(NOTICES.fewFound(15))
  })

  it('a refresh with the same games and a new fetch time keeps what was read', async () => {
    const { api, env, browser, rec } = setup({ handlers: { HistoryPage: (k, c, o) => mixedPage(o) } })
    await browser.fill(2, 'page')
    expect(rec.extra).toHaveLength(20)
    expect(rec.page).toBe(2)
    env.player = { ...env.player, historyMeta: { ...env.player.historyMeta, fetchedAt: '2026-12-15T12:05:00Z' } }
    await nextTick()
    expect(rec.extra).toHaveLength(20)
    expect(rec.page).toBe(2)
    // Other games on the first page start the record over.
    env.player = { ...env.player, history: range(500, 20), historyMeta: { ...env.player.historyMeta, fetchedAt: 'x' } }
    await nextTick()
    expect(rec.extra).toEqual([])
    expect(rec.page).toBe(1)
    expect(api.of('HistoryPage')).toHaveLength(1)
  })
})

describe('fill', () => {
  it('reads mixed pages until the sample is filled', async () => {
    const { api, browser, rec } = setup({ sampleSize: 50, handlers: { HistoryPage: (k, c, o) => mixedPage(o) } })
    await browser.fill(1, 'samples')
    expect(api.of('HistoryPage').map((c) => c.args)).toEqual([
      ['p1', 3, 20],
      ['p1', 3, 40],
    ])
    expect(browser.analysisMatches.value).toHaveLength(50)
    expect(rec.pageBusy).toBe(false)
    expect(rec.browseNotice).toBe('')
  })

  it('a page fill stops after 5 requests with the pause notice and keeps the shown page', async () => {
    const { api, browser, rec } = setup({ handlers: { HistoryPage: (k, c, o) => mixedPage(o) } })
    await browser.fill(10, 'page')
    expect(api.of('HistoryPage')).toHaveLength(5)
    expect(rec.browseNotice).toBe(NOTICES.pageBudget(10))
    expect(rec.page).toBe(1)
  })

  it('requests the service reports it made count against the budget', async () => {
    const { api, browser, rec } = setup({
      handlers: { HistoryPage: (k, c, o) => mixedPage(o, 20, { requests: 3 }) },
    })
    await browser.fill(10, 'page')
    expect(api.of('HistoryPage')).toHaveLength(2)
    expect(rec.browseNotice).toBe(NOTICES.pageBudget(10))
  })

  it('a call still open when the time budget ends is cancelled and fails the fill as a timeout', async () => {
    const { api, browser, rec } = setup({ sampleSize: 50 })
    const done = browser.fill(1, 'samples')
    await settle()
    vi.advanceTimersByTime(89999)
    expect(api.last('HistoryPage').cancelled).toBe(false)
    vi.advanceTimersByTime(1)
    await done
    expect(api.last('HistoryPage').cancelled).toBe(true)
    expect(rec.pageError).toBe(errorTexts.RequestTimeout)
  })

  it('retries a failure with a retry time at least 500 ms later, twice at most', async () => {
    const { api, browser, rec } = setup()
    const done = browser.fill(2, 'page')
    const fail = async () => {
      await settle()
      api.last('HistoryPage').reject(nativeError('RateLimited', new Date(Date.now() + 200).toISOString()))
      await settle()
    }
    await fail()
    expect(rec.browseNotice).toBe(NOTICES.retrying(1))
    await vi.advanceTimersByTimeAsync(499)
    expect(api.of('HistoryPage')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(api.of('HistoryPage')).toHaveLength(2)
    await fail()
    expect(rec.browseNotice).toBe(NOTICES.retrying(2))
    await vi.advanceTimersByTimeAsync(500)
    expect(api.of('HistoryPage')).toHaveLength(3)
    await fail()
    await done
    expect(api.of('HistoryPage')).toHaveLength(3)
    expect(rec.pageError).toBe(errorTexts.RateLimited)
  })

  it.each([
    ['an error without a retry time', nativeError('RateLimited')],
    ['a code the page does not retry', nativeError('AccessDenied', '2026-12-15T12:00:01Z')],
  ])('%s ends the fill at once', async (_, error) => {
    const { api, browser, rec } = setup({ handlers: { HistoryPage: () => Promise.reject(error) } })
    await browser.fill(2, 'page')
    expect(api.of('HistoryPage')).toHaveLength(1)
    expect(rec.pageError).toBe(errorMessage(error))
  })

  it.each([
    ['a mixed page at another offset', (o) => mixedPage(o + 1), errorTexts.HistoryPageInvalid],
    ['a mixed page whose next offset does not advance', (o) => mixedPage(o, 20, { nextOffset: o }), errorTexts.HistoryPageInvalid],
    ['a mixed page with an unsafe next offset', (o) => mixedPage(o, 20, { nextOffset: 2 ** 60 }), errorTexts.HistoryPageInvalid],
    ['a mixed page of games already held', (o) => ({ ...mixedPage(o), matches: range(1, 20) }), errorTexts.HistoryRepeated],
  ])('%s ends the fill with its error and keeps the records', async (_, page, text) => {
    const { browser, rec } = setup({ handlers: { HistoryPage: (k, c, o) => page(o) } })
    await browser.fill(2, 'page')
    expect(rec.pageError).toBe(text)
    expect(rec.extra).toEqual([])
    expect(browser.allMatches.value).toHaveLength(20)
  })

  it('a direct queue page at the wrong offset switches that queue to mixed pages without an error', async () => {
    const { api, browser, rec } = setup({
      queue: '450',
      handlers: {
        HistoryPageForQueue: (k, c, req) =>
          req.mixedOnly
            ? { ...mixedPage(req.mixedOffset), matches: range(2000 + req.mixedOffset, 20, 450) }
            : { matches: range(3000, 20, 450), offset: 7, nextOffset: 27, hasMore: true, queueId: 450 },
      },
    })
    await browser.fill(1, 'samples')
    const requests = api.of('HistoryPageForQueue').map((c) => c.args[2])
    expect(requests[0]).toEqual({ queueId: 450, offset: 0, mixedOffset: 20, remainingPages: 50, mixedOnly: false })
    expect(requests[1]).toMatchObject({ mixedOnly: true, mixedOffset: 20 })
    expect(rec.queueFallbacks).toEqual(['450'])
    expect(rec.pageError).toBe('')
    expect(browser.matches.value).toHaveLength(20)
  })

  it('direct queue pages fill the queue list and mark it direct', async () => {
    let next = 0
    const { browser, rec } = setup({
      queue: '450',
      sampleSize: 30,
      handlers: {
        HistoryPageForQueue: (k, c, req) => {
          const page = { matches: range(4000 + next, 20, 450), offset: req.offset, nextOffset: req.offset + 20, hasMore: true, queueId: 450 }
          next += 20
          return page
        },
      },
    })
    await browser.fill(1, 'samples')
    expect(rec.queuePages['450']).toMatchObject({ direct: true, nextOffset: 40 })
    expect(browser.analysisMatches.value).toHaveLength(30)
    expect(browser.noticePlayer.value.historyMeta.scope).toContain('；当前模式直查 40 场')
  })

  it('losing the connection ends the fill with the browse-only notice', async () => {
    const { api, env, browser, rec } = setup({ sampleSize: 50 })
    const done = browser.fill(1, 'samples')
    await settle()
    env.connected = false
    api.last('HistoryPage').resolve(mixedPage(20))
    await done
    expect(rec.browseNotice).toBe(NOTICES.browseOnly)
    expect(api.of('HistoryPage')).toHaveLength(1)
  })

  it('a hidden view cancels the call and stops with the stop notice', async () => {
    const { api, env, browser, rec } = setup({ sampleSize: 50 })
    const done = browser.fill(1, 'samples')
    await settle()
    env.active = false
    await done
    expect(api.last('HistoryPage').cancelled).toBe(true)
    expect(rec.stopRequested).toBe(true)
    expect(rec.browseNotice).toBe(NOTICES.stopped)
    // and a hidden view starts nothing
    await browser.fill(1, 'samples')
    expect(api.of('HistoryPage')).toHaveLength(1)
  })

  it('an answer for the old connection is dropped', async () => {
    const { api, env, browser, rec } = setup({ sampleSize: 50 })
    const done = browser.fill(1, 'samples')
    await settle()
    env.player = { ...env.player, connectionId: 4 }
    await done
    expect(api.last('HistoryPage').cancelled).toBe(true)
    expect(rec.extra).toEqual([])
    expect(rec.pageError).toBe('')
  })

  it.each([
    ['the user stops', (env) => (env.state.stopRequested = true), { browseNotice: NOTICES.stopped }],
    ['the client disconnects', (env) => (env.connected = false), { pageError: errorTexts.RequestCanceled }],
  ])('a retry wait ends without another request as soon as %s', async (_, interrupt, outcome) => {
    const { api, env, browser, rec } = setup()
    let ended = false
    const done = browser.fill(2, 'page').then(() => (ended = true))
    await settle()
    api.last('HistoryPage').reject(nativeError('ServiceBusy', new Date(Date.now() + 3000).toISOString()))
    await settle()
    interrupt(env)
    await vi.advanceTimersByTimeAsync(100)
    expect(ended).toBe(true)
    await vi.advanceTimersByTimeAsync(5000)
    await done
    expect(api.of('HistoryPage')).toHaveLength(1)
    expect(rec).toMatchObject(outcome)
  })

  it('a mixed page with some games already held is kept; only a page of known games is a repeat', async () => {
    const { browser, rec } = setup({
      handlers: { HistoryPage: (k, c, o) => ({ ...mixedPage(o), hasMore: false, matches: [...range(11, 10), ...range(2000, 10)] }) },
    })
    await browser.fill(2, 'page')
    expect(rec.pageError).toBe('')
    expect(browser.allMatches.value.map((m) => m.gameId)).toEqual([...range(1, 20), ...range(2000, 10)].map((m) => m.gameId))
  })

  // The last offset within reach is 980; a page there that points at 1000 is the end of the
  // mixed history, for every filter that reads mixed pages.
  it.each([
    ['all', 'HistoryPage', (k, c, o) => mixedPage(o)],
    ['420', 'HistoryPageForQueue', (k, c, r) => mixedPage(r.mixedOffset)],
  ])('filter %s: offset 980 is still read, and its page ends the mixed history', async (queue, method, answer) => {
    const { api, browser, rec } = setup({ queue, sampleSize: 50, handlers: { [method]: answer } })
    rec.nextOffset = 980
    await browser.fill(1, 'samples')
    expect(api.of(method)).toHaveLength(1)
    expect(rec.nextOffset).toBe(1000)
    expect(rec).toMatchObject({ mixedHasMore: false, hasMore: false, sourceLimit: NOTICES.mixedLimit, pageError: '' })
  })

  it('stops at the reach limit of the mixed history with its notice', async () => {
    const { browser, rec } = setup({
      sampleSize: 50,
      handlers: { HistoryPage: (k, c, o) => ({ ...mixedPage(o), nextOffset: 1000, matches: range(5000, 5) }) },
    })
    await browser.fill(1, 'samples')
    expect(rec.hasMore).toBe(false)
    expect(rec.browseNotice).toBe(NOTICES.mixedLimit)
  })
})

describe('render reports', () => {
  it.each([
    [false, 'history-first-ready'],
    [true, 'history-cache-ready'],
  ])('cached %s: the first shown games report %s once per start, while the view shows them', async (cached, category) => {
    const reports = []
    const { browser, env } = setup({ cached, reports })
    await nextTick()
    expect(reports.map((r) => r[0])).toEqual([category])
    const stillCurrent = reports[0][2]
    expect(stillCurrent()).toBe(true)
    env.active = false
    expect(stillCurrent()).toBe(false)
    env.active = true
    await nextTick()
    expect(reports).toHaveLength(1)
    // A page chosen again reports anew.
    browser.goPage(1)
    await nextTick()
    expect(reports.map((r) => r[0])).toEqual([category, category])
  })

  it("acknowledges a page's response once it is drawn", async () => {
    const reports = []
    const { browser } = setup({ reports, handlers: { HistoryPage: (k, c, o) => mixedPage(o, 20, { responseId: 77 }) } })
    await browser.fill(2, 'page')
    expect(reports.filter((r) => r[3] === 77)).toHaveLength(1)
  })
})

describe('criteria and pages', () => {
  it('at offset 1000 of the mixed history a queue filter still has more until its direct paging ends', async () => {
    const { browser, rec } = setup({ queue: '450' })
    rec.nextOffset = 1000
    rec.mixedHasMore = false
    const done = browser.changeCriteria('page')
    expect(rec.hasMore).toBe(true)
    rec.queueFallbacks.push('450')
    browser.changeCriteria('page')
    expect(rec.hasMore).toBe(false)
    await vi.advanceTimersByTimeAsync(50)
    await done
  })

  it('changing criteria stops the running fill and starts another from page 1', async () => {
    const { api, browser, rec } = setup({ sampleSize: 50 })
    const first = browser.fill(1, 'samples')
    await settle()
    const second = browser.changeCriteria('samples')
    expect(api.last('HistoryPage').cancelled).toBe(true)
    await first
    await vi.advanceTimersByTimeAsync(25)
    expect(api.of('HistoryPage')).toHaveLength(2)
    api.last('HistoryPage').resolve(mixedPage(20))
    await settle()
    api.last('HistoryPage').resolve(mixedPage(40))
    await second
    expect(rec.extra).toHaveLength(40)
    expect(rec.browseNotice).toBe('')
  })

  it.each(['0', '51', '1.5', '1e1', 'abc'])('the jump box refuses %s with the range message', (draft) => {
    const { api, browser } = setup()
    browser.jumpDraft.value = draft
    browser.jumpPage()
    expect(browser.jumpError.value).toBe(NOTICES.jumpRange(50))
    expect(api.calls).toEqual([])
  })

  it('the jump box shows a known page without a request and clears its error on edit', async () => {
    const { api, browser, rec } = setup({ first: 20 })
    rec.hasMore = false
    browser.jumpDraft.value = '2'
    browser.jumpPage()
    expect(browser.jumpError.value).toBe(NOTICES.jumpRange(1))
    browser.jumpDraft.value = ' 1 '
    await nextTick()
    expect(browser.jumpError.value).toBe('')
    browser.jumpPage()
    expect(rec.page).toBe(1)
    expect(api.calls).toEqual([])
  })
})

