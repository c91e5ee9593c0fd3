// Tells the native side which overlay revision this window has drawn: the native side puts
// the window in a new placement (sidebar, rail, hold, preview, opened by hand) only once the
// page shows that mode's face, so no frame of the previous face appears there.
//
// A revision counts as drawn once the DOM has taken it and a frame has been painted after
// that. A hidden window paints no frames; there the DOM update alone is reported, and the
// window's first frame when shown is already the new face.
import { nextTick, watch } from 'vue'

function afterNextFrame(fn) {
  if (typeof document !== 'undefined' && document.visibilityState === 'hidden') {
    setTimeout(fn, 0)
    return
  }
  // The animation frame runs before the paint; the task after it runs once it is on screen.
  requestAnimationFrame(() => setTimeout(fn, 0))
}

// Watches `overlay` (a ref of the overlay state) and calls `report(revision)` once per newer
// revision drawn. Returns the stop function.
export function watchDrawnRevision(overlay, report) {
  let reported = 0
  return watch(
    () => overlay.value?.revision,
    async (revision) => {
      if (!Number.isSafeInteger(revision) || revision <= reported) return
      await nextTick()
      afterNextFrame(() => {
        // A newer state may have been drawn meanwhile; only the newest is worth reporting.
        const now = overlay.value?.revision
        if (!Number.isSafeInteger(now) || now <= reported) return
        reported = now
        report(now)
      })
    },
    { immediate: true },
  )
}
