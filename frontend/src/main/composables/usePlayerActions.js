// Every user action that opens or refreshes a player: the Riot ID search, opening a player
// from a link, the automatic profile completion and the user's refresh. The native side
// admits one user query at a time, so opens run one after another, a newer open cancels the
// older lookup, and every answer is applied only while the snapshot is still connected with
// the connection the request carried.
import { computed, isRef, onScopeDispose, ref, triggerRef, watch } from 'vue'
import { bridge } from '../../shared/bridge.js'
import { errorMessage } from '../../shared/errors.js'
import { mergeParticipant, profileComplete, scopedPlayerKey } from '../../shared/players.js'
import { monotonicNow, recordRenderTiming } from '../../shared/renderTiming.js'
import { cleanRiotId, fullRiotId } from '../lookup.js'

export const LEDGER_LIMIT = 64
export const PROFILE_COOLDOWN_MS = 30000
export const INVALID_RIOT_ID = '请输入完整的 玩家名#标签'

export function usePlayerActions(snapshot, workspace, setMessage, options = {}) {
  const api = options.api ?? bridge()
  const timing = options.timing ?? recordRenderTiming
  const snap = () => snapshot.value ?? null
  const connectedTo = (id) => Boolean(snap()?.connected) && snap()?.connectionId === id

  const query = ref('')
  const searching = ref(false)
  const playerOperation = ref(null)
  const manualBusy = computed(() => searching.value || playerOperation.value?.kind === 'history')
  let mounted = true
  let pending = null
  const ledger = new Map()
  let openSequence = 0
  let openTab = ''
  let lookupCall = null
  let profileCall = null
  let profileRunning = null // connection key of the running completion
  let chain = Promise.resolve()
  let superseded = false

  function cancelLookup() {
    const call = lookupCall
    lookupCall = null
    call?.cancel?.()
  }
  function cancelProfile() {
    profileCall?.cancel?.()
  }

  function applyProfile(result) {
    if (!mounted || !result?.key || !snap()?.connected || result.connectionId !== snap().connectionId) return
    const key = scopedPlayerKey(result)
    const merge = (row) => {
      const named = { ...row, displayName: result.displayName || row.displayName }
      return mergeParticipant({ ...named, profile: result.profile, privacyState: result.privacyState }, row)
    }
    workspace.tabs.value.forEach((tab) => {
      if (scopedPlayerKey(tab) === key) workspace.replaceTab(tab.key, merge(tab))
    })
    const s = snap()
    ;(s.participants ?? []).forEach((p, i) => {
      if (scopedPlayerKey({ ...p, connectionId: p.connectionId ?? s.connectionId }) === key) s.participants[i] = merge(p)
    })
    if (isRef(snapshot)) triggerRef(snapshot)
  }

  function scheduleProfile(player) {
    pending = null
    if (!player) return
    const key = scopedPlayerKey(player)
    if (profileRunning === key) return
    if (player.identityState !== 'known' || player.stale || !snap()?.connected) return
    if (profileComplete(player)) return
    const last = ledger.get(key)
    if (last !== undefined && Date.now() - last < PROFILE_COOLDOWN_MS) return
    pending = player
    runProfile()
  }

  async function runProfile() {
    if (!mounted || !pending || manualBusy.value || profileRunning) return
    const target = pending
    pending = null
    if (!connectedTo(target.connectionId)) return
    const key = scopedPlayerKey(target)
    profileRunning = key
    superseded = false
    const operation = { key, kind: 'profile' }
    playerOperation.value = operation
    if (ledger.size >= LEDGER_LIMIT && !ledger.has(key)) ledger.delete(ledger.keys().next().value)
    ledger.set(key, Date.now())
    const call = api.call('EnsureProfile', target.key, target.connectionId)
    profileCall = call
    try {
      applyProfile(await call)
    } catch (err) {
      if (superseded) ledger.delete(key)
      else if (mounted && connectedTo(target.connectionId)) setMessage(key, errorMessage(err))
    } finally {
      profileCall = null
      if (playerOperation.value === operation) playerOperation.value = null
      profileRunning = null
      runProfile()
    }
  }

  watch(manualBusy, (busy) => {
    if (!busy) runProfile()
  })

  function openPlayerDetails(player) {
    workspace.openPlayer(player)
    scheduleProfile(workspace.active.value ?? player)
  }

  async function search() {
    if (manualBusy.value) return
    superseded = true
    cancelProfile()
    const clean = cleanRiotId(query.value)
    query.value = clean
    setMessage('historyJump', '')
    const riotId = fullRiotId(clean)
    if (!riotId) {
      setMessage('search', INVALID_RIOT_ID)
      return
    }
    searching.value = true
    setMessage('search', '')
    try {
      const player = await api.call('Lookup', riotId)
      if (mounted && player?.key) {
        workspace.openPlayer(player)
        scheduleProfile(workspace.active.value ?? player)
      }
    } catch (err) {
      if (mounted) setMessage('search', errorMessage(err))
    } finally {
      searching.value = false
    }
  }

  function canOpenHistory(target) {
    return Boolean(target) && Boolean(snap()?.connected) && target.connectionId === snap()?.connectionId
  }

  function reusableTab(target) {
    return workspace.tabs.value.find((tab) => {
      if (tab.stale || tab.connectionId !== target.connectionId) return false
      if (target.kind === 'livePlayer') return tab.key === target.key
      const name = fullRiotId(tab.displayName ?? '')
      return Boolean(name) && name.toLowerCase() === target.riotId.toLowerCase()
    })
  }

  async function openHistory(target) {
    if (!canOpenHistory(target)) return null
    const inFlight = searching.value
    const previousLookup = lookupCall
    cancelLookup()
    const mine = ++openSequence
    superseded = true
    cancelProfile()
    const reusable = reusableTab(target)
    setMessage('historyJump', '')
    setMessage('search', '')
    const live = target.kind === 'livePlayer' ? (snap()?.participants ?? []).find((p) => p.key === target.key) : null
    const shown = reusable ??
      (live && { ...live, connectionId: live.connectionId ?? target.connectionId }) ?? {
        key: `query-${target.connectionId}-${target.riotId ?? target.key}`,
        puuid: '',
        displayName: target.label,
        connectionId: target.connectionId,
        identityState: 'unavailable',
        historyState: 'loading',
        history: [],
        historyMeta: {},
      }
    const started = monotonicNow()
    openTab = shown.key
    workspace.openPlayer(shown)
    const latest = () => mine === openSequence
    timing('history-feedback', started, latest)
    const wanted = () =>
      mounted && latest() && canOpenHistory(target) && workspace.view.value === 'players' && workspace.activeKey.value === openTab

    if (reusable && !['loading', 'pending'].includes(reusable.historyState)) {
      searching.value = false
      scheduleProfile(reusable)
      timing('player-history-ready', started, () => workspace.activeKey.value === reusable.key)
      return reusable
    }

    let finish
    const previous = chain
    chain = new Promise((resolve) => (finish = resolve))
    searching.value = true
    try {
      await previous
      if (previousLookup) await Promise.resolve(previousLookup).catch(() => {})
      if (inFlight && wanted()) await api.call('WaitForQueryIdle').catch(() => {})
      if (!wanted()) return null
      const call = target.kind === 'livePlayer' ? api.call('LookupPlayer', target.key) : api.call('Lookup', target.riotId)
      lookupCall = call
      const result = await call
      if (!wanted() || result?.connectionId !== target.connectionId) return null
      lookupCall = null
      if (result.key !== openTab) workspace.closeTab(openTab)
      workspace.openPlayer(result)
      openTab = result.key
      scheduleProfile(workspace.active.value ?? result)
      timing('player-history-ready', started, () => latest() && workspace.activeKey.value === result.key)
      return result
    } catch (err) {
      if (wanted()) {
        const text = errorMessage(err)
        const tab = workspace.tabs.value.find((t) => t.key === openTab)
        if (tab) workspace.replaceTab(openTab, { ...tab, historyState: 'failed', error: text })
        setMessage('historyJump', text)
      }
      return null
    } finally {
      finish()
      if (latest()) {
        lookupCall = null
        searching.value = false
        runProfile()
      }
    }
  }

  // The lookup of an open the user has moved away from is of no use any more.
  watch(
    () => [workspace.activeKey.value, workspace.view.value, snap()?.connected],
    () => {
      if (lookupCall && (workspace.activeKey.value !== openTab || workspace.view.value !== 'players' || !snap()?.connected)) cancelLookup()
    },
    { flush: 'sync' },
  )
  // After the change has settled, so an open that is about to read waits its turn.
  watch(
    () => [workspace.activeKey.value, workspace.view.value],
    () => {
      if (workspace.view.value === 'players' && workspace.active.value) scheduleProfile(workspace.active.value)
    },
  )

  const refreshing = (player) => playerOperation.value?.kind === 'history' && playerOperation.value.key === scopedPlayerKey(player)

  async function refreshPlayer(player) {
    if (manualBusy.value) return null
    const key = scopedPlayerKey(player)
    playerOperation.value = { key, kind: 'history' }
    setMessage(key, '')
    try {
      const result = await api.call('RefreshData', player.key, player.connectionId)
      applyProfile(result)
      const tab = workspace.tabs.value.find((t) => scopedPlayerKey(t) === key)
      if (tab && result) workspace.replaceTab(tab.key, mergeParticipant(result, tab))
      if (result?.error) setMessage(key, result.error)
      return result
    } catch (err) {
      setMessage(key, errorMessage(err))
      return null
    } finally {
      playerOperation.value = null
    }
  }

  function dispose() {
    mounted = false
    openSequence++
    cancelLookup()
    cancelProfile()
    pending = null
  }
  onScopeDispose(dispose)

  return { query, searching, playerOperation, manualBusy, refreshing, openPlayerDetails, search, canOpenHistory, openHistory, refreshPlayer, dispose }
}
