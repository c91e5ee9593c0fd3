// The overlay state of this window, and the hide, pin and toggle requests made from it.
import { ref, shallowRef } from 'vue'
import { call } from '../bridge.js'
import { errorMessage } from '../errors.js'

// Revisioned states (overlay, guide, ready-check, post-game): an equal revision replaces,
// a lower one is dropped.
export function revisionKeeps(next, held) {
  if (!next || typeof next !== 'object') return false
  if (!held) return true
  const a = Number.isFinite(next.revision) ? next.revision : 0
  const b = Number.isFinite(held.revision) ? held.revision : 0
  return a >= b
}

export function useOverlayStore() {
  const overlay = shallowRef(null)
  const overlayBusy = ref(false)
  const overlayError = ref('')

  function acceptOverlay(state) {
    if (!revisionKeeps(state, overlay.value)) return false
    overlay.value = state
    return true
  }

  // Hide and pin run one at a time so a double press never sends two opposite pin calls.
  async function guarded(method, ...args) {
    if (overlayBusy.value) return
    overlayError.value = ''
    overlayBusy.value = true
    try {
      acceptOverlay(await call(method, ...args))
    } catch (err) {
      overlayError.value = errorMessage(err)
    } finally {
      overlayBusy.value = false
    }
  }

  const hideOverlay = () => guarded('HideOverlay')
  const pinOverlay = () => guarded('SetOverlayPinned', !overlay.value?.pinned)

  // The new state comes back through the overlay event.
  async function toggleOverlay() {
    try {
      await call('ToggleOverlay')
    } catch (err) {
      overlayError.value = errorMessage(err)
    }
  }

  return { overlay, overlayBusy, overlayError, acceptOverlay, hideOverlay, pinOverlay, toggleOverlay }
}
