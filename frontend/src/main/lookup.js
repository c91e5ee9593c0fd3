// The data functions the main window's views name things by. They follow the shared page
// rules; the shared game data answers them where it has a record.
import { championRecord } from '../shared/game-data.js'
import { arenaResult, isArenaMatch, isRemake } from '../shared/match.js'
import { RUNE_NAMES } from './runeTrees.js'

export const POSITION_WORDS = Object.freeze(['TOP', 'JUNGLE', 'MIDDLE', 'BOTTOM', 'UTILITY'])
// Catalog queues whose games have roles.
const ROLE_QUEUES = new Set([420, 440, 400, 430, 490])

export function findScoutMode(queueId) {
  return ROLE_QUEUES.has(queueId) ? { queueId, roles: true } : null
}

export function championLabel(id) {
  if (!id) return '英雄未知'
  const c = championRecord(id)
  return c ? `${c.name}·${c.title}` : `英雄 #${id}`
}

// The champion's short name: the part after "·", or the whole label.
export function championShort(id) {
  const label = championLabel(id)
  const at = label.lastIndexOf('·')
  return at >= 0 ? label.slice(at + 1) : label
}


export function runeName(id) {
  return RUNE_NAMES.get(id) ?? `符文 #${id}`
}

export function matchOutcome(match) {
  if (isArenaMatch(match)) return arenaResult(match)?.placement === 1 ? 'won' : 'unknown'
  if (isRemake(match)) return 'remake'
  if (typeof match?.win !== 'boolean') return 'unknown'
  return match.win ? 'won' : 'lost'
}

const BIDI = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g
const EDGES = /^[\s\u0085\u200B\uFEFF]+|[\s\u0085\u200B\uFEFF]+$/g

export function cleanRiotId(text) {
  return String(text ?? '')
    .replace(BIDI, '')
    .split('#')
    .map((part) => part.replace(EDGES, ''))
    .join('#')
}

export function fullRiotId(text) {
  const clean = cleanRiotId(text)
  return /^[^#]+#[^#]+$/.test(clean) && !/[\u0000-\u001F\u007F-\u009F]/.test(clean) ? clean : ''
}

export function riotIdTarget(name, connectionId) {
  const riotId = fullRiotId(name)
  if (!riotId || !connectionId) return null
  return { kind: 'riotId', riotId, label: riotId, connectionId }
}

export function playerHistoryTarget(participant, captured = false) {
  if (participant?.identityState !== 'known') return null
  if (!captured && !participant.stale && participant.key) {
    return { kind: 'livePlayer', key: participant.key, label: participant.displayName, connectionId: participant.connectionId }
  }
  return riotIdTarget(participant.displayName, participant.connectionId)
}
