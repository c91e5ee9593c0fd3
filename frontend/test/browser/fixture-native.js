// The main window's native side for the browser tests, built from the JSON the engine's
// records give for a simulated player (test/fixtures, printed by the pagefixtures tool).
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '../fixtures')
const read = (name) => JSON.parse(readFileSync(join(fixtures, name), 'utf8'))
export const DOCS = {
  ids: read('ids.json'),
  first: read('history-first.json'),
  page2: read('history-page-2.json'),
  detail: read('detail.json'),
  arena: read('detail-arena.json'),
  timeline: read('timeline.json'),
}
export const CONNECTION = 5

// Runs in the page: the native side's answers built from the fixtures. The engine stamps
// the connection id on every record it returns, which the parsers leave at 0.
export function nativeSide(docs, connectionId) {
  const { ids } = docs
  const player = {
    connectionId,
    key: 'puuid-' + ids.puuid,
    puuid: ids.puuid,
    displayName: ids.riotId,
    team: '',
    identityState: 'known',
    privacyState: 'public',
    historyState: 'ready',
    history: docs.first.matches,
    historyMeta: docs.first.meta,
    cached: false,
    stale: false,
    stats: { games: 20, wins: 0, losses: 0, outcomeGames: 0, kdaGames: 0, winRate: null, kda: null },
    profile: {
      updatedAt: '2026-12-15T12:00:00Z',
      fields: { rank: { state: 'ready', fetchedAt: '2026-12-15T12:00:00Z' }, mastery: { state: 'ready', fetchedAt: '2026-12-15T12:00:00Z' } },
      privacyState: 'public',
      profileIconId: 29,
      profileIconData: '',
      level: 187,
      rankState: 'ready',
      ranks: [
        { queue: 'RANKED_SOLO_5x5', tier: 'GOLD', division: 'II', lp: 54, wins: 61, losses: 57, source: 'sgp', highestTier: 'PLATINUM', highestDivision: 'IV', previousTier: 'GOLD', previousDivision: 'I' },
        { queue: 'RANKED_FLEX_SR', tier: 'MASTER', division: 'I', lp: 112, wins: 20, losses: 14, source: 'sgp' },
      ],
      masteries: [
        { championId: 9, level: 12, points: 148200 },
        { championId: 84, level: 7, points: 52310 },
        { championId: 22, level: 5, points: 21044 },
        { championId: 31, level: 4, points: 14002 },
        { championId: 36, level: 3, points: 8100 },
      ],
      masteryFetchedAt: '2026-12-15T12:00:00Z',
    },
  }
  const stamp = (record) => ({ ...record, connectionId })
  const snapshot = { generation: 1, updatedAt: '2026-12-15T12:00:00Z', connected: true, connectionId, stage: 'idle', phase: 'None', selfKey: '', participants: [], rosterError: '', region: 'HN1' }
  return {
    player,
    replies: {
      Snapshot: { result: snapshot },
      OverlayStatus: { result: { revision: 1, mode: 'hidden', sidebarEnabled: true } },
      GuideStatus: { result: { revision: 1 } },
      AutoAcceptStatus: { result: { revision: 1 } },
      PostGameStatus: { result: { revision: 1 } },
      EnsureProfile: { result: player },
      'window.isMaximised': { result: false },
      'window.isFocused': { result: true },
      'window.minimise': {},
      'window.toggleMaximise': {},
      'window.close': {},
      'window.startDrag': {},
      RecordUIResponse: {},
      AcknowledgeResponse: {},
    },
    handlers: {
      Lookup: (riotId) => {
        if (riotId.toLowerCase() !== ids.riotId.toLowerCase()) throw { code: 'PlayerNotFound' }
        return player
      },
      HistoryPage: (key, id, offset) =>
        offset === 20 ? docs.page2 : { matches: [], meta: docs.first.meta, offset, nextOffset: offset, hasMore: false },
      MatchDetail: (key, id, gameId) => {
        if (gameId === ids.normalGameId) return stamp(docs.detail)
        if (gameId === ids.arenaGameId) return stamp(docs.arena)
        throw { code: 'DataUnavailable' }
      },
      MatchTimeline: (key, id, gameId) => {
        if (gameId === ids.normalGameId) return stamp(docs.timeline)
        throw { code: 'DataUnavailable' }
      },
    },
  }
}
