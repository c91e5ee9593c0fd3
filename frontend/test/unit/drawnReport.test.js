import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, shallowRef } from 'vue'
import { watchDrawnRevision } from '../../src/auxiliary/drawnReport.js'

describe('drawn overlay revision report', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame'] }))
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
  })

  it('reports a revision once a frame has been painted, and each newer one once', async () => {
    const overlay = shallowRef({ revision: 3, mode: 'sidebar' })
    const reported = []
    const stop = watchDrawnRevision(overlay, (r) => reported.push(r))
    await nextTick()
    await vi.advanceTimersByTimeAsync(15)
    expect(reported).toEqual([])
    await vi.advanceTimersByTimeAsync(2) // the frame (16 ms) and the task after it
    expect(reported).toEqual([3])
    // Two states before the next frame: only the newest is reported.
    overlay.value = { revision: 4, mode: 'preview' }
    overlay.value = { revision: 5, mode: 'hold' }
    await vi.advanceTimersByTimeAsync(200)
    expect(reported).toEqual([3, 5])
    // An older or equal revision (a status answer overtaken by events) is not reported again.
    overlay.value = { revision: 5, mode: 'hold' }
    overlay.value = { revision: 2, mode: 'hidden' }
    await vi.advanceTimersByTimeAsync(200)
    expect(reported).toEqual([3, 5])
    stop()
  })

  it('a page that paints no frame reports after 100 ms; a hidden one at once', async () => {
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0)
    const overlay = shallowRef({ revision: 1, mode: 'hold' })
    const reported = []
    const stop = watchDrawnRevision(overlay, (r) => reported.push(r))
    await nextTick()
    await vi.advanceTimersByTimeAsync(99)
    expect(reported).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(reported).toEqual([1])
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden')
    overlay.value = { revision: 2, mode: 'hidden' }
    await nextTick()
    await vi.advanceTimersByTimeAsync(0)
    expect(reported).toEqual([1, 2])
    stop()
  })
})
