// Match details over the fake native side with the engine's documents: automatic reads, the
// shared caches, the reference-counted timeline call, partial and provided details.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { reactive } from 'vue'
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { installFakeSeam } from '../fake-seam.js'
import { matchCaches } from '../../src/main/composables/matchCaches.js'
import MatchDetails from '../../src/main/components/MatchDetails.vue'
import { flush, mount } from './support/mount.js'

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '../fixtures')
const read = (name) => JSON.parse(readFileSync(join(fixtures, name), 'utf8'))
const ids = read('ids.json')
const first = read('history-first.json')
const CONNECTION = 5
const detailDoc = { ...read('detail.json'), connectionId: CONNECTION }
const arenaDoc = { ...read('detail-arena.json'), connectionId: CONNECTION }
const timelineDoc = { ...read('timeline.json'), connectionId: CONNECTION }
const player = { key: 'p1', connectionId: CONNECTION, identityState: 'known', history: first.matches, historyMeta: first.meta }
const match = (gameId) => first.matches.find((m) => m.gameId === gameId)

// The page's bridge binds to the first seam it sees, so one seam serves every test and each
// test sets what it answers.
const defaults = {
  MatchDetail: (k, c, g) => (g === ids.arenaGameId ? arenaDoc : detailDoc),
  MatchTimeline: () => timelineDoc,
}
let answers = { ...defaults }
const seam = installFakeSeam(window, {
  handlers: {
    MatchDetail: (...args) => answers.MatchDetail(...args),
    MatchTimeline: (...args) => answers.MatchTimeline(...args),
  },
})
let mounted = []
function setup(handlers = {}, props = {}) {
  answers = { ...defaults, ...handlers }
  seam.posted.length = 0
  return view(props)
}
function view(props = {}) {
  const p = reactive({ player, gameId: ids.normalGameId, match: match(ids.normalGameId), connected: true, ...props })
  const m = mount(MatchDetails, p)
  mounted.push(m)
  return { ...m, props: p }
}
const calls = (method) => seam.calls(method)
const tab = (m, name) => m.findAll('[role="tab"]').find((b) => b.textContent.trim() === name)

beforeEach(() => {
  matchCaches().clear()
  mounted = []
})
afterEach(() => mounted.forEach((m) => m.unmount()))

describe('reads and caches', () => {
  it('reads the scoreboard once; a second view of the same game is served from the cache', async () => {
    const a = setup()
    await flush()
    expect(a.findAll('.score-table tbody tr')).toHaveLength(10)
    const b = view()
    await flush()
    expect(b.findAll('.score-table tbody tr')).toHaveLength(10)
    expect(calls('MatchDetail')).toHaveLength(1)
  })

  it('two views opened together share one request', async () => {
    setup()
    view()
    await flush()
    expect(calls('MatchDetail')).toHaveLength(1)
  })

  it('the build tab starts one timeline read; the timeline tab reuses it', async () => {
    const m = setup()
    await flush()
    tab(m, '出装与符文').click()
    await flush()
    tab(m, '时间线').click()
    await flush()
    tab(m, '出装与符文').click()
    await flush()
    expect(calls('MatchTimeline')).toHaveLength(1)
    expect(m.find('.rune-page')).not.toBeNull()
  })

  it('closing the last view of a timeline still loading cancels the call', async () => {
    const m = setup({ MatchTimeline: () => new Promise(() => {}) })
    await flush()
    tab(m, '时间线').click()
    await flush()
    const other = view()
    tab(other, '时间线').click()
    await flush()
    expect(calls('MatchTimeline')).toHaveLength(1)
    m.unmount()
    mounted = mounted.filter((x) => x !== m)
    expect(seam.posted.filter((p) => p.type === 'cancel')).toHaveLength(0)
    other.unmount()
    mounted = []
    const cancelled = seam.posted.filter((p) => p.type === 'cancel').map((p) => p.id)
    expect(cancelled).toEqual([calls('MatchTimeline')[0].id])
  })

  it('while disconnected the saved summary shows without a read button or a call', async () => {
    const m = setup({}, { connected: false })
    await flush()
    expect(m.text()).toContain('保留的阵容')
    expect(m.findAll('button').some((b) => b.textContent.includes('读取计分板'))).toBe(false)
    expect(calls('MatchDetail')).toHaveLength(0)
    expect(m.find('.roster.wide')).not.toBeNull()
  })

  it('a failed read keeps the saved data with a retry button', async () => {
    const m = setup({ MatchDetail: () => Promise.reject({ code: 'DataUnavailable' }) })
    await flush()
    expect(m.text()).toContain('暂未取得这份数据')
    const retry = m.findAll('button').find((b) => b.textContent.includes('重新读取计分板'))
    expect(retry).toBeTruthy()
    expect(m.find('.detail-personal')).not.toBeNull()
  })

  it('a provided settlement never calls and says its timeline was not kept', async () => {
    const m = setup({}, { provided: detailDoc })
    await flush()
    tab(m, '时间线').click()
    await flush()
    expect(m.text()).toContain('这是保留的赛后资料，时间线未保留。')
    expect(calls('MatchDetail')).toHaveLength(0)
    expect(calls('MatchTimeline')).toHaveLength(0)
  })
})

