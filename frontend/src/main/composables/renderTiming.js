// How long data takes to appear: measured after the framework has drawn the change and two
// animation frames have passed, reported only while the page is visible and the shown data is
// still the measured one. Reports are best effort: a failed report is dropped, never retried.
import { nextTick } from 'vue'
import { bridge } from '../../shared/bridge.js'

const frame = () =>
  new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve())
    else setTimeout(resolve, 16)
  })

const visible = () => typeof document === 'undefined' || document.visibilityState !== 'hidden'

function quietly(promise) {
  if (promise && typeof promise.catch === 'function') promise.catch(() => {})
}

export async function recordRenderTiming(category, startedAt, stillCurrent, responseId = 0, api = bridge()) {
  const calledAt = Date.now()
  await nextTick()
  await frame()
  await frame()
  if (!visible() || (stillCurrent && !stillCurrent())) return
  const now = Date.now()
  if (responseId) quietly(api.call('AcknowledgeResponse', responseId, now - calledAt))
  if (category) quietly(api.call('RecordUIResponse', category, Math.max(0, now - startedAt)))
}
