// The player-history navigation the frame provides to every view below it.
import { inject } from 'vue'

export const PLAYER_HISTORY_NAVIGATION = 'player history navigation'

const NONE = { available: () => false, open: () => {}, busy: false, error: '' }

export function useHistoryNavigation() {
  return inject(PLAYER_HISTORY_NAVIGATION, NONE)
}
