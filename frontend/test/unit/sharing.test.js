// Structural sharing between a shown record and its newer copy.
import { describe, expect, it } from 'vitest'
import { shareEqual } from '../../src/shared/sharing.js'

const player = (key, games, extra = {}) => ({ key, displayName: `玩家${key}`, history: games.map((g) => ({ gameId: g, kills: g % 7 })), ...extra })

describe('shareEqual', () => {
  it('keeps the shown objects for every unchanged part and only the changed path new', () => {
    const shown = { generation: 1, participants: [player('a', [1, 2]), player('b', [3]), player('c', [4])] }
    const next = JSON.parse(JSON.stringify({ ...shown, generation: 2 }))
    next.participants[1].history.push({ gameId: 5, kills: 5 })
    const before = JSON.stringify(next)
    const shared = shareEqual(next, shown)
    expect(JSON.stringify(shared)).toBe(before) // the same content
    expect(JSON.stringify(next)).toBe(before) // and the new copy left as it was
    expect(shared).not.toBe(shown)
    expect(shared.participants[0]).toBe(shown.participants[0])
    expect(shared.participants[2]).toBe(shown.participants[2])
    expect(shared.participants[1]).not.toBe(shown.participants[1])
    expect(shared.participants[1].history[0]).toBe(shown.participants[1].history[0])
  })

  it('matches players by key when the roster is reordered, and takes new ones as they are', () => {
    const shown = { participants: [player('a', [1]), player('b', [2])] }
    const next = JSON.parse(JSON.stringify({ participants: [shown.participants[1], player('z', [9]), shown.participants[0]] }))
    const shared = shareEqual(next, shown)
    expect(shared.participants[0]).toBe(shown.participants[1])
    expect(shared.participants[2]).toBe(shown.participants[0])
    expect(shared.participants[1]).toBe(next.participants[1])
  })

  it('returns the shown record itself when nothing changed', () => {
    const shown = { participants: [player('a', [1])], review: null, stage: 'preparing' }
    expect(shareEqual(JSON.parse(JSON.stringify(shown)), shown)).toBe(shown)
  })

  it.each([
    ['a field gone', { a: 1, b: 2 }, { a: 1 }],
    ['a field added', { a: 1 }, { a: 1, b: undefined }],
    ['array to object', { a: [1] }, { a: { 0: 1 } }],
    ['a shorter list', { a: [1, 2] }, { a: [1] }],
    ['null for an object', { a: { b: 1 } }, { a: null }],
    ['another number', { a: 0 }, { a: -0 }],
  ])('never takes a change for sameness: %s', (_, shown, next) => {
    const shared = shareEqual(next, shown)
    expect(shared).not.toBe(shown)
    expect(shared).toStrictEqual(next)
  })

  it('leaves records it cannot share as they are', () => {
    const frozen = Object.freeze({ key: 'a', list: Object.freeze([1, 2]) })
    expect(shareEqual(frozen, null)).toBe(frozen)
    expect(shareEqual(null, frozen)).toBe(null)
    expect(shareEqual(frozen, { key: 'a', list: [1, 2] })).toEqual(frozen)
  })
})
