// The page-wide state of the champ-select analysis brief: set from every kept snapshot and
// from the settings the main window reads.
import { shallowRef } from 'vue'

export const briefState = shallowRef(null)

export function setBriefState(state) {
  briefState.value = state && typeof state === 'object' ? state : null
}

export function applyBriefSettings(settings) {
  const held = briefState.value
  const enabled = settings?.autoAnalysisBrief === true
  let status = 'idle'
  if (!enabled) status = 'off'
  else if (held?.enabled) status = held.status
  briefState.value = {
    enabled,
    audience: typeof settings?.analysisAudience === 'string' ? settings.analysisAudience : 'team',
    includeSelf: typeof settings?.analysisIncludeSelf === 'boolean' ? settings.analysisIncludeSelf : true,
    status,
    updatedAt: held?.updatedAt ?? '',
  }
}
