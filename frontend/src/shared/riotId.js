// Riot IDs as typed or copied, and the targets that open a player's history.
const BIDI = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g
const EDGES = /^[\s\u0085\u200B\uFEFF]+|[\s\u0085\u200B\uFEFF]+$/g
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001F\u007F-\u009F]/

export function cleanRiotId(text) {
  if (typeof text !== 'string') return ''
  return text
    .replace(BIDI, '')
    .split('#')
    .map((part) => part.replace(EDGES, ''))
    .join('#')
}

// The cleaned ID when it is one name and one tag, else empty.
export function fullRiotId(text) {
  const cleaned = cleanRiotId(text)
  const parts = cleaned.split('#')
  if (parts.length !== 2 || parts[0] === '' || parts[1] === '' || CONTROL.test(cleaned)) return ''
  return cleaned
}

export function riotIdTarget(name, connectionId) {
  const riotId = fullRiotId(name)
  if (!riotId || connectionId === undefined || connectionId === null) return null
  return { kind: 'riotId', riotId, label: riotId, connectionId }
}

// A live player opens by key while its row is current; a captured or stale one by name.
export function playerHistoryTarget(player, captured = false) {
  if (player?.identityState !== 'known') return null
  if (!captured && !player.stale && player.key) {
    return { kind: 'livePlayer', key: player.key, label: player.displayName ?? '', connectionId: player.connectionId }
  }
  return riotIdTarget(player.displayName, player.connectionId)
}
