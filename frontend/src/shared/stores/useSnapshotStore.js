// The snapshot on screen in this window. Snapshots arrive from the event and from calls in
// any order; generation and update time decide which one is newer.
import { computed, shallowRef } from 'vue'
import { viewOf } from '../../view.js'
import { scopedPlayerKey } from '../players.js'
import { monotonicNow, recordRenderTiming } from '../renderTiming.js'
import { setBriefState } from './briefState.js'
import { shareEqual } from '../sharing.js'

const REFRESH_PHASES = new Set(['Lobby', 'Matchmaking', 'ReadyCheck', 'ChampSelect', 'GameStart', 'InProgress', 'Reconnect'])

const PHASE_TEXTS = {
  Lobby: '组队大厅',
  Matchmaking: '正在排队',
  ReadyCheck: '确认对局',
  ChampSelect: '选人 · 准备资料',
  GameStart: '对局载入 · 准备玩家分析',
  InProgress: '对局中 · 玩家分析',
  Reconnect: '重连中',
  WatchInProgress: '观战中',
  WaitingForStats: '等待结算',
  PreEndOfGame: '正在结算',
  EndOfGame: '对局结束',
}

const generationOf = (s) => (Number.isFinite(s?.generation) ? s.generation : 0)
const timeOf = (s) => (typeof s?.updatedAt === 'string' ? Date.parse(s.updatedAt) : NaN)

// Whether `next` may replace `shown`: an older generation, or the same generation with a
// strictly earlier update time, is dropped. Unparsable times never drop a snapshot.
export function snapshotNewer(next, shown) {
  if (!shown) return true
  const g = generationOf(next)
  const h = generationOf(shown)
  if (g < h) return false
  if (g === h) {
    const a = timeOf(next)
    const b = timeOf(shown)
    if (Number.isFinite(a) && Number.isFinite(b) && a < b) return false
  }
  return true
}

// The one-line connection status of headers and the sidebar.
export function snapshotStatus(snapshot) {
  if (!snapshot?.connected) return snapshot?.frozen ? '连接中断 · 保留资料' : '等待客户端'
  const players = snapshot.participants ?? []
  if (snapshot.stage === 'in-game' && players.some((p) => p?.historyState === 'loading')) return '对局中 · 开局补齐资料'
  return Object.hasOwn(PHASE_TEXTS, snapshot.phase) ? PHASE_TEXTS[snapshot.phase] : '客户端已连接'
}

export function useSnapshotStore(options = {}) {
  const view = options.view ?? (typeof window !== 'undefined' ? viewOf(window.location.search) : '')
  // Shallow: a snapshot is replaced whole and is never changed in place, and a deep proxy
  // over a scouting roster would cost more than the render it feeds.
  const snapshot = shallowRef(null)
  let acknowledged = new Map()

  function acknowledgeReports(s) {
    if (typeof document !== 'undefined' && document.visibilityState === 'hidden') return
    const next = new Map()
    for (const player of s.participants ?? []) {
      const id = player?.scout?.responseId
      if (!id) continue
      const key = scopedPlayerKey({ connectionId: s.connectionId, key: player.key })
      next.set(key, id)
      if (acknowledged.get(key) === id) continue
      recordRenderTiming(
        null,
        monotonicNow(),
        () => {
          const shown = snapshot.value
          return (
            shown?.connectionId === s.connectionId &&
            (shown.participants ?? []).some((p) => p?.key === player.key && p?.scout?.responseId === id)
          )
        },
        id,
      )
    }
    acknowledged = next
  }

  function acceptSnapshot(incoming) {
    if (!incoming || typeof incoming !== 'object') return false
    if (!snapshotNewer(incoming, snapshot.value)) return false
    // What did not change stays the object the views already drew.
    const next = shareEqual(incoming, snapshot.value)
    snapshot.value = next
    const acceptedAt = monotonicNow()
    if (next.stage === 'party' || next.stage === 'preparing') {
      recordRenderTiming(view === 'companion' ? 'sidebar-render' : 'room-render', acceptedAt, () => {
        const shown = snapshot.value
        return shown === next || (shown?.updatedAt !== undefined && shown.updatedAt === next.updatedAt)
      })
      acknowledgeReports(next)
    }
    setBriefState(next.analysisBrief ?? null)
    return true
  }

  const canRefresh = computed(() => Boolean(snapshot.value?.connected) && REFRESH_PHASES.has(snapshot.value.phase))
  const status = computed(() => snapshotStatus(snapshot.value))

  return { snapshot, acceptSnapshot, canRefresh, status }
}
