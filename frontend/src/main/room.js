// What the match room derives from a snapshot: whether a match is under way, which players
// it shows, which scope it opens on, and which scouting-queue changes it sends.
import { effectiveScoutQueue } from '../shared/scoutModes.js'

const LIVE = new Set(['Lobby', 'Matchmaking', 'ReadyCheck', 'ChampSelect', 'GameStart', 'InProgress', 'Reconnect'])
const IN_GAME = new Set(['GameStart', 'InProgress', 'Reconnect'])
const PARTY = new Set(['Lobby', 'Matchmaking', 'ReadyCheck'])

export function roomFacts(snapshot) {
  const s = snapshot ?? null
  const phase = s?.phase ?? ''
  const live = Boolean(s) && LIVE.has(phase) && (Boolean(s.connected) || (s.participants?.length ?? 0) > 0)
  const inGame = IN_GAME.has(phase)
  const party = PARTY.has(phase)
  const participants = s?.participants ?? []
  const shown = inGame ? participants : participants.filter((p) => p.team === 'ally')
  let key = `${s?.connectionId ?? 0}:${s?.selfKey ?? ''}`
  if (!live) key += ':idle'
  else if (party) key += ':party'
  else key += `:${inGame ? 'game' : 'selection'}:${s?.gameId ?? 0}`
  const review = s?.review ?? null
  return {
    live,
    inGame,
    party,
    shown,
    scoutQueue: s?.scoutQueue ?? 0,
    effectiveQueue: s ? effectiveScoutQueue(s) : 0,
    roomKey: key,
    reviewKey: review ? `${review.connectionId ?? 0}:${review.gameId ?? 0}` : '',
  }
}

// The scope the room opens on: the current match while one runs or nothing was reviewed.
export function chooseScope(snapshot) {
  const facts = roomFacts(snapshot)
  return facts.live || !snapshot?.review ? 'current' : 'review'
}

// Whether a queue-switch choice goes to the engine: never twice at once, never without the
// client, never for the queue already in effect — but automatic (0) always, since it also
// drops a reference choice the engine may hold.
export function sendsQueue(queue, { inFlight, connected, current }) {
  if (inFlight || !connected) return false
  return queue === 0 || queue !== current
}

// The neighbour of `key` in `players`, going round at the ends.
export function neighbourKey(players, key, step) {
  const keys = players.map((p) => p.key)
  if (!keys.length) return ''
  const at = keys.indexOf(key)
  if (at < 0) return keys[0]
  return keys[(at + step + keys.length) % keys.length]
}

// The review's own player: by key or PUUID, else the first one captured.
export function reviewSelf(review) {
  const list = review?.participants ?? []
  const key = review?.selfKey
  return list.find((p) => key && (p.key === key || p.puuid === key)) ?? list[0] ?? null
}
