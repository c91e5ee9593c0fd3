// The user's own player for the home view: loaded once per connection and account while the
// home view is shown and the client is idle, then its profile completed; every answer is kept
// only while the snapshot is still connected with the connection the request carried.
import { computed, onScopeDispose, ref, shallowRef, watch } from 'vue'
import { bridge } from '../../shared/bridge.js'
import { errorMessage } from '../../shared/errors.js'
import { mergeParticipant, profileComplete } from '../../shared/players.js'
import { shareEqual } from '../../shared/sharing.js'

export function useOwnPlayer(snapshot, view, busy, options = {}) {
  const api = options.api ?? bridge()
  const snap = () => snapshot.value ?? null
  const result = shallowRef(null) // replaced whole, never changed in place
  const loading = ref(false)
  const error = ref('')
  let lastKey = ''
  let mounted = true
  let profileCall = null

  const selfKey = computed(() => snap()?.selfKey ?? '')
  const connectionId = computed(() => snap()?.connectionId ?? 0)
  const still = (id, key) => mounted && snap()?.connected && snap().connectionId === id && (!key || snap().selfKey === key)

  let shownPlayer = null
  // The own player as the roster last showed it. A client read that failed (busy, rate-limited,
  // gone) empties the roster but keeps the connection and the account; the home view then keeps
  // showing that player, marked as old, rather than dropping the signed-in account.
  let lastLive = null
  const player = computed(() => {
    const s = snap()
    if (!s?.selfKey) return null
    let live = (s.participants ?? []).find((p) => p.key === s.selfKey) ?? null
    if (live) lastLive = { ...live, connectionId: live.connectionId ?? s.connectionId }
    else if (!s.connected && lastLive?.key === s.selfKey && lastLive.connectionId === s.connectionId) live = lastLive
    const own = result.value?.key === s.selfKey && result.value?.connectionId === s.connectionId ? result.value : null
    const merged = own && live ? mergeParticipant(own, { ...live, connectionId: live.connectionId ?? s.connectionId }) : own ?? live
    if (!merged) return null
    // A merge is a new object every time; an unchanged player stays the one already drawn.
    shownPlayer = shareEqual(s.connected ? merged : { ...merged, stale: true }, shownPlayer)
    return shownPlayer
  })

  function store(participant) {
    result.value = result.value ? mergeParticipant(participant, result.value) : participant
  }

  function cancelProfile() {
    profileCall?.cancel?.()
    profileCall = null
  }

  async function completeProfile() {
    const p = player.value
    if (!p || profileComplete(p) || view.value !== 'home' || snap()?.stage !== 'idle' || busy.value || profileCall) return
    const id = p.connectionId ?? connectionId.value
    const call = api.call('EnsureProfile', p.key, id)
    profileCall = call
    try {
      const answer = await call
      if (still(id, answer?.key)) store(answer)
    } catch {
      // The home view keeps what it shows; the next load tries again.
    } finally {
      if (profileCall === call) profileCall = null
    }
  }

  async function load(forced = false) {
    const s = snap()
    if (!s?.connected || !s.selfKey || busy.value || loading.value) return
    if (!forced && (view.value !== 'home' || s.stage !== 'idle')) return
    const key = `${s.connectionId}:${s.selfKey}`
    if (!forced && key === lastKey) return
    lastKey = key
    const id = s.connectionId
    error.value = ''
    loading.value = true
    try {
      const answer = await api.call('CurrentPlayer', id)
      if (still(id, answer?.key) && answer.key === snap().selfKey) {
        store(answer)
        completeProfile()
      }
    } catch (err) {
      if (snap()?.connectionId === id && (forced || snap()?.stage === 'idle')) error.value = errorMessage(err)
    } finally {
      loading.value = false
    }
  }

  watch(connectionId, () => {
    result.value = null
    lastLive = null
    error.value = ''
  })
  watch(
    () => [view.value, snap()?.connected, connectionId.value, selfKey.value, snap()?.stage, busy.value, loading.value],
    () => {
      if (profileCall && (view.value !== 'home' || snap()?.stage !== 'idle' || !snap()?.connected || busy.value)) cancelProfile()
      load(false)
    },
    { immediate: true },
  )

  onScopeDispose(() => {
    mounted = false
    cancelProfile()
  })

  function accept(participant) {
    const s = snap()
    if (participant?.key === s?.selfKey && participant?.connectionId === s?.connectionId) store(participant)
  }

  return { player, loading, error, accept, retry: () => load(true), lastKey: () => lastKey }
}
