// Drives the page's own bridge module from the native bridge tests: the tests call these
// functions and read `window.seen`.
import { createBridge, CallCanceled } from '/test-bridge/bridge.js'

// ?packs=0: a page that takes large payloads as they are (the transport bench compares).
const packs = new URLSearchParams(location.search).get('packs') === '0' ? false : undefined
const bridge = createBridge(window.marrowquill, { packs })
window.seen = { events: [], settled: [] }

function settle(label, promise) {
  return promise.then(
    (value) => {
      const outcome = { label, ok: true, value: value === undefined ? null : value }
      window.seen.settled.push(outcome)
      return outcome
    },
    (err) => {
      const outcome = {
        label,
        ok: false,
        code: err?.cause?.code ?? null,
        canceled: err instanceof CallCanceled,
      }
      window.seen.settled.push(outcome)
      return outcome
    },
  )
}

window.testBridge = {
  call: (method, ...args) => settle(method, bridge.call(method, ...args)),
  window: (op) => settle(`window.${op}`, bridge.window[op]()),
  startSlow() {
    const p = bridge.call('Slow')
    window.slow = p
    settle('Slow', p)
    return true
  },
  cancelSlow() {
    window.slow.cancel()
    return true
  },
  // A page that takes `ms` to apply each event of `name`: it records the event's data.
  subscribeSlow(name, ms) {
    window.seen.slow = []
    bridge.on(name, (event) => {
      const until = performance.now() + ms
      while (performance.now() < until) {
        // applying
      }
      window.seen.slow.push(event.data)
    })
    return true
  },
  // Counts the events of `name` in window.taken and keeps only the last one's data.
  count(name) {
    if (!window.counting) {
      window.counting = bridge.on(name, (event) => {
        window.lastData = event.data
        window.taken = (window.taken ?? 0) + 1
        bridge.call('Taken', window.taken).catch(() => {})
      })
    }
    return true
  },
  subscribe(name) {
    window.unsubscribe = bridge.on(name, (event) => window.seen.events.push(event.data))
    return true
  },
}
document.getElementById('state').textContent = 'ready'
