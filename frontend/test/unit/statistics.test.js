// The statistics panels' figures: remakes, arena-only samples, positions, hours, champion
// order, the seven-day window, masteries and rank records.
import { describe, expect, it } from 'vitest'
import {
  masteryList,
  rankRecords,
  rankValue,
  sevenDayWindow,
  summarizeChampions,
  summarizeSample,
} from '../../src/main/composables/statistics.js'

const ranked = (extra = {}) => ({ gameId: 1, queueId: 420, mapId: 11, championId: 1, win: true, kills: 5, deaths: 2, assists: 7, duration: 1800, position: 'MIDDLE', participation: 50, playedAt: '2026-12-15T08:30:00', ...extra })
const arena = (placement, extra = {}) => ({ gameId: 9, queueId: 1700, mapId: 30, championId: 2, win: placement <= 4, kills: 3, deaths: 3, assists: 3, duration: 1000, arena: { placement, teamCount: 8 }, position: 'TOP', ...extra })

describe('summarizeSample', () => {
  it('a remake counts only in the hours', () => {
    const remake = ranked({ earlyEnd: true, duration: 240, win: false, participation: 0, playedAt: '2026-12-15T22:10:00' })
    const s = summarizeSample([ranked(), remake])
    expect(s).toMatchObject({ games: 2, outcomeGames: 1, wins: 1, kdaGames: 1, participation: 50, participationGames: 1, knownPositions: 1, timedGames: 2 })
    expect(s.hours[8]).toBe(1)
    expect(s.hours[22]).toBe(1)
    expect(s.average).toEqual({ kills: 5, deaths: 2, assists: 7 })
  })

  it.each([
    ['kills', { kills: null }],
    ['deaths', { deaths: undefined }],
    ['assists', { assists: Number.NaN }],
  ])('averages leave out a game whose %s are unknown', (_, gap) => {
    const s = summarizeSample([ranked(), ranked({ kills: 11, deaths: 8, assists: 1, ...gap })])
    expect(s.average).toEqual({ kills: 5, deaths: 2, assists: 7 })
    expect(summarizeSample([ranked(gap)]).average).toEqual({ kills: null, deaths: null, assists: null })
  })

  it('an arena-only sample gives placements and no outcomes or positions', () => {
    const s = summarizeSample([arena(1), arena(3), arena(6)])
    expect(s.arenaOnly).toBe(true)
    expect(s.outcomeGames).toBe(0)
    expect(s.knownPositions).toBe(0)
    expect(s.arena).toMatchObject({ placementGames: 3, firstPlaces: 1, averagePlace: 10 / 3, topHalfGames: 3, topHalf: 2 })
    expect(s.arena.firstPlaceRate).toBeCloseTo(33.33, 1)
  })

  it.each([
    ['ARAM with a position', { queueId: 450, mapId: 12 }, 0],
    ['Rift map in another queue', { queueId: 900, mapId: 11 }, 1],
    ['flex queue on an unknown map', { queueId: 440, mapId: null }, 1],
    ['an unknown position word', { position: 'NONE' }, 0],
  ])('positions: %s', (_, extra, count) => {
    expect(summarizeSample([ranked(extra)]).knownPositions).toBe(count)
  })
})

describe('champions and windows', () => {
  it('orders champions by games, then by id, with the CS rate of timed games', () => {
    const rows = summarizeChampions([
      ranked({ championId: 7, cs: 180, duration: 1800 }),
      ranked({ championId: 3, cs: 0, duration: 0 }),
      ranked({ championId: 7, cs: 240, duration: 1200 }),
      ranked({ championId: 5 }),
      ranked({ championId: 0 }),
    ])
    expect(rows.map((r) => r.championId)).toEqual([7, 3, 5])
    expect(rows[0].csRate).toBeCloseTo(9)
    expect(rows[1].csRate).toBeNull()
  })

  it('the seven-day window includes both ends and is empty without a fetch time', () => {
    const ref = '2026-12-15T12:00:00Z'
    const list = [
      ranked({ gameId: 1, playedAt: '2026-12-15T12:00:00Z' }),
      ranked({ gameId: 2, playedAt: '2026-12-08T12:00:00Z' }),
      ranked({ gameId: 3, playedAt: '2026-12-08T11:59:59Z' }),
      ranked({ gameId: 4, playedAt: '2026-12-15T12:00:01Z' }),
    ]
    expect(sevenDayWindow(list, ref).map((m) => m.gameId)).toEqual([1, 2])
    expect(sevenDayWindow(list, undefined)).toEqual([])
    expect(sevenDayWindow(list, 'soon')).toEqual([])
  })
})

describe('profile figures', () => {
  it('masteries fall back to the scouting report and sort by points, level, id', () => {
    const scout = { champions: [{ championId: 9, mastery: { level: 5, points: 100 } }, { championId: 4, mastery: { level: 7, points: 100 } }, { championId: 2 }] }
    expect(masteryList({ masteries: null }, scout).map((m) => m.championId)).toEqual([4, 9])
    expect(masteryList({ masteries: [{ championId: 3, level: 1, points: 5 }, { championId: 1, level: 1, points: 5 }] }, scout).map((m) => m.championId)).toEqual([1, 3])
  })

  it('rank values and the best record', () => {
    expect(rankValue('GOLD', 'I')).toBe(44)
    expect(rankValue('MASTER', '')).toBe(80)
    expect(rankValue('WOOD', 'I')).toBe(-6)
    const { entries, best } = rankRecords({ tier: 'GOLD', division: 'II', highestTier: 'PLATINUM', highestDivision: 'IV', previousHighestTier: 'PLATINUM', previousHighestDivision: 'IV', previousTier: 'UNRANKED' })
    expect(entries.map((e) => e.key)).toEqual(['seasonPeak', 'previousPeak'])
    expect(best.key).toBe('seasonPeak')
    expect(rankRecords({ tier: 'UNRANKED' }).best).toBeNull()
  })
})
