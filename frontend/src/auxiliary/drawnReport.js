// Tells the native side which overlay revision this window has drawn: the native side puts
// the window in a new placement (sidebar, rail, hold, preview, opened by hand) only once the
// page shows that mode's face, so no frame of the previous face appears there.
//
// A revision counts as drawn once the DOM has taken it and a frame has been painted after
// that. A hidden window paints no frames (the native side takes the window off the screen
// before it changes the face); there the DOM update alone is reported, and the window's first
// frame when shown is the new face. A page that says it is visible but paints no frame for
// 100 ms is taken as hidden: its visibility change may not have reached it yet.
import { nextTick, watch } from 'vue'

const NO_FRAME_MS = 100

function afterNextFrame(fn) {
  let done = false
  const once = () => {
    if (done) return
    done = true
    fn()
  }
  const hidden = typeof document !== 'undefined' && document.visibilityState === 'hidden'
  setTimeout(once, hidden ? 0 : NO_FRAME_MS)
  // The animation frame runs before the paint; the task after it runs once it is on screen.
  if (!hidden) requestAnimationFrame(() => setTimeout(once, 0))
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
