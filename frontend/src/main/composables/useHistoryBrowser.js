// Browsing one player's match history beyond the first page that comes with the player.
//
// The browse record (`state`) belongs to the view that shows the player; this composable
// completes it and fetches further pages into it on demand. Every fetch loop is bounded by a
// request and a time budget, retries at most twice, validates each page before it is kept, and
// ends with a notice, so a loop can never run away against the client or the regional service.
import { computed, nextTick, onScopeDispose, ref, watch } from 'vue'
import { bridge } from '../../shared/bridge.js'
import { appError, errorMessage, retryAtOf } from '../../shared/errors.js'
import { queueName } from '../../shared/format.js'
import { monotonicNow, recordRenderTiming } from '../../shared/renderTiming.js'

export const PAGE_SIZE = 20
export const SAMPLE_SIZES = Object.freeze([10, 20, 30, 40, 50])
// Offsets above this are never asked for: the service reaches the latest 1000 games.
export const REACH_OFFSET = 980
export const MAX_JUMP_PAGE = 50
export const BUDGETS = Object.freeze({
  samples: { requests: 50, ms: 90000 },
  page: { requests: 5, ms: 15000 },
})
const MAX_RETRIES = 2
const MIN_RETRY_WAIT_MS = 500
const WAIT_STEP_MS = 100
const CRITERIA_POLL_MS = 25

export const NOTICES = Object.freeze({
  browseOnly: '当前仅能浏览已获取的记录，连接恢复后可继续查找。',
  samplesBudget: '样本查找已达到本次 90 秒上限，已获取记录保留；可继续查找。',
  pageBudget: (t) => `本轮查找已暂停，已获取记录保留；可继续查找${t > 1 ? `第 ${t} 页` : '所选模式'}。`,
  stopped: '已停止查找，已获取记录保留。',
  retrying: (n) => `战绩服务暂不可用，稍后自动重试（${n}/2）；已有记录保留。`,
  directLimit: '已达到当前模式最近 1000 条记录的查询上限，按已找到的模式样本分析。',
  mixedLimit: '已达到最近 1000 条混合记录的查询上限，按已找到的模式样本分析。',
  fewFound: (n) => `当前可查询范围内仅找到 ${n} 场该模式记录，按实际样本分析。`,
  noPage: (t) => `当前可查询范围内没有第 ${t} 页，已保留当前页。`,
  jumpRange: (max) => `请输入 1–${max} 的整数页码`,
})

const ids = (list) => (list ?? []).map((m) => m?.gameId)

function uniqueByGame(list) {
  const seen = new Set()
  const out = []
  for (const m of list) {
    if (!m || seen.has(m.gameId)) continue
    seen.add(m.gameId)
    out.push(m)
  }
  return out
}

const sameQueue = (a, b) => String(a) === String(b)
const sum = (metas, field) => metas.reduce((n, m) => n + (Number.isFinite(m?.[field]) ? m[field] : 0), 0)

function stampOf(player) {
  return `${player?.connectionId ?? 0}:${player?.key ?? ''}:${player?.historyMeta?.fetchedAt ?? ''}`
}

function emptyQueueEntry() {
  return { matches: [], nextOffset: 0, hasMore: true, direct: false, meta: [] }
}

