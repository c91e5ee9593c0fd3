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

  it('reports nothing while no frame is painted, hidden or not, and the frame when it comes', async () => {
    const frames = []
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((fn) => frames.push(fn))
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden')
    const overlay = shallowRef({ revision: 1, mode: 'hidden' })
    const reported = []
    const stop = watchDrawnRevision(overlay, (r) => reported.push(r))
    await nextTick()
    await vi.advanceTimersByTimeAsync(5000)
    expect(reported).toEqual([])
    // A state that comes before the frame is the one the frame paints.
    overlay.value = { revision: 2, mode: 'hold' }
    await nextTick()
    await vi.advanceTimersByTimeAsync(0)
    frames.splice(0).forEach((fn) => fn())
    expect(reported).toEqual([])
    await vi.advanceTimersByTimeAsync(0) // the task after the paint
    expect(reported).toEqual([2])
    stop()
  })
})
