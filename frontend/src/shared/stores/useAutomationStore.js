// Ready-check and post-game automation as one component shows it: the latest state of each
// controller, a clock for the countdowns, and the skip and cancel requests.
import { computed, onMounted, onUnmounted, ref, shallowRef } from 'vue'
import { call, on } from '../bridge.js'
import { errorMessage } from '../errors.js'
import { acceptStatusText, briefStatusText, postStatusText } from '../status.js'
import { briefState } from './briefState.js'
import { revisionKeeps } from './useOverlayStore.js'

const TICK_MS = 100
const POST_COUNTDOWNS = new Set(['honor-countdown', 'return-countdown', 'queue-countdown'])
const ACCEPT_VISIBLE = new Set(['countdown', 'accepting', 'failed', 'unsupported'])
const POST_VISIBLE = new Set([
  'honor-countdown',
  'waiting-honor',
  'skipping-honor',
  'return-countdown',
  'queue-countdown',
  'waiting-result',
  'waiting-return',
  'waiting-ready',
  'waiting-postgame',
  'continuing-postgame',
  'returning',
  'queueing',
  'honor-unavailable',
  'honor-unconfirmed',
  'honor-mismatch',
  'continue-unavailable',
  'continue-unconfirmed',
  'timeout',
  'failed',
])
const POST_WARNINGS = new Set([
  'failed',
  'timeout',
  'honor-unavailable',
  'honor-unconfirmed',
  'honor-mismatch',
  'continue-unavailable',
  'continue-unconfirmed',
])
// Post-game statuses during which the user may still call the automation off.
export const POST_CANCELLABLE = new Set([
  'honor-countdown',
  'waiting-honor',
  'return-countdown',
  'queue-countdown',
  'waiting-result',
  'waiting-return',
  'waiting-ready',
  'waiting-postgame',
  'continuing-postgame',
])

export function useAutomationStore() {
  const accept = shallowRef(null)
  const post = shallowRef(null)
  const busy = ref(false)
  const error = ref('')
  const now = ref(Date.now())
  let ended = false
  let timer = null
  const unsubscribe = []

  function rearmClock() {
    if (timer !== null) clearInterval(timer)
    timer = null
    const counting = accept.value?.status === 'countdown' || POST_COUNTDOWNS.has(post.value?.status)
    if (!counting || ended) return
    now.value = Date.now()
    timer = setInterval(() => {
      now.value = Date.now()
    }, TICK_MS)
  }

  function keep(holder, state) {
    if (ended || !state || !revisionKeeps(state, holder.value)) return
    holder.value = state
    error.value = ''
    rearmClock()
  }
  const keepAccept = (state) => keep(accept, state)
  const keepPost = (state) => keep(post, state)

  async function request(method, keepResult) {
    busy.value = true
    try {
      keepResult(await call(method))
    } catch (err) {
      if (!ended) error.value = errorMessage(err)
    } finally {
      busy.value = false
    }
  }

  const skipAccept = () => request('SkipAutoAccept', keepAccept)
  const cancelPost = () => request('CancelPostGame', keepPost)

  async function refresh() {
    try {
      keepAccept(await call('AutoAcceptStatus'))
    } catch {
      // The store waits for the next event.
    }
    try {
      keepPost(await call('PostGameStatus'))
    } catch {
      // As above.
    }
  }

  onMounted(() => {
    unsubscribe.push(on('marrowquill:auto-accept', (event) => keepAccept(event.data)))
    unsubscribe.push(on('marrowquill:post-game', (event) => keepPost(event.data)))
    refresh()
  })
  onUnmounted(() => {
    ended = true
    unsubscribe.splice(0).forEach((stop) => stop())
    if (timer !== null) clearInterval(timer)
    timer = null
  })

  const acceptEnabled = computed(() => accept.value?.enabled === true)
  const postEnabled = computed(() => Boolean(post.value?.returnEnabled || post.value?.queueEnabled || post.value?.skipHonor))
  const brief = briefState
  const activeCount = computed(() => [acceptEnabled.value, postEnabled.value, brief.value?.enabled === true].filter(Boolean).length)
  const acceptVisible = computed(() => acceptEnabled.value && ACCEPT_VISIBLE.has(accept.value?.status))
  const postVisible = computed(() => postEnabled.value && POST_VISIBLE.has(post.value?.status))
  const warning = computed(
    () =>
      ['uncertain', 'unsupported'].includes(brief.value?.status) ||
      ['failed', 'unsupported'].includes(accept.value?.status) ||
      POST_WARNINGS.has(post.value?.status),
  )
  const acceptText = computed(() => acceptStatusText(accept.value, now.value))
  const postText = computed(() => postStatusText(post.value, now.value))
  const briefText = computed(() => briefStatusText(brief.value ?? { status: 'idle' }))

  return {
    accept,
    post,
    brief,
    briefText,
    error,
    busy,
    now,
    acceptEnabled,
    postEnabled,
    activeCount,
    warning,
    acceptVisible,
    postVisible,
    acceptText,
    postText,
    skipAccept,
    cancelPost,
    refresh,
  }
}
