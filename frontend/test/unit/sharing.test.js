// Structural sharing between a shown record and its newer copy.
import { describe, expect, it } from 'vitest'
import { shareEqual } from '../../src/shared/sharing.js'

import { equalData } from '../../src/shared/sharing.js'

const player = (key, games, extra = {}) => ({ key, displayName: `玩家${key}`, history: games.map((g) => ({ gameId: g, kills: g % 7 })), ...extra })

describe('shareEqual', () => {
  it('keeps the shown objects for every unchanged player and field, and takes a changed one new', () => {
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
    expect(shared.participants[1]).toBe(next.participants[1]) // changed: taken new, whole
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

  it('keeps an unchanged field of the record and takes a changed one new', () => {
    const shown = { review: { gameId: 1, players: [1, 2] }, rosterError: '', participants: [player('a', [1])] }
    const next = { review: { gameId: 1, players: [1, 2] }, rosterError: '读取失败', participants: [player('a', [1])] }
    const shared = shareEqual(next, shown)
    expect(shared.review).toBe(shown.review)
    expect(shared.participants).toBe(shown.participants)
    expect(shared.rosterError).toBe('读取失败')
  })

  it.each([
    ['equal nested data', { a: [1, { b: 'x', c: [null, true] }] }, { a: [1, { b: 'x', c: [null, true] }] }, true],
    ['a difference deep down', { a: [1, { b: 'x', c: [null, true] }] }, { a: [1, { b: 'x', c: [null, false] }] }, false],
    ['a key of the same count but another name', { a: 1, b: { x: 1 } }, { a: 1, c: { x: 1 } }, false],
    ['a list against an object', { a: [] }, { a: {} }, false],
    ['lists of another length', [[1, 2]], [[1]], false],
    ['0 and -0', { a: 0 }, { a: -0 }, false],
  ])('equalData: %s', (_, a, b, equal) => {
    expect(equalData(a, b)).toBe(equal)
    expect(equalData(b, a)).toBe(equal)
  })

  it('leaves records it cannot share as they are', () => {
    const frozen = Object.freeze({ key: 'a', list: Object.freeze([1, 2]) })
    expect(shareEqual(frozen, null)).toBe(frozen)
    expect(shareEqual(null, frozen)).toBe(null)
    expect(shareEqual(frozen, { key: 'a', list: [1, 2] })).toEqual(frozen)
  })
})