describe('what a detail shows', () => {
  it('nine players: partial, no totals, no damage leader, participation unknown', async () => {
    const partial = { ...detailDoc, partial: true, players: detailDoc.players.slice(0, 9) }
    const m = setup({ MatchDetail: () => partial })
    await flush()
    expect(m.text()).toContain('已取得 9 / 10 人资料')
    expect(m.find('.team-totals')).toBeNull()
    expect(m.find('.leader')).toBeNull()
    expect(m.findAll('.score-table tbody tr td:nth-child(2) small').every((s) => s.textContent.includes('参团 —'))).toBe(true)
    tab(m, '时间线').click()
    await flush()
    expect(m.text()).toContain('缺少完整双方经济数据，不生成经济曲线。')
    expect(m.find('polyline')).toBeNull()
  })

  it('a complete detail has one damage leader; a tie has none', async () => {
    const m = setup()
    await flush()
    expect(m.findAll('.leader')).toHaveLength(1)
    m.unmount()
    mounted = []
    matchCaches().clear()
    const top = Math.max(...detailDoc.players.map((p) => p.summary.damage))
    const tied = { ...detailDoc, players: detailDoc.players.map((p, i) => (i < 2 ? { ...p, summary: { ...p.summary, damage: top } } : p)) }
    const n = setup({ MatchDetail: () => tied })
    await flush()
    expect(n.findAll('.leader')).toHaveLength(0)
  })

  it('missing shards of the detail are taken from the history record', async () => {
    const m = setup()
    await flush()
    tab(m, '出装与符文').click()
    await flush()
    const shards = m.findAll('.rune-shards li').map((li) => li.textContent)
    // The detail's summary carries [0, 0, 0]; the record has [5008, 5009, 5002].
    expect(shards).toEqual(['适应之力', '属性 #5009', '护甲'])
  })

  it('an Arena game has only the overview, as a placement table', async () => {
    const m = setup({}, { gameId: ids.arenaGameId, match: match(ids.arenaGameId) })
    await flush()
    expect(m.findAll('[role="tab"]').map((b) => b.textContent.trim())).toEqual(['对局概览'])
    const places = m.findAll('.arena-board tbody .place').map((td) => td.textContent)
    expect(places[0]).toBe('第 1 名')
    expect(places).toHaveLength(16)
  })

  it('tabs move with the arrow keys, wrapping, and take the focus', async () => {
    const m = setup()
    await flush()
    const list = m.find('[role="tablist"]')
    tab(m, '对局概览').focus()
    list.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }))
    await flush()
    expect(tab(m, '出装与符文').getAttribute('aria-selected')).toBe('true')
    expect(document.activeElement).toBe(tab(m, '出装与符文'))
    list.dispatchEvent(new KeyboardEvent('keydown', { key: 'Home', bubbles: true }))
    await flush()
    expect(tab(m, '对局概览').getAttribute('aria-selected')).toBe('true')
  })
})
