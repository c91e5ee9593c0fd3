// The player-history navigation the frame provides to every view below it.
import { inject } from 'vue'
import { NAVIGATION_KEY } from '../../../shared/navigation.js'

export const PLAYER_HISTORY_NAVIGATION = NAVIGATION_KEY

const NONE = { available: () => false, open: () => {}, busy: false, error: '' }

export function useHistoryNavigation() {
  return inject(NAVIGATION_KEY, NONE)
}
