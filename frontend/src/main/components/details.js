// Figures of a match detail shared by the scoreboard, the team comparison and the timeline.
import { isRemake } from '../../shared/match.js'

const known = (v) => typeof v === 'number' && Number.isFinite(v)

export function isComplete(detail) {
  if (!detail || detail.partial) return false
  const players = detail.players ?? []
  const ids = new Set(players.map((p) => p.participantId))
  const on = (team) => players.filter((p) => p.teamId === team).length
  return players.length === 10 && ids.size === 10 && on(100) === 5 && on(200) === 5
}

// The team's total of `pick`, only for a non-partial detail with five players on the team,
// each with a known value.
export function teamTotal(detail, teamId, pick) {
  if (!detail || detail.partial) return null
  const players = (detail.players ?? []).filter((p) => p.teamId === teamId)
  if (players.length !== 5) return null
  const values = players.map(pick)
  return values.every(known) ? values.reduce((a, b) => a + b, 0) : null
}

// The single player with the highest damage of a complete detail without remakes, else null.
export function damageLeader(detail) {
  if (!isComplete(detail)) return null
  const players = detail.players
  if (players.some((p) => !known(p.summary?.damage) || isRemake(p.summary))) return null
  const top = Math.max(...players.map((p) => p.summary.damage))
  if (!(top > 0)) return null
  const leaders = players.filter((p) => p.summary.damage === top)
  return leaders.length === 1 ? leaders[0].participantId : null
}

export const teamName = (id, t) => (id === 100 ? t.common.blue : id === 200 ? t.common.red : t.matchDetails.team(id))
