// Shared rules of the history rows and match details: number forms, CS per minute, the shown
// position, multi-kill badges and the roster groups of a game.
import { messages } from '../shared/messages.js'
import { isArenaMatch, isRemake } from '../shared/match.js'
import { championRecord } from '../shared/game-data.js'
import { findScoutMode, POSITION_WORDS } from './lookup.js'

const GROUPING = new Intl.NumberFormat('zh-CN')
const DASH = '—'
const known = (v) => typeof v === 'number' && Number.isFinite(v)

export const numberForm = (v) => (known(v) ? GROUPING.format(v) : DASH)

export function csPerMinute(match) {
  return known(match?.cs) && known(match?.duration) && match.duration > 0 ? (match.cs * 60) / match.duration : null
}

export function shownPosition(match) {
  return findScoutMode(match?.queueId)?.roles && POSITION_WORDS.includes(match?.position) ? match.position : ''
}

// The champion's title (its short name) from the game data, else its name, else "unknown".
export function championTitle(id) {
  const c = championRecord(id)
  return c?.title || c?.name || messages.common.unknown
}

export function kdaValue(match) {
  if (!known(match?.kills) || !known(match?.deaths) || !known(match?.assists)) return null
  return (match.kills + match.assists) / Math.max(1, match.deaths)
}

export function multiKill(match) {
  if (!match || isRemake(match)) return ''
  if (match.pentaKills > 0) return 'penta'
  if (match.quadraKills > 0) return 'quadra'
  if (match.tripleKills > 0) return 'triple'
  if (match.deaths === 0 && known(match.kills) && known(match.assists) && match.kills + match.assists > 0) return 'deathless'
  return ''
}

export function shortName(peer) {
  const name = typeof peer?.displayName === 'string' ? peer.displayName.split('#')[0].trim() : ''
  return name || messages.matchDetails.missingPlayerName
}

// The two teams of a game as seen from its target, each in roster order; empty when the
// roster cannot say which side the target was on. `lookup` returns the players of a cached
// detail of that connection and game, which name peers the history record left unnamed.
export function rosterGroups(match, connectionId, lookup) {
  if (!match || isArenaMatch(match)) return []
  const roster = Array.isArray(match.roster) ? match.roster : []
  const targets = roster.filter((p) => p?.target)
  if (targets.length !== 1) return []
  const team = targets[0].teamId
  if (team !== 100 && team !== 200) return []
  const players = lookup?.(connectionId, match.gameId) ?? null
  const peers = roster.map((p) => {
    if (p.displayName || !players) return p
    const same = players.find((d) => d.participantId === p.participantId && d.teamId === p.teamId && d.summary?.championId === p.championId)
    const name = same?.displayName ?? ''
    return name && !name.includes('身份未提供') ? { ...p, displayName: name } : p
  })
  return [
    { teamId: team, opposing: false, peers: peers.filter((p) => p.teamId === team) },
    { teamId: team === 100 ? 200 : 100, opposing: true, peers: peers.filter((p) => p.teamId !== team) },
  ]
}
