// The page-wide caches of match details and timelines, shared by every detail view, so that
// reopening a game within five minutes shows it without a call and two views of one game share
// one request. Keys are connection id, player key and game id: a detail read for one
// connection is never shown for another.
import { ref } from 'vue'
import { bridge } from '../../shared/bridge.js'

export const CACHE_TTL_MS = 300000
export const DETAIL_LIMIT = 32
export const TIMELINE_LIMIT = 8

export function detailKey(player, gameId) {
  return `${player?.connectionId ?? 0}:${player?.key ?? ''}:${gameId}`
}

// A map in insertion order that forgets entries older than the TTL when they are read and
// drops the oldest entry beyond its limit.
function boundedCache(limit) {
  const entries = new Map()
  return {
    get(key) {
      const entry = entries.get(key)
      if (!entry) return null
      if (Date.now() - entry.at >= CACHE_TTL_MS) {
        entries.delete(key)
        return null
      }
      return entry.value
    },
    set(key, value) {
      entries.delete(key)
      entries.set(key, { at: Date.now(), value })
      while (entries.size > limit) entries.delete(entries.keys().next().value)
    },
    values() {
      const now = Date.now()
      return [...entries.values()].filter((e) => now - e.at < CACHE_TTL_MS).map((e) => e.value)
    },
    get size() {
      return entries.size
    },
    clear() {
      entries.clear()
    },
  }
}

export function createMatchCaches(api = null) {
  const calls = () => api ?? bridge()
  const details = boundedCache(DETAIL_LIMIT)
  const timelines = boundedCache(TIMELINE_LIMIT)
  const pendingDetails = new Map() // key → promise
  const pendingTimelines = new Map() // key → { call, users }
  // Rises with every stored detail, so rosters built from the cache are rebuilt.
  const version = ref(0)

  function storeDetail(key, detail) {
    if (!detail || !Array.isArray(detail.players) || detail.players.length === 0) return
    details.set(key, detail)
    version.value++
  }

  function fetchDetail(key, player, gameId) {
    const cached = details.get(key)
    if (cached) return Promise.resolve(cached)
    const pending = pendingDetails.get(key)
    if (pending) return pending
    const call = calls().call('MatchDetail', player.key, player.connectionId, gameId)
    const request = call.then(
      (detail) => {
        pendingDetails.delete(key)
        storeDetail(key, detail)
        return detail
      },
      (err) => {
        pendingDetails.delete(key)
        throw err
      },
    )
    pendingDetails.set(key, request)
    return request
  }

  // Joins the timeline call of `key` or starts it. The caller must call `release` when it no
  // longer waits; the call is cancelled when its last user releases it before it settles.
  function joinTimeline(key, player, gameId) {
    let flight = pendingTimelines.get(key)
    if (!flight) {
      const call = calls().call('MatchTimeline', player.key, player.connectionId, gameId)
      flight = { call, users: 0 }
      const settled = () => {
        if (pendingTimelines.get(key) === flight) pendingTimelines.delete(key)
      }
      flight.promise = call.then(
        (timeline) => {
          settled()
          if (timeline) {
            timelines.set(key, timeline)
            if (timeline.detail) storeDetail(key, timeline.detail)
          }
          return timeline
        },
        (err) => {
          settled()
          throw err
        },
      )
      pendingTimelines.set(key, flight)
    }
    flight.users++
    let released = false
    return {
      promise: flight.promise,
      release() {
        if (released) return
        released = true
        flight.users--
        if (flight.users <= 0 && pendingTimelines.get(key) === flight) {
          pendingTimelines.delete(key)
          flight.call.cancel?.()
        }
      },
    }
  }

  // The players of a valid cached detail of that connection and game, else null.
  function rosterLookup(connectionId, gameId) {
    void version.value
    for (const detail of details.values()) {
      if (detail?.connectionId === connectionId && detail?.gameId === gameId) return detail.players
    }
    return null
  }

  return {
    version,
    detail: (key) => details.get(key),
    timeline: (key) => timelines.get(key),
    storeDetail,
    storeTimeline: (key, timeline) => timeline && timelines.set(key, timeline),
    fetchDetail,
    joinTimeline,
    rosterLookup,
    timelineUsers: (key) => pendingTimelines.get(key)?.users ?? 0,
    clear() {
      details.clear()
      timelines.clear()
      pendingDetails.clear()
      pendingTimelines.clear()
    },
  }
}

let shared = null

// The one instance of the page.
export function matchCaches() {
  if (!shared) shared = createMatchCaches()
  return shared
}
