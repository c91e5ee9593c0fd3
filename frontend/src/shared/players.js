// Small rules about one shown player: how it is keyed on the page, whether its name and
// profile are usable, and how two copies of the same player become one.
import { hasRealName } from './format.js'

export { hasRealName }

// A profile older than this is read again by the main window.
const PROFILE_FRESH_MS = 300000
const PROFILE_QUEUES = ['RANKED_SOLO_5x5', 'RANKED_FLEX_SR']

const connectionOf = (player) => (Number.isFinite(player?.connectionId) ? player.connectionId : 0)

// Milliseconds of an RFC 3339 time; 0 when absent or unparsable, so such copies lose ties.
function timeOf(text) {
  if (typeof text !== 'string' || text === '') return 0
  const at = Date.parse(text)
  return Number.isFinite(at) ? at : 0
}

// A key that stays unique across connections: the same key under a new connection is a
// different player as far as acknowledgements and caches go.
export function scopedPlayerKey(player) {
  return `${connectionOf(player)}:${player?.key ?? ''}`
}

export function playerTabId(key) {
  return `player-tab-${encodeURIComponent(key ?? '')}`
}

export function profileComplete(player, now = Date.now()) {
  if (!hasRealName(player)) return false
  const profile = player?.profile
  if (!profile || !profile.profileIconData || !profile.level) return false
  if (profile.privacyState !== 'public' && profile.privacyState !== 'private') return false
  const queues = new Set((profile.ranks ?? []).map((rank) => rank?.queue))
  for (const queue of PROFILE_QUEUES) {
    if (!queues.has(queue)) return false
    if (profile.fields?.[`rank/${queue}`]?.state === 'retained') return false
  }
  const updated = timeOf(profile.updatedAt)
  return updated > 0 && now - updated < PROFILE_FRESH_MS
}

// Picks `a` unless `b` is strictly later; the newly arrived copy wins ties.
const later = (a, b, timeA, timeB) => (timeB > timeA ? b : a)

// Two copies of one player, `a` newly arrived. A newer connection replaces the player
// whole; within one connection each part comes from the copy that read it last, so a late
// answer about one part never rolls back another.
export function mergeParticipant(a, b) {
  if (!b) return a
  if (!a) return b
  if (a.key !== b.key || (a.puuid ?? '') !== (b.puuid ?? '')) return a
  const connA = connectionOf(a)
  const connB = connectionOf(b)
  if (connA !== connB) return connA > connB ? a : b

  const base = later(a, b, timeOf(a.historyMeta?.fetchedAt), timeOf(b.historyMeta?.fetchedAt))
  const result = { ...base }

  let profile
  if (a.profile && b.profile) profile = later(a.profile, b.profile, timeOf(a.profile.updatedAt), timeOf(b.profile.updatedAt))
  else profile = a.profile ?? b.profile
  if (profile) {
    result.profile = profile
    if (profile.privacyState !== undefined) result.privacyState = profile.privacyState
  }

  if (hasRealName(a)) result.displayName = a.displayName
  else if (hasRealName(b)) result.displayName = b.displayName

  if (a.scout && b.scout) result.scout = later(a.scout, b.scout, timeOf(a.scout.fetchedAt), timeOf(b.scout.fetchedAt))
  else if (a.scout || b.scout) result.scout = a.scout ?? b.scout

  const serviceTime = (p) => timeOf(p.historyMeta?.checkedAt) || timeOf(p.historyMeta?.fetchedAt)
  const service = later(a, b, serviceTime(a), serviceTime(b))
  if (base.historyMeta || service.historyMeta) {
    const meta = { ...(base.historyMeta ?? {}) }
    delete meta.service
    delete meta.checkedAt
    if (service.historyMeta?.service !== undefined) meta.service = service.historyMeta.service
    if (service.historyMeta?.checkedAt !== undefined) meta.checkedAt = service.historyMeta.checkedAt
    result.historyMeta = meta
  }

  if (a.championState) {
    result.championId = a.championId
    result.championState = a.championState
  }
  return result
}
