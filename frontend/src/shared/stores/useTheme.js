// The colour theme, once per page. The choice is kept in local storage; other windows of
// the same origin hear the change through the storage event and repaint at once.
import { getCurrentInstance, onMounted, onUnmounted, ref, computed } from 'vue'

export const THEME_KEY = 'marrowquill.theme'
const PREFERENCES = new Set(['light', 'dark', 'system'])
const SAVE_FAILED = '主题已应用，本次无法保存选择。'

const valid = (value) => (PREFERENCES.has(value) ? value : 'dark')

function readStored() {
  try {
    return valid(window.localStorage.getItem(THEME_KEY))
  } catch {
    return 'dark'
  }
}

function darkQuery() {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-color-scheme: dark)')
    : null
}

const preference = ref(typeof window !== 'undefined' ? readStored() : 'dark')
const systemDark = ref(Boolean(darkQuery()?.matches))
const saveError = ref('')
let listeners = 0
const resolved = computed(() => {
  if (preference.value === 'system') return systemDark.value ? 'dark' : 'light'
  return preference.value
})

function apply() {
  const root = document.documentElement
  // Only on change: the entry document already painted the right palette.
  if (root.getAttribute('data-theme') !== resolved.value) root.setAttribute('data-theme', resolved.value)
  if (root.style.colorScheme !== resolved.value) root.style.colorScheme = resolved.value
}

function setTheme(value) {
  preference.value = valid(value)
  saveError.value = ''
  try {
    window.localStorage.setItem(THEME_KEY, preference.value)
  } catch {
    saveError.value = SAVE_FAILED
  }
  apply()
}

function onStorage(event) {
  // A null key means storage was cleared.
  if (event.key !== null && event.key !== THEME_KEY) return
  preference.value = valid(event.newValue)
  saveError.value = ''
  apply()
}

function onSchemeChange(event) {
  systemDark.value = Boolean(event.matches)
  apply()
}

export function useTheme() {
  apply()
  if (getCurrentInstance()) {
    const query = darkQuery()
    onMounted(() => {
      systemDark.value = Boolean(query?.matches)
      apply()
      // One set of listeners however many mounted components use the theme.
      if (listeners++ === 0) {
        query?.addEventListener?.('change', onSchemeChange)
        window.addEventListener('storage', onStorage)
      }
    })
    onUnmounted(() => {
      if (--listeners === 0) {
        query?.removeEventListener?.('change', onSchemeChange)
        window.removeEventListener('storage', onStorage)
      }
    })
  }
  return { preference, resolved, saveError, setTheme }
}

// For tests: read storage and the system scheme again, as a fresh page would.
export function reloadThemeForTest() {
  preference.value = readStored()
  systemDark.value = Boolean(darkQuery()?.matches)
  saveError.value = ''
}
