import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { startCountdown } from '../../src/shared/countdown.js'

function motionPreference(reduce) {
  const listeners = new Set()
  return {
    matches: reduce,
    addEventListener: (_, fn) => listeners.add(fn),
    removeEventListener: (_, fn) => listeners.delete(fn),
    listeners,
    set(value) {
      this.matches = value
      for (const fn of listeners) fn()
    },
  }
}

describe('preview countdown bar', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('runs down in steps over its length, then stops its timer', () => {
    const el = { style: { transform: '' } }
    const bar = startCountdown(el, 6000, { reducedMotion: motionPreference(false), now: () => Date.now() })
    expect(el.style.transform).toBe('scaleX(1)')
    vi.advanceTimersByTime(3000)
    expect(el.style.transform).toBe('scaleX(0.5)')
    expect(vi.getTimerCount()).toBe(1)
    vi.advanceTimersByTime(3000)
    expect(el.style.transform).toBe('scaleX(0)')
    expect(bar.running()).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('stands full while motion is reduced, and follows the preference', () => {
    const el = { style: { transform: '' } }
    const motion = motionPreference(true)
    const bar = startCountdown(el, 6000, { reducedMotion: motion, now: () => Date.now() })
    expect(bar.running()).toBe(false)
    expect(el.style.transform).toBe('')
    vi.advanceTimersByTime(1000)
    motion.set(false) // picks up where the time stands
    expect(el.style.transform).toBe('scaleX(0.833)')
    motion.set(true)
    expect([bar.running(), el.style.transform]).toEqual([false, ''])
    bar.stop()
    expect(motion.listeners.size).toBe(0)
  })
})
