// Automatic recovery of a player's history while the regional history service is unavailable:
// at most two retries within the minute after the first scheduling, never while the page is
// hidden, then a pause until the user retries or another player is shown. The bound keeps a
// page that stays open from hammering a service that is already failing.
import { computed, onScopeDispose, ref, watch } from 'vue'
import { bridge } from '../../shared/bridge.js'
import { errorMessage } from '../../shared/errors.js'

export const RECOVERY_WINDOW_MS = 60000
export const MAX_RECOVERIES = 2
const MIN_WAIT_MS = 500
// A retry must leave this much of the window for the call itself.
const CALL_ALLOWANCE_MS = 6000

const timeOf = (text) => {
  const at = typeof text === 'string' ? Date.parse(text) : NaN
  return Number.isFinite(at) ? at : null
}

// `inputs` returns { player, connected, busy, automatic, readonly }; `onRecovered` receives the
// participant a recovery returned.
export function useServiceRecovery(inputs, onRecovered, options = {}) {
  const api = options.api ?? bridge()
  const read = () => inputs() ?? {}
  const now = ref(Date.now())
  const retrying = ref(false)
  const error = ref('')
  const paused = ref(false)
  const visible = ref(typeof document === 'undefined' || document.visibilityState !== 'hidden')
  const attempts = ref(0)
  let windowEnd = 0
  let generation = 0
  let timer = null
  const scheduled = ref(false)
  let running = null

  const onVisibility = () => {
    visible.value = document.visibilityState !== 'hidden'
  }
  if (typeof document !== 'undefined') document.addEventListener('visibilitychange', onVisibility)

  const service = computed(() => read().player?.historyMeta?.service ?? null)
  const retryAt = computed(() => timeOf(service.value?.retryAt))
  const connectionKey = computed(() => {
    const p = read().player
    return `${p?.connectionId ?? 0}:${p?.key ?? ''}`
  })
  const possible = computed(() => {
    const i = read()
    return (
      visible.value &&
      Boolean(service.value) &&
      retryAt.value !== null &&
      i.automatic === true &&
      i.connected === true &&
      !i.busy &&
      !i.readonly &&
      !paused.value
    )
  })

  function cancel() {
    if (timer) clearTimeout(timer)
    timer = null
    scheduled.value = false
    const call = running
    running = null
    generation++
    call?.cancel?.()
  }

  function reset() {
    attempts.value = 0
    windowEnd = 0
    paused.value = false
    error.value = ''
  }

  function schedule() {
    cancel()
    if (!service.value) {
      reset()
      return
    }
    if (!possible.value || retrying.value) return
    const at = Date.now()
    if (!windowEnd) windowEnd = at + RECOVERY_WINDOW_MS
    const wait = Math.max(MIN_WAIT_MS, (retryAt.value ?? at) - at)
    if (attempts.value >= MAX_RECOVERIES || at + wait + CALL_ALLOWANCE_MS > windowEnd) {
      paused.value = true
      return
    }
    const mine = generation
    scheduled.value = true
    timer = setTimeout(() => {
      timer = null
      scheduled.value = false
      if (mine === generation) recover(mine)
    }, wait)
  }

  async function recover(mine) {
    const key = connectionKey.value
    if (!possible.value) return
    const player = read().player
    retrying.value = true
    attempts.value++
    const call = api.call('RetryHistory', player.key, player.connectionId)
    running = call
    try {
      const result = await call
      if (mine === generation && key === connectionKey.value) {
        error.value = ''
        onRecovered?.(result)
      }
    } catch (err) {
      if (mine === generation) {
        error.value = errorMessage(err)
        paused.value = true
      }
    } finally {
      if (running === call) running = null
      if (mine !== generation && key === connectionKey.value) attempts.value--
      retrying.value = false
      schedule()
    }
  }

  watch(
    () => [connectionKey.value, read().player?.historyMeta?.checkedAt, service.value?.code, service.value?.retryAt, possible.value],
    (next, previous) => {
      if (previous && next[0] !== previous[0]) {
        cancel()
        reset()
      }
      schedule()
    },
    { immediate: true },
  )

  // The clock ticks only while the countdown to a retry time is on and the page can be seen: a
  // page that ticks for nothing is drawn again for nothing, in game too.
  let clock = null
  function armClock() {
    if (clock !== null) clearTimeout(clock)
    clock = null
    now.value = Date.now()
    if (retryAt.value === null || retryAt.value <= now.value || !visible.value) return
    clock = setTimeout(armClock, Math.min(1000, retryAt.value - now.value))
  }
  watch([retryAt, visible], armClock, { immediate: true })

  onScopeDispose(() => {
    cancel()
    if (clock !== null) clearTimeout(clock)
    if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', onVisibility)
  })

  // Seconds until the service's retry time, rounded up, never negative.
  const secondsToRetry = computed(() => (retryAt.value === null ? 0 : Math.max(0, Math.ceil((retryAt.value - now.value) / 1000))))
  const retryAhead = computed(() => retryAt.value !== null && retryAt.value > now.value)

  return { now, retrying, error, paused, visible, attempts, scheduled, service, secondsToRetry, retryAhead, possible }
}
