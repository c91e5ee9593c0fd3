// Short-lived messages of the main window, by key: each disappears 2000 ms after it was last
// set, so a notice never lingers over data that has moved on.
import { onScopeDispose, reactive } from 'vue'

export const MESSAGE_MS = 2000

export function useMessages() {
  const texts = reactive({})
  const timers = new Map()

  function clear(key) {
    clearTimeout(timers.get(key))
    timers.delete(key)
    delete texts[key]
  }

  function set(key, text) {
    clear(key)
    if (!text) return
    texts[key] = text
    timers.set(
      key,
      setTimeout(() => {
        timers.delete(key)
        delete texts[key]
      }, MESSAGE_MS),
    )
  }

  function dispose() {
    for (const timer of timers.values()) clearTimeout(timer)
    timers.clear()
  }
  onScopeDispose(dispose)

  return { texts, set, clear, get: (key) => texts[key] ?? '', dispose }
}
