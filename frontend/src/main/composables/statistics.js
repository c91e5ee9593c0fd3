// Figures of the statistics panels, computed from data already on the page: a sample of
// `Match` records, a profile and a scouting report. Nothing here calls the native side.
import { isArenaMatch, isRemake, summarizeMatches } from '../../shared/match.js'

export const POSITIONS = Object.freeze(['TOP', 'JUNGLE', 'MIDDLE', 'BOTTOM', 'UTILITY'])
// Queues whose positions mean a lane: Summoner's Rift drafts, ranked and quick play.
const POSITION_QUEUES = new Set([400, 420, 430, 440, 490])
export const WEEK_MS = 604800000

const known = (v) => typeof v === 'number' && Number.isFinite(v)
const mean = (values) => (values.length ? values.reduce((a, b) => a + b, 0) / values.length : null)

function localHour(text) {
  if (typeof text !== 'string' || text === '') return null
  const at = Date.parse(text)
  return Number.isFinite(at) ? new Date(at).getHours() : null
}

export function summarizeSample(list) {
  const all = Array.isArray(list) ? list.filter(Boolean) : []
  const counted = all.filter((m) => !isRemake(m))
  const full = counted.filter((m) => known(m.kills) && known(m.deaths) && known(m.assists))
  const participation = counted.filter((m) => known(m.participation)).map((m) => m.participation)
  const positions = Object.fromEntries(POSITIONS.map((p) => [p, 0]))
  for (const m of counted) {
    if (!Object.hasOwn(positions, m.position)) continue
    if (m.mapId === 11 || POSITION_QUEUES.has(m.queueId)) positions[m.position]++
  }
  const hours = Array.from({ length: 24 }, () => 0)
  for (const m of all) {
    const h = localHour(m.playedAt)
    if (h !== null) hours[h]++
  }
  return {
    ...summarizeMatches(all),
    arenaOnly: all.length > 0 && all.every(isArenaMatch),
    average: {
      kills: full.length ? mean(full.map((m) => m.kills)) : null,
      deaths: full.length ? mean(full.map((m) => m.deaths)) : null,
      assists: full.length ? mean(full.map((m) => m.assists)) : null,
    },
    participation: mean(participation),
    participationGames: counted.filter((m) => m.participation != null).length,
    positions,
    knownPositions: Object.values(positions).reduce((a, b) => a + b, 0),
    hours,
    timedGames: hours.reduce((a, b) => a + b, 0),
  }
}

export function summarizeChampions(list) {
  const groups = new Map()
  for (const m of Array.isArray(list) ? list : []) {
    if (!m || !(m.championId > 0)) continue
    if (!groups.has(m.championId)) groups.set(m.championId, [])
    groups.get(m.championId).push(m)
  }
  return [...groups.entries()]
    .map(([championId, games]) => {
      const rates = games
        .filter((m) => known(m.cs) && known(m.duration) && m.duration > 0)
        .map((m) => (m.cs * 60) / m.duration)
      return { championId, ...summarizeSample(games), csRate: mean(rates) }
    })
    .sort((a, b) => b.games - a.games || a.championId - b.championId)
}

// The games of the seven days up to `reference`, both ends included.
export function sevenDayWindow(list, reference) {
  const end = typeof reference === 'string' ? Date.parse(reference) : NaN
  if (!Number.isFinite(end)) return []
  return (Array.isArray(list) ? list : []).filter((m) => {
    const at = typeof m?.playedAt === 'string' ? Date.parse(m.playedAt) : NaN
    return Number.isFinite(at) && at <= end && at >= end - WEEK_MS
  })
}

export function masteryList(profile, scout) {
  let list = Array.isArray(profile?.masteries) && profile.masteries.length ? profile.masteries : null
  if (!list) {
    list = (scout?.champions ?? []).map((c) => c?.mastery && { championId: c.championId, ...c.mastery }).filter(Boolean)
  }
  return [...list].sort(
    (a, b) => (b.points ?? 0) - (a.points ?? 0) || (b.level ?? 0) - (a.level ?? 0) || a.championId - b.championId,
  )
}

const TIERS = { NONE: 0, UNRANKED: 0, IRON: 1, BRONZE: 2, SILVER: 3, GOLD: 4, PLATINUM: 5, EMERALD: 6, DIAMOND: 7, MASTER: 8, GRANDMASTER: 9, CHALLENGER: 10 }
const DIVISIONS = { IV: 1, III: 2, II: 3, I: 4 }
export const APEX_TIERS = new Set(['MASTER', 'GRANDMASTER', 'CHALLENGER'])
export const isUnranked = (tier) => !tier || tier === 'NONE' || tier === 'UNRANKED'

export function rankValue(tier, division) {
  const t = Object.hasOwn(TIERS, tier) ? TIERS[tier] : -1
  const d = Object.hasOwn(DIVISIONS, division) ? DIVISIONS[division] : 0
  return t * 10 + d
}

// The rank panel's history entries and the best of them and the current rank.
export function rankRecords(rank) {
  if (!rank) return { entries: [], best: null }
  const entries = [
    { key: 'seasonPeak', tier: rank.highestTier, division: rank.highestDivision },
    { key: 'previousPeak', tier: rank.previousHighestTier, division: rank.previousHighestDivision },
    { key: 'previousFinal', tier: rank.previousTier, division: rank.previousDivision },
  ].filter((e) => !isUnranked(e.tier))
  const candidates = [...entries]
  if (!isUnranked(rank.tier)) candidates.push({ key: 'current', tier: rank.tier, division: rank.division })
  let best = null
  for (const c of candidates) {
    if (!best || rankValue(c.tier, c.division) > rankValue(best.tier, best.division)) best = c
  }
  return { entries, best }
}
