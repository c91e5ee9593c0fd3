// History rows: roster groups, badges, Arena and remake rows, and the gold chart's geometry.
import { afterEach, describe, expect, it } from 'vitest'
import { multiKill, rosterGroups } from '../../src/main/rows.js'
import { goldChart, goldDifferences } from '../../src/main/timeline.js'
import MatchHistoryRow from '../../src/main/components/MatchHistoryRow.vue'
import { mount } from './support/mount.js'

const peer = (participantId, teamId, extra = {}) => ({ participantId, teamId, championId: participantId, displayName: `P${participantId}#1`, target: false, ...extra })
const roster = (changes = {}) =>
  Array.from({ length: 10 }, (_, i) => peer(i + 1, i < 5 ? 100 : 200, changes[i + 1] ?? {}))
const game = (extra = {}) => ({ gameId: 1, queueId: 420, mapId: 11, championId: 1, win: true, kills: 3, deaths: 2, assists: 4, duration: 1500, cs: 150, roster: roster({ 7: { target: true } }), ...extra })

describe('roster groups', () => {
  it("put the target's team first and keep roster order", () => {
    const groups = rosterGroups(game(), 5, () => null)
    expect(groups.map((g) => [g.teamId, g.opposing, g.peers.map((p) => p.participantId)])).toEqual([
      [200, false, [6, 7, 8, 9, 10]],
      [100, true, [1, 2, 3, 4, 5]],
    ])
  })

  it.each([
    ['two targets', game({ roster: roster({ 1: { target: true }, 7: { target: true } }) })],
    ['no target', game({ roster: roster() })],
    ['a target on team 300', game({ roster: roster({ 7: { target: true, teamId: 300 } }) })],
    ['an Arena game', game({ queueId: 1700, mapId: 30 })],
  ])('none for %s', (_, match) => {
    expect(rosterGroups(match, 5, () => null)).toEqual([])
  })

  it('names an unnamed peer from a cached detail of the same game, never with a masked name', () => {
    const match = game({ roster: roster({ 2: { displayName: '' }, 3: { displayName: '' }, 7: { target: true } }) })
    const players = [
      { participantId: 2, teamId: 100, displayName: 'Known#7', summary: { championId: 2 } },
      { participantId: 3, teamId: 100, displayName: '玩家 3（身份未提供）', summary: { championId: 3 } },
    ]
    const [, other] = rosterGroups(match, 5, (cid, gid) => (cid === 5 && gid === 1 ? players : null))
    expect(other.peers[1].displayName).toBe('Known#7')
    expect(other.peers[2].displayName).toBe('')
  })
})

describe('badges', () => {
  it.each([
    [{ pentaKills: 1, quadraKills: 2 }, 'penta'],
    [{ quadraKills: 1 }, 'quadra'],
    [{ tripleKills: 1 }, 'triple'],
    [{ deaths: 0, kills: 0, assists: 1 }, 'deathless'],
    [{ deaths: 0, kills: 0, assists: 0 }, ''],
    [{ pentaKills: 1, earlyEnd: true, duration: 200 }, ''],
  ])('%o → %s', (extra, badge) => {
    expect(multiKill(game(extra))).toBe(badge)
  })
})

describe('rows', () => {
  let view
  afterEach(() => view?.unmount())

  it('an Arena row shows its place and team count, without roster, participation or CS', () => {
    view = mount(MatchHistoryRow, { match: game({ queueId: 1700, mapId: 30, arena: { placement: 2, teamCount: 8 }, participation: 40 }), connectionId: 5 })
    expect(view.find('.match-outcome strong').textContent).toBe('第 2 名')
    const figures = view.find('.match-figures').textContent
    expect(figures).toContain('8 支小队')
    expect(figures).not.toContain('参团')
    expect(figures).not.toContain('补刀')
    expect(view.find('.match-roster')).toBeNull()
    expect(view.find('.match-card').classList.contains('unknown')).toBe(true)
  })

  it('a remake shows no KDA and the early end instead of figures', () => {
    view = mount(MatchHistoryRow, { match: game({ earlyEnd: true, duration: 240, win: false }), connectionId: 5 })
    expect(view.find('.match-card').classList.contains('remake')).toBe(true)
    expect(view.find('.match-outcome strong').textContent).toBe('重开')
    expect(view.find('.match-kda').textContent).not.toContain('KDA')
    expect(view.find('.match-figures').textContent.trim()).toBe('提前结束')
  })

  it('a game without a usable roster says so', () => {
    view = mount(MatchHistoryRow, { match: game({ roster: [] }), connectionId: 5 })
    expect(view.find('.match-roster').textContent).toBe('阵容未获取')
  })

  it('the main button toggles and reports its state', async () => {
    let toggles = 0
    view = mount(MatchHistoryRow, { match: game(), expanded: true, connectionId: 5, onToggle: () => toggles++ })
    const button = view.find('.match-main')
    expect(button.getAttribute('aria-pressed')).toBe('true')
    button.click()
    expect(toggles).toBe(1)
    expect(view.find('.match-summary')).not.toBeNull()
  })
})

describe('gold chart', () => {
  const detail = { partial: false, players: Array.from({ length: 10 }, (_, i) => ({ participantId: i + 1, teamId: i < 5 ? 100 : 200 })) }
  const frame = (timestamp, blue, red) => ({ timestamp, players: detail.players.map((p) => ({ participantId: p.participantId, gold: p.teamId === 100 ? blue : red })) })

  it('differences need five players a side, each with gold in that frame', () => {
    const missing = { timestamp: 120000, players: frame(120000, 1, 1).players.slice(1) }
    const points = goldDifferences({ frames: [frame(0, 500, 500), missing, frame(240000, 1000, 600)] }, detail)
    expect(points.map((p) => p.value)).toEqual([0, null, 2000])
    expect(goldDifferences({ frames: [frame(0, 1, 1)] }, { ...detail, partial: true })[0].value).toBeNull()
  })

  it('scales to the largest difference, at least 1000, and breaks lines at unknown frames', () => {
    const chart = goldChart(
      [
        { time: 0, value: 0 },
        { time: 60000, value: null },
        { time: 120000, value: 500 },
        { time: 240000, value: -2000 },
      ],
      240000,
    )
    expect(chart.scale).toBe(2000)
    expect(chart.x(120000)).toBe(375)
    expect(chart.y(2000)).toBe(23)
    expect(chart.polylines).toEqual(['45.0,80.0', '375.0,65.8 705.0,137.0'])
    expect(chart.grid.map((g) => g.label)).toEqual(['+2k', '0', '−2k'])
    expect(goldChart([{ time: 0, value: 10 }], 0).scale).toBe(1000)
    expect(goldChart([{ time: 0, value: null }], 0)).toBeNull()
  })
})