// `inputs` is a function returning { player, state, active, busy, connected }; it is read on
// every use because each of them may change while a fetch runs. `options.api` replaces the
// page's bridge and `options.timing` the render-time reporter (tests).
export function useHistoryBrowser(inputs, scrollElement, scrollToTop, options = {}) {
  const api = options.api ?? bridge()
  const timing = options.timing ?? recordRenderTiming
  const read = () => inputs() ?? {}
  const isActive = (i = read()) => i.active !== false
  let running = null // the bound call in flight
  let criteriaGeneration = 0
  let reportStart = monotonicNow()
  let reportDone = false

  const jumpDraft = ref('1')
  const jumpError = ref('')

  function cancelRunning() {
    const call = running
    running = null
    call?.cancel?.()
  }

  const record = computed(() => read().state ?? null)
  const player = computed(() => read().player ?? null)

  const allMatches = computed(() => {
    const rec = record.value
    return uniqueByGame([...(player.value?.history ?? []), ...(rec?.extra ?? [])])
  })

  const matches = computed(() => {
    const rec = record.value
    const q = rec?.queue ?? 'all'
    if (q === 'all') return allMatches.value
    const firstPage = new Map((player.value?.history ?? []).map((m) => [m.gameId, m]))
    const direct = rec?.queuePages?.[q]?.matches ?? []
    const combined = [...direct, ...allMatches.value].map((m) => firstPage.get(m?.gameId) ?? m)
    return uniqueByGame(combined.filter((m) => sameQueue(m?.queueId, q)))
  })

  const shownPage = computed(() => record.value?.page ?? 1)
  const analysisMatches = computed(() => matches.value.slice(0, record.value?.sampleSize ?? 20))
  const pageMatches = computed(() => matches.value.slice((shownPage.value - 1) * PAGE_SIZE, shownPage.value * PAGE_SIZE))
  const knownPages = computed(() => Math.max(1, Math.ceil(matches.value.length / PAGE_SIZE)))
  const canFetch = computed(() => read().connected === true && player.value?.identityState === 'known')
  const maxJumpPage = computed(() => (record.value?.hasMore && canFetch.value ? MAX_JUMP_PAGE : knownPages.value))

  const sampleLabel = computed(() => {
    const rec = record.value
    const q = rec?.queue ?? 'all'
    const name = q === 'all' ? '全部模式' : queueName(Number(q))
    return `${name} · 最近 ${analysisMatches.value.length} / ${rec?.sampleSize ?? 20} 场`
  })

  const needsSamples = computed(() => Boolean(record.value?.hasMore) && analysisMatches.value.length < (record.value?.sampleSize ?? 20))

  const noticePlayer = computed(() => {
    const p = player.value
    if (!p) return p
    const rec = record.value ?? {}
    const q = rec.queue ?? 'all'
    const entry = q === 'all' ? null : rec.queuePages?.[q]
    const metas = [p.historyMeta ?? {}, ...(rec.pageMeta ?? []), ...(entry?.meta ?? [])]
    const all = allMatches.value.length
    const repeats = Math.max(0, sum(metas, 'parsed') - all)
    let scope = `${sampleLabel.value}用于分析；列表每页 20 场，翻页不改变分析范围。已核验 ${all} 场混合模式记录`
    if (entry?.direct) scope += `；当前模式直查 ${entry.matches.length} 场`
    scope += '。'
    return {
      ...p,
      historyMeta: {
        ...(p.historyMeta ?? {}),
        returned: sum(metas, 'returned'),
        parsed: all,
        excluded: sum(metas, 'excluded') + repeats,
        scope,
      },
    }
  })

  function scrollTop() {
    nextTick(() => {
      if (scrollToTop) scrollToTop()
      else {
        const el = typeof scrollElement === 'function' ? scrollElement() : scrollElement?.value
        if (el && typeof el.scrollTo === 'function') el.scrollTo({ top: 0 })
        else if (el) el.scrollTop = 0
      }
    })
  }

  function showPage(rec, t) {
    const wasShown = rec.page === t
    rec.page = t
    if (!wasShown) scrollTop()
  }

  // Binding the record to the player's first page.
  function bind() {
    const { player: p, state: rec } = read()
    if (!rec) return
    if (rec.sampleSize == null) rec.sampleSize = 20
    if (rec.page == null) rec.page = 1
    const stamp = stampOf(p)
    if (stamp === rec.sourceStamp) return
    const head = ids(p?.history).join(',')
    const prefix = `${p?.connectionId ?? 0}:${p?.key ?? ''}:`
    if (rec.sourceStamp != null && head === rec.sourceHead && rec.sourceStamp.startsWith(prefix)) {
      // Only the fetch time changed: the pages read so far still follow this first page.
      cancelRunning()
      rec.sourceStamp = stamp
      rec.pageBusy = false
      return
    }
    const count = p?.historyMeta?.returned || p?.history?.length || 0
    Object.assign(rec, {
      sourceStamp: stamp,
      sourceHead: head,
      queuePages: {},
      queueFallbacks: [],
      extra: [],
      pageMeta: [],
      page: 1,
      nextOffset: count,
      mixedHasMore: count >= PAGE_SIZE,
      hasMore: count >= PAGE_SIZE,
      pageBusy: false,
      pageError: '',
      browseNotice: '',
      sourceLimit: '',
      browseTarget: null,
      browseKind: 'samples',
      stopRequested: false,
    })
    cancelRunning()
  }

  watch(
    () => [record.value, player.value?.key, player.value?.connectionId, player.value?.historyMeta?.fetchedAt],
    bind,
    { immediate: true, flush: 'sync' },
  )

  watch(
    () => record.value,
    (_, old) => {
      if (old) old.stopRequested = true
    },
    { flush: 'sync' },
  )

  watch(
    () => [isActive(), record.value, player.value?.key, player.value?.connectionId, record.value?.queue],
    ([active], [wasActive]) => {
      cancelRunning()
      if (wasActive && !active && record.value) record.value.stopRequested = true
    },
    { flush: 'sync' },
  )

  onScopeDispose(() => {
    cancelRunning()
    criteriaGeneration++
    if (record.value) record.value.stopRequested = true
  })

  async function fill(t, kind = 'page') {
    const start = read()
    const rec = start.state
    if (!rec || !isActive(start) || start.busy || rec.pageBusy) return
    const key = start.player?.key
    const connectionId = start.player?.connectionId
    const stamp = rec.sourceStamp
    const q = rec.queue ?? 'all'
    const goal = kind === 'samples' ? rec.sampleSize ?? 20 : t * PAGE_SIZE
    const valid = () => {
      const now = read()
      return now.state === rec && rec.sourceStamp === stamp && now.player?.key === key
    }
    const budget = BUDGETS[kind] ?? BUDGETS.page
    rec.browseTarget = t
    rec.browseKind = kind
    rec.pageError = ''
    rec.browseNotice = ''
    rec.stopRequested = false
    rec.pageBusy = true
    const startedAt = Date.now()
    const deadline = startedAt + budget.ms
    const counts = { requests: 0, retries: 0 }
    const filtered = () => matches.value.length

    if (filtered() > (t - 1) * PAGE_SIZE && rec.page !== t) showPage(rec, t)

    // Fails with RequestCanceled as soon as the fetch may no longer go on.
    const checkGoing = () => {
      const now = read()
      if (!valid() || rec.stopRequested || !isActive(now) || now.busy || now.connected !== true) {
        throw appError('RequestCanceled')
      }
    }

    async function waitRetry(ms) {
      const until = Date.now() + ms
      while (Date.now() < until) {
        checkGoing()
        await new Promise((resolve) => setTimeout(resolve, Math.min(WAIT_STEP_MS, until - Date.now())))
      }
      checkGoing()
    }

    async function requestPage(o) {
      for (;;) {
        const now = read()
        if (!valid() || rec.stopRequested || !isActive(now) || now.busy) throw appError('RequestCanceled')
        if (Date.now() >= deadline) throw appError('RequestTimeout')
        counts.requests++
        const call =
          q === 'all'
            ? api.call('HistoryPage', key, connectionId, o)
            : api.call('HistoryPageForQueue', key, connectionId, {
                queueId: Number(q),
                offset: rec.queuePages?.[q]?.nextOffset ?? 0,
                mixedOffset: o,
                remainingPages: budget.requests - counts.requests + 1,
                mixedOnly: rec.queueFallbacks.includes(q),
              })
        running = call
        let timedOut = false
        const timer = setTimeout(() => {
          timedOut = true
          call.cancel?.()
        }, Math.max(0, deadline - Date.now()))
        try {
          return await call
        } catch (err) {
          if (timedOut) throw appError('RequestTimeout')
          const at = retryAtOf(err)
          if (!at) throw err
          const wait = Math.max(MIN_RETRY_WAIT_MS, at - Date.now())
          if (counts.retries >= MAX_RETRIES || counts.requests >= budget.requests || Date.now() + wait > deadline) throw err
          counts.retries++
          rec.browseNotice = NOTICES.retrying(counts.retries)
          await waitRetry(wait)
        } finally {
          clearTimeout(timer)
          if (running === call) running = null
        }
      }
    }

    const fallBack = () => {
      if (!rec.queueFallbacks.includes(q)) rec.queueFallbacks.push(q)
    }

    try {
      while (valid() && !rec.stopRequested && filtered() < goal && rec.hasMore) {
        const now = read()
        if (!isActive(now)) {
          rec.stopRequested = true
          break
        }
        if (now.connected !== true || now.player?.identityState !== 'known') {
          rec.browseNotice = NOTICES.browseOnly
          break
        }
        if (counts.requests >= budget.requests || Date.now() - startedAt >= budget.ms) {
          rec.browseNotice = kind === 'samples' ? NOTICES.samplesBudget : NOTICES.pageBudget(t)
          break
        }
        const o = rec.nextOffset ?? 0
        if (o > REACH_OFFSET && (q === 'all' || rec.queueFallbacks.includes(q))) {
          rec.hasMore = false
          break
        }
        const page = await requestPage(o)
        if (!valid() || (rec.queue ?? 'all') !== q) return
        if (rec.browseNotice === NOTICES.retrying(counts.retries)) rec.browseNotice = ''
        if (Number.isFinite(page?.requests) && page.requests > 1) counts.requests += page.requests - 1

        const list = Array.isArray(page?.matches) ? page.matches : []
        const direct = Boolean(page?.queueId)
        const entry = direct ? (rec.queuePages[q] ??= emptyQueueEntry()) : null
        const expected = direct ? entry.nextOffset ?? 0 : o
        const bad =
          (direct && (!sameQueue(page.queueId, q) || list.some((m) => !sameQueue(m?.queueId, q)))) ||
          page?.offset !== expected ||
          !Number.isSafeInteger(page?.nextOffset) ||
          page.nextOffset < expected ||
          (page.hasMore && page.nextOffset <= expected)
        if (bad) {
          if (direct) {
            fallBack()
            continue
          }
          throw appError('HistoryPageInvalid')
        }
        if (direct) {
          const known = new Set(ids(entry.matches))
          if (list.some((m) => known.has(m?.gameId))) {
            fallBack()
            continue
          }
        } else if (list.length > 0) {
          const known = new Set(ids(allMatches.value))
          if (list.every((m) => known.has(m?.gameId))) throw appError('HistoryRepeated')
        }
        if (direct) {
          entry.matches.push(...list)
          if (page.meta) entry.meta.push(page.meta)
          entry.nextOffset = page.nextOffset
          entry.hasMore = Boolean(page.hasMore) && page.nextOffset <= REACH_OFFSET
          entry.direct = true
          rec.hasMore = entry.hasMore
        } else {
          rec.extra.push(...list)
          if (page.meta) rec.pageMeta.push(page.meta)
          rec.nextOffset = page.nextOffset
          rec.mixedHasMore = Boolean(page.hasMore) && page.nextOffset <= REACH_OFFSET
          if (rec.queuePages[q]) rec.queuePages[q].direct = false
          rec.hasMore = rec.mixedHasMore
        }
        rec.sourceLimit = page.limitReason || ''
        if (filtered() > (t - 1) * PAGE_SIZE && rec.page !== t) showPage(rec, t)
        if (page.responseId) {
          timing(null, monotonicNow(), () => valid() && isActive() && (rec.queue ?? 'all') === q, page.responseId)
        }
        if (page.hasMore && page.nextOffset > REACH_OFFSET && !rec.sourceLimit) {
          rec.sourceLimit = direct ? NOTICES.directLimit : NOTICES.mixedLimit
        }
      }
      if (valid()) {
        const n = filtered()
        if (t === 1 || n > (t - 1) * PAGE_SIZE) showPage(rec, t)
        if (rec.sourceLimit) rec.browseNotice = rec.sourceLimit
        else if (rec.stopRequested) rec.browseNotice = NOTICES.stopped
        else if (!rec.hasMore) {
          if (n < (rec.sampleSize ?? 20)) rec.browseNotice = NOTICES.fewFound(n)
          else if (n <= (t - 1) * PAGE_SIZE) rec.browseNotice = NOTICES.noPage(t)
        }
      }
    } catch (err) {
      if (valid() && isActive() && (rec.queue ?? 'all') === q) {
        if (rec.stopRequested) rec.browseNotice = NOTICES.stopped
        else rec.pageError = errorMessage(err)
      }
    } finally {
      if (rec.sourceStamp === stamp) {
        if (rec.stopRequested && !rec.browseNotice) rec.browseNotice = NOTICES.stopped
        rec.pageBusy = false
      }
    }
  }

  function restartReport() {
    reportStart = monotonicNow()
    reportDone = false
    // A page that already has games is shown as soon as it is drawn.
    nextTick(checkReport)
  }

  async function changeCriteria(kind = 'page') {
    restartReport()
    const generation = ++criteriaGeneration
    cancelRunning()
    const rec = record.value
    if (!rec) return
    rec.stopRequested = true
    const q = rec.queue ?? 'all'
    const entry = q === 'all' ? null : rec.queuePages?.[q]
    if (entry?.direct) rec.hasMore = entry.hasMore
    else rec.hasMore = Boolean(rec.mixedHasMore) || (rec.nextOffset === 1000 && q !== 'all' && !rec.queueFallbacks.includes(q))
    rec.page = 1
    rec.browseTarget = 1
    scrollTop()
    while (rec.pageBusy) {
      await new Promise((resolve) => setTimeout(resolve, CRITERIA_POLL_MS))
      if (generation !== criteriaGeneration || !isActive()) return
    }
    if (generation !== criteriaGeneration || record.value !== rec) return
    rec.stopRequested = false
    await fill(1, kind)
  }

  function goPage(t) {
    restartReport()
    const i = read()
    const rec = i.state
    if (!rec || i.busy) return
    if (!Number.isInteger(t) || t < 1 || t > maxJumpPage.value) return
    jumpError.value = ''
    if (t <= knownPages.value) {
      rec.page = t
      rec.browseTarget = t
      scrollTop()
      return
    }
    if (rec.hasMore && canFetch.value) return fill(t, 'page')
  }

  function jumpPage() {
    if (read().busy) return
    const text = String(jumpDraft.value ?? '').trim()
    const page = /^[0-9]+$/.test(text) ? Number(text) : NaN
    if (!Number.isInteger(page) || page < 1 || page > maxJumpPage.value) {
      jumpError.value = NOTICES.jumpRange(maxJumpPage.value)
      return
    }
    return goPage(page)
  }

  watch(
    () => [record.value, record.value?.page, record.value?.queue, record.value?.sourceStamp],
    () => {
      jumpDraft.value = String(record.value?.page ?? 1)
      jumpError.value = ''
    },
    { immediate: true, flush: 'sync' },
  )
  watch(jumpDraft, () => {
    jumpError.value = ''
  })

  // The first games of a shown page after a start, once per start.
  function checkReport() {
    if (reportDone || pageMatches.value.length === 0) return
    reportDone = true
    const rec = record.value
    const stamp = rec?.sourceStamp
    const page = rec?.page
    const category = player.value?.cached ? 'history-cache-ready' : 'history-first-ready'
    timing(category, reportStart, () => isActive() && rec?.sourceStamp === stamp && rec?.page === page)
  }
  watch(() => pageMatches.value.length > 0, checkReport, { immediate: true })
  watch(
    () => player.value?.responseId,
    (id) => {
      if (id && pageMatches.value.length > 0) timing(null, monotonicNow(), () => player.value?.responseId === id, id)
    },
  )

  return {
    allMatches,
    matches,
    analysisMatches,
    pageMatches,
    knownPages,
    canFetch,
    maxJumpPage,
    sampleLabel,
    needsSamples,
    noticePlayer,
    jumpDraft,
    jumpError,
    jumpPage,
    changeCriteria,
    goPage,
    fill,
  }
}
