// The main window's workspace: which workspace is shown and the open player tabs (at most 8,
// in opening order) with their per-tab view state, which the history browser completes.
import { computed, reactive, ref, shallowRef } from 'vue'
import { mergeParticipant } from '../../shared/players.js'
import { shareEqual } from '../../shared/sharing.js'

export const MAX_TABS = 8
export const WORKSPACES = Object.freeze(['home', 'match', 'players', 'automation'])

export function useWorkspace(snapshot, onEvict) {
  const view = ref('home')
  // Shallow: the tabs hold whole players (with their histories), which are replaced, never
  // changed in place; a deep proxy over them would cost every view that reads one.
  const tabs = shallowRef([])
  const setTab = (at, participant) => (tabs.value = tabs.value.map((t, i) => (i === at ? participant : t)))
  const activeKey = ref('')
  const states = reactive(new Map())

  const snap = () => (typeof snapshot === 'function' ? snapshot() : snapshot?.value) ?? null
  const indexOf = (key) => tabs.value.findIndex((t) => t.key === key)

  function stateFor(key) {
    if (!states.has(key)) states.set(key, { queue: 'all', expanded: [], sampleSize: 20 })
    return states.get(key)
  }

  function removeAt(index) {
    const tab = tabs.value[index]
    tabs.value = tabs.value.filter((_, i) => i !== index)
    states.delete(tab.key)
    onEvict?.(tab)
    return tab
  }

  function openPlayer(participant, activate = true) {
    if (!participant?.key) return
    const at = indexOf(participant.key)
    if (at >= 0) {
      setTab(at, mergeParticipant(participant, tabs.value[at]))
    } else {
      if (tabs.value.length >= MAX_TABS) {
        const removed = removeAt(0)
        if (removed.key === activeKey.value) activeKey.value = tabs.value[0]?.key ?? ''
      }
      tabs.value = [...tabs.value, participant]
    }
    stateFor(participant.key)
    if (!activeKey.value) activeKey.value = participant.key
    if (activate) {
      activeKey.value = participant.key
      view.value = 'players'
    }
  }

  function closeTab(key) {
    const at = indexOf(key)
    if (at < 0) return
    removeAt(at)
    if (activeKey.value === key) activeKey.value = tabs.value[Math.min(at, tabs.value.length - 1)]?.key ?? ''
  }

  function acceptSnapshot(next) {
    if (!next || tabs.value.length === 0) return
    tabs.value = tabs.value.map((tab) => {
      let t = tab
      if ((!next.connected || t.connectionId !== next.connectionId) && !t.stale) t = { ...t, stale: true }
      const live = (next.participants ?? []).find((p) => p.key === t.key)
      // An unchanged tab stays the object its view already drew.
      return live ? shareEqual(mergeParticipant(live, t), tab) : t
    })
  }

  function acceptRecovery(participant) {
    const s = snap()
    if (!s?.connected || participant?.connectionId !== s.connectionId) return
    const at = tabs.value.findIndex((t) => t.key === participant.key && t.connectionId === participant.connectionId)
    if (at >= 0) setTab(at, mergeParticipant(participant, tabs.value[at]))
  }

  function replaceTab(key, participant) {
    const at = indexOf(key)
    if (at >= 0) setTab(at, participant)
  }

  const active = computed(() => tabs.value.find((t) => t.key === activeKey.value) ?? null)

  return { view, tabs, activeKey, active, openPlayer, closeTab, stateFor, acceptSnapshot, acceptRecovery, replaceTab }
}

// Player updates held back while the user reads that player's rows: at most 64, the oldest
// dropped first; a newer update of a held player merges into it.
export const MAX_DEFERRED = 64

export function createDeferredUpdates() {
  const held = new Map()
  return {
    hold(participant) {
      const key = participant.key
      if (held.has(key)) {
        held.set(key, mergeParticipant(participant, held.get(key)))
        return
      }
      if (held.size >= MAX_DEFERRED) held.delete(held.keys().next().value)
      held.set(key, participant)
    },
    // Removes and returns every update `release` says may be applied now; drops those
    // `drop` rejects.
    flush(drop, release) {
      const out = []
      for (const [key, p] of [...held]) {
        if (drop(p)) held.delete(key)
        else if (release(p)) {
          held.delete(key)
          out.push(p)
        }
      }
      return out
    },
    get size() {
      return held.size
    },
    get: (key) => held.get(key),
  }
}
