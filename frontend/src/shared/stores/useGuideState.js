// The champion guide state, once per page: every component that shows a guide reads the
// same holder, which follows the guide event for the rest of the page's life.
import { shallowRef } from 'vue'
import { call, on } from '../bridge.js'
import { revisionKeeps } from './useOverlayStore.js'

const guide = shallowRef(null)
let started = false

export function acceptGuideState(state) {
  if (!revisionKeeps(state, guide.value)) return false
  guide.value = state
  return true
}

export function useGuideState() {
  if (!started) {
    started = true
    on('marrowquill:guide', (event) => acceptGuideState(event.data))
    call('GuideStatus').then(acceptGuideState, () => {})
  }
  return { guide, acceptGuideState }
}

// For tests: forget the held state and subscribe again on the next use.
export function resetGuideStateForTest() {
  guide.value = null
  started = false
}
