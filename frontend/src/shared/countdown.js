// The bar that runs down while the game-start preview shows, in steps on a timer.
//
// As with the placeholders' pulse, a CSS animation kept the software-drawn web view painting
// and handing over sixty frames a second for the whole six seconds, right at game start, when
// the game itself loads: that cost more than every snapshot of the phase. Five steps a second
// look the same on a bar this thin. The bar stands full while motion is reduced.
import { defaultReducedMotion } from './pulse.js'

const STEP_MS = 200

export function startCountdown(el, durationMs, { reducedMotion = defaultReducedMotion(), now = () => Date.now() } = {}) {
  let timer = null
  const started = now()

  function draw() {
    const left = Math.max(0, 1 - (now() - started) / durationMs)
    el.style.transform = `scaleX(${Math.round(left * 1000) / 1000})`
    if (left === 0) stop()
  }

  function stop() {
    if (timer !== null) clearInterval(timer)
    timer = null
  }

  function sync() {
    if (reducedMotion?.matches) {
      stop()
      el.style.transform = ''
    } else if (timer === null && now() - started < durationMs) {
      draw()
      timer = setInterval(draw, STEP_MS)
    }
  }

  reducedMotion?.addEventListener?.('change', sync)
  sync()
  return {
    stop() {
      stop()
      reducedMotion?.removeEventListener?.('change', sync)
    },
    running: () => timer !== null,
  }
}

const running = new WeakMap()

// `v-countdown="ms"` on the bar: it runs down over that many milliseconds from its mounting.
export const vCountdown = {
  mounted(el, binding) {
    running.set(el, startCountdown(el, binding.value))
  },
  unmounted(el) {
    running.get(el)?.stop()
    running.delete(el)
  },
}
