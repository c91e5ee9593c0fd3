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
