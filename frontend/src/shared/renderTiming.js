// How long data takes to appear on screen: measured after the framework has rendered the
// change and the browser has painted it (two animation frames), reported to the native
// side. A report is dropped when the page is hidden or the measured data is no longer shown.
import { nextTick } from 'vue'
import { call } from './bridge.js'

const visible = () => typeof document === 'undefined' || document.visibilityState !== 'hidden'
const frame = () =>
  new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve())
    else setTimeout(resolve, 16)
  })

// The page's monotonic clock in milliseconds.
export const monotonicNow = () => performance.now()

export async function recordRenderTiming(category, start, stillCurrent = () => true, responseId = 0) {
  if (!visible()) return
  const calledAt = monotonicNow()
  await nextTick()
  await frame()
  await frame()
  if (!visible()) return
  let current = false
  try {
    current = stillCurrent()
  } catch {
    current = false
  }
  if (!current) return
  const end = monotonicNow()
  if (responseId) call('AcknowledgeResponse', responseId, Math.round(end - calledAt)).catch(() => {})
  if (category) call('RecordUIResponse', category, Math.round(end - start)).catch(() => {})
}
