// A view's copy of a fast-changing record that follows it only while the view can be seen:
// while `active()` holds and the page is visible (a hidden workspace or a window hidden in the
// tray draws nothing, and drawing a full snapshot it cannot show is most of a page's work). It
// catches up at once when the view comes back.
import { onScopeDispose, ref, shallowRef, watch } from 'vue'

let visibility = null

// Whether the page can be seen, shared by every follower of the page.
export function pageVisible() {
  if (!visibility) {
    const seen = () => typeof document === 'undefined' || document.visibilityState !== 'hidden'
    visibility = ref(seen())
    if (typeof document !== 'undefined') {
      document.addEventListener('visibilitychange', () => (visibility.value = seen()))
    }
  }
  return visibility
}

export function useFollowWhile(source, active = () => true) {
  const visible = pageVisible()
  const shown = shallowRef(source.value)
  const stop = watch(
    () => (active() && visible.value ? source.value : shown.value),
    (value) => (shown.value = value),
    { flush: 'sync' },
  )
  onScopeDispose(stop)
  return shown
}
