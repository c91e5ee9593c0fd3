// Tells the native side which overlay revision this window has drawn: the native side puts
// the window in a new placement (sidebar, rail, hold, preview, opened by hand) only once the
// page shows that mode's face, so no frame of the previous face appears there.
//
// A revision counts as drawn only once a frame of it has been painted: the animation frame
// runs before the paint, the task after it once the frame has gone to the native side. A page
// that paints no frame reports nothing. The native side keeps the window's view mapped (off
// the screen) while it waits, so the frame comes; had it reported a hidden page's DOM update,
// the window would come up before anything of the new face existed and show a blank box.
import { nextTick, watch } from 'vue'

// Watches `overlay` (a ref of the overlay state) and calls `report(revision)` once per newer
// revision drawn. Returns the stop function.
export function watchDrawnRevision(overlay, report) {
  let reported = 0
  return watch(
    () => overlay.value?.revision,
    async (revision) => {
      if (!Number.isSafeInteger(revision) || revision <= reported) return
      await nextTick()
      requestAnimationFrame(() => {
        // What the coming paint shows: the DOM has taken every state set before this frame.
        // A newer state may have come meanwhile; only the newest is worth reporting.
        const painted = overlay.value?.revision
        setTimeout(() => {
          if (!Number.isSafeInteger(painted) || painted <= reported) return
          reported = painted
          report(painted)
        }, 0)
      })
    },
    { immediate: true },
  )
}
