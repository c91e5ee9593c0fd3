// Reading one match record: arena matches, their usable result, and remakes.

// Queues of the arena modes.
const ARENA_QUEUES = new Set([1700, 1710])
const ARENA_MAP = 30

const isIntegerIn = (value, low, high) => Number.isInteger(value) && value >= low && value <= high

export function isArenaMatch(match) {
  return Boolean(match) && ARENA_QUEUES.has(match.queueId)
}

// The arena record when it can be trusted: an arena match on the arena map (or no map),
// a placement from 1 to 32 and, when given, a team count from 2 to 32 not below it.
export function arenaResult(match) {
  if (!isArenaMatch(match) || !match.arena) return null
  if (match.mapId != null && match.mapId !== ARENA_MAP) return null
  const { placement, teamCount } = match.arena
  if (!isIntegerIn(placement, 1, 32)) return null
  if (teamCount != null && !(isIntegerIn(teamCount, 2, 32) && teamCount >= placement)) return null
  return match.arena
}

// A game that ended early within five minutes; never an arena match.
export function isRemake(match) {
  if (!match || isArenaMatch(match) || match.earlyEnd !== true) return false
  return typeof match.duration === 'number' && match.duration >= 0 && match.duration <= 300
}

// "won", "lost", "remake" or "unknown"; an arena game counts as won only for first place.
export function matchOutcome(match) {
  if (isArenaMatch(match)) return arenaResult(match)?.placement === 1 ? 'won' : 'unknown'
  if (isRemake(match)) return 'remake'
  if (typeof match?.win !== 'boolean') return 'unknown'
  return match.win ? 'won' : 'lost'
}

const known = (value) => typeof value === 'number' && Number.isFinite(value)

// Arena placements over the usable results; none when no match is an arena match.
export function summarizeArena(matches) {
  const list = Array.isArray(matches) ? matches : []
  if (!list.some(isArenaMatch)) return null
  const results = list.map(arenaResult).filter(Boolean)
  const placementGames = results.length
  const firstPlaces = results.filter((r) => r.placement === 1).length
  const counted = results.filter((r) => known(r.teamCount))
  const topHalf = counted.filter((r) => r.placement <= Math.floor(r.teamCount / 2)).length
  return {
    placementGames,
    firstPlaces,
    averagePlace: placementGames ? results.reduce((sum, r) => sum + r.placement, 0) / placementGames : null,
    firstPlaceRate: placementGames ? (firstPlaces * 100) / placementGames : null,
    topHalfGames: counted.length,
    topHalf,
    topHalfRate: counted.length ? (topHalf * 100) / counted.length : null,
  }
}

// The page's summary of a list of matches, shaped like the native period statistics.
export function summarizeMatches(matches) {
  const list = Array.isArray(matches) ? matches : []
  const played = list.filter((m) => !isRemake(m))
  const outcomes = played.filter((m) => !isArenaMatch(m) && typeof m.win === 'boolean')
  const wins = outcomes.filter((m) => m.win).length
  const kdaList = played.filter((m) => known(m.kills) && known(m.deaths) && known(m.assists))
  // Totals over the games, as the native statistics count them.
  const total = (field) => kdaList.reduce((sum, m) => sum + m[field], 0)
  const kda = kdaList.length ? (total('kills') + total('assists')) / Math.max(1, total('deaths')) : null
  return {
    arena: summarizeArena(list),
    games: list.length,
    wins,
    losses: outcomes.length - wins,
    outcomeGames: outcomes.length,
    kdaGames: kdaList.length,
    winRate: outcomes.length ? (wins * 100) / outcomes.length : null,
    kda,
  }
}
