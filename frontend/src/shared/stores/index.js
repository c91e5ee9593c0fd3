// The page's stores in one place for the windows and components.
export { useSnapshotStore, snapshotNewer, snapshotStatus } from './useSnapshotStore.js'
export { useOverlayStore, revisionKeeps } from './useOverlayStore.js'
export { useAutomationStore, POST_CANCELLABLE } from './useAutomationStore.js'
export { useGuideState, acceptGuideState } from './useGuideState.js'
export { briefState, setBriefState, applyBriefSettings } from './briefState.js'
export { useTheme, THEME_KEY } from './useTheme.js'
