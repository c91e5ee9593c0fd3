import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPulse, PULSE_LEVELS } from '../../src/shared/pulse.js'

// A media query list whose answer the test changes.
function motionPreference(reduce) {
  const listeners = new Set()
  return {
    matches: reduce,
    addEventListener: (_, fn) => listeners.add(fn),
    set(value) {
      this.matches = value
      for (const fn of listeners) fn()
    },
  }
}

const element = () => ({ style: { opacity: '' } })

describe('placeholder pulse', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('goes from full to 0.45 at half the period and back, in steps', () => {
    expect(PULSE_LEVELS[0]).toBe(1)
    expect(Math.min(...PULSE_LEVELS)).toBe(0.45)
    expect(PULSE_LEVELS.indexOf(0.45)).toBe(PULSE_LEVELS.length / 2)
    expect(PULSE_LEVELS.slice(1).reverse()).toEqual(PULSE_LEVELS.slice(1)) // symmetric
  })

  it('steps every mounted placeholder together with one timer, and stops with the last', () => {
    const pulse = createPulse({ reducedMotion: motionPreference(false) })
    const a = element()
    const b = element()
    pulse.add(a)
    vi.advanceTimersByTime(140 * 5)
    expect(a.style.opacity).toBe('0.45')
    pulse.add(b) // joins at the current step
    expect(b.style.opacity).toBe('0.45')
    vi.advanceTimersByTime(140 * 5)
    expect([a.style.opacity, b.style.opacity]).toEqual(['1', '1'])
    expect(vi.getTimerCount()).toBe(1)
    pulse.remove(a)
    expect(a.style.opacity).toBe('')
    pulse.remove(b)
    expect(pulse.running()).toBe(false)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('rests while the page cannot be seen', () => {
    const listeners = []
    const page = { visibilityState: 'visible', addEventListener: (_, fn) => listeners.push(fn) }
    const pulse = createPulse({ reducedMotion: motionPreference(false), page })
    const a = element()
    pulse.add(a)
    vi.advanceTimersByTime(140)
    page.visibilityState = 'hidden'
    listeners.forEach((fn) => fn())
    expect(pulse.running()).toBe(false)
    expect(a.style.opacity).toBe('')
    page.visibilityState = 'visible'
    listeners.forEach((fn) => fn())
    expect(pulse.running()).toBe(true)
  })

  it('stays still while the user prefers reduced motion, and follows a change of it', () => {
    const preference = motionPreference(true)
    const pulse = createPulse({ reducedMotion: preference })
    const a = element()
    pulse.add(a)
    vi.advanceTimersByTime(2000)
    expect(a.style.opacity).toBe('')
    expect(vi.getTimerCount()).toBe(0)
    preference.set(false)
    vi.advanceTimersByTime(140)
    expect(a.style.opacity).toBe(String(PULSE_LEVELS[1]))
    preference.set(true)
    expect(a.style.opacity).toBe('')
    expect(pulse.running()).toBe(false)
  })
})
