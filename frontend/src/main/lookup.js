// The data functions the main window's views name things by: the shared page data plus the
// few the history views add.
export { findScoutMode } from '../shared/scoutModes.js'
export { championLabel, championShortName as championShort, runeName } from '../shared/game-data.js'
export { matchOutcome } from '../shared/match.js'
export { cleanRiotId, fullRiotId, riotIdTarget, playerHistoryTarget } from '../shared/riotId.js'

export const POSITION_WORDS = Object.freeze(['TOP', 'JUNGLE', 'MIDDLE', 'BOTTOM', 'UTILITY'])
