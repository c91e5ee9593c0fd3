// The 1.4 s pulse of loading placeholders, driven in a few steps by one timer.
//
// A CSS animation makes the web view render a frame sixty times a second for as long as a
// placeholder is on screen (in the program's software-drawn web view, each frame is painted and
// handed to the window again), even with a stepped timing function: a champ select full of
// loading cards cost the program and its web process about as much as the snapshots. Ten
// steps over the period look much the same and cost an eighth of the frames. Every placeholder
// shares the one timer, which runs only while one is mounted, the page can be seen and motion
// is not reduced.
const PERIOD_MS = 1400
const STEPS = 10
const LOWEST = 0.45

// Opacity at each step: from 1 down to LOWEST at half the period and back, eased.
export const PULSE_LEVELS = Object.freeze(
  Array.from({ length: STEPS }, (_, i) => {
    const eased = (1 - Math.cos((2 * Math.PI * i) / STEPS)) / 2
    return Math.round((1 - (1 - LOWEST) * eased) * 1000) / 1000
  }),
)

export function createPulse({ reducedMotion = defaultReducedMotion(), page = defaultPage() } = {}) {
  const elements = new Set()
  let timer = null
  let step = 0

  const still = () => Boolean(reducedMotion?.matches) || page?.visibilityState === 'hidden'

  function paint() {
    const level = PULSE_LEVELS[step]
    for (const el of elements) el.style.opacity = String(level)
  }

  function stop() {
    if (timer !== null) clearInterval(timer)
    timer = null
    step = 0
    for (const el of elements) el.style.opacity = ''
  }

  function sync() {
    if (elements.size === 0 || still()) {
      stop()
    } else if (timer === null) {
      timer = setInterval(() => {
        step = (step + 1) % STEPS
        paint()
      }, PERIOD_MS / STEPS)
    }
  }

  reducedMotion?.addEventListener?.('change', sync)
  page?.addEventListener?.('visibilitychange', sync)

  return {
    add(el) {
      elements.add(el)
      if (timer !== null) paint()
      sync()
    },
    remove(el) {
      elements.delete(el)
      el.style.opacity = ''
      sync()
    },
    running: () => timer !== null,
  }
}

// The user's reduced-motion preference, where the page can ask.
export function defaultReducedMotion() {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-reduced-motion: reduce)')
    : null
}

function defaultPage() {
  return typeof document !== 'undefined' ? document : null
}

let shared = null

// `v-pulse` on a placeholder element.
export const vPulse = {
  mounted(el) {
    shared ??= createPulse()
    shared.add(el)
  },
  unmounted(el) {
    shared?.remove(el)
  },
}
