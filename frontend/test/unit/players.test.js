// Keys of a shown player, whether its profile is complete, and the merge of two copies.
import { describe, expect, it } from 'vitest'
import { mergeParticipant, playerTabId, profileComplete, scopedPlayerKey } from '../../src/shared/players.js'

const T = (s) => `2026-12-16T10:00:${String(s).padStart(2, '0')}Z`
const copy = (fields) => ({ key: 'k', puuid: 'u', connectionId: 3, displayName: '名字#1', historyMeta: { fetchedAt: T(0) }, ...fields })

describe('player keys', () => {
  it.each([
    [{ connectionId: 4, key: 'ab' }, '4:ab'],
    [{ key: 'ab' }, '0:ab'],
  ])('%j is scoped as %s', (player, key) => {
    expect(scopedPlayerKey(player)).toBe(key)
  })
  it('tab ids escape the key', () => {
    expect(playerTabId('a b#c')).toBe('player-tab-a%20b%23c')
  })
})

describe('mergeParticipant', () => {
  it.each([
    ['only the new copy', copy({ tag: 'a' }), null, 'a'],
    ['only the old copy', null, copy({ tag: 'b' }), 'b'],
    ['different key', copy({ tag: 'a', key: 'x' }), copy({ tag: 'b' }), 'a'],
    ['different puuid', copy({ tag: 'a', puuid: 'x' }), copy({ tag: 'b' }), 'a'],
    ['newer connection in the old copy wins whole', copy({ tag: 'a', connectionId: 2 }), copy({ tag: 'b', connectionId: 3 }), 'b'],
    ['newer connection in the new copy wins whole', copy({ tag: 'a', connectionId: 4, displayName: '玩家资料加载中' }), copy({ tag: 'b' }), 'a'],
  ])('%s', (_, a, b, tag) => {
    expect(mergeParticipant(a, b).tag).toBe(tag)
  })

  it('a newer connection is taken whole even with a placeholder name', () => {
    const merged = mergeParticipant(copy({ connectionId: 4, displayName: '身份暂不可用' }), copy({ displayName: '旧名#1' }))
    expect(merged.displayName).toBe('身份暂不可用')
  })

  it('within one connection each part comes from the copy that read it last', () => {
    const a = copy({
      tag: 'a',
      displayName: '玩家资料加载中',
      historyMeta: { fetchedAt: T(1), scope: 'a', service: { code: 'A' }, checkedAt: T(1) },
      profile: { updatedAt: T(1), privacyState: 'private' },
      scout: { fetchedAt: T(5), id: 'a' },
      privacyState: 'public',
      championId: 0,
      championState: 'unselected',
    })
    const b = copy({
      tag: 'b',
      displayName: '旧名#1',
      historyMeta: { fetchedAt: T(3), scope: 'b', service: { code: 'B' }, checkedAt: T(9) },
      profile: { updatedAt: T(4), privacyState: 'public' },
      scout: { fetchedAt: T(2), id: 'b' },
      championId: 99,
      championState: 'locked',
    })
    const merged = mergeParticipant(a, b)
    expect(merged.tag).toBe('b')
    expect(merged.historyMeta).toEqual({ fetchedAt: T(3), scope: 'b', service: { code: 'B' }, checkedAt: T(9) })
    expect(merged.profile.updatedAt).toBe(T(4))
    expect(merged.privacyState).toBe('public')
    expect(merged.displayName).toBe('旧名#1')
    expect(merged.scout.id).toBe('a')
    expect([merged.championId, merged.championState]).toEqual([0, 'unselected'])
  })

  it.each([
    ['ties favour the new copy', { historyMeta: { fetchedAt: T(1) } }, { historyMeta: { fetchedAt: T(1) } }, 'a'],
    ['an unparsable time counts as 0', { historyMeta: { fetchedAt: 'later' } }, { historyMeta: { fetchedAt: T(0) } }, 'b'],
  ])('base: %s', (_, a, b, tag) => {
    expect(mergeParticipant(copy({ tag: 'a', ...a }), copy({ tag: 'b', ...b })).tag).toBe(tag)
  })

  it('the service state follows the check time, else the fetch time, and parts fall back to whichever copy has one', () => {
    const a = copy({ historyMeta: { fetchedAt: T(5), service: { code: 'A' } }, profile: undefined, scout: { fetchedAt: T(1), id: 'a' } })
    const b = copy({ historyMeta: { fetchedAt: T(1), service: { code: 'B' }, checkedAt: T(7) }, profile: { updatedAt: T(0), privacyState: 'private' }, displayName: ' ' })
    const merged = mergeParticipant(a, b)
    expect(merged.historyMeta).toEqual({ fetchedAt: T(5), service: { code: 'B' }, checkedAt: T(7) })
    expect(merged.profile.privacyState).toBe('private')
    expect(merged.privacyState).toBe('private')
    expect(merged.scout.id).toBe('a')
    expect(merged.displayName).toBe('名字#1')
    expect(merged.championState).toBeUndefined()
  })
})

describe('profileComplete', () => {
  const now = Date.parse(T(0)) + 1000
  const complete = () => ({
    displayName: '名字#1',
    profile: {
      profileIconData: 'data:image/png;base64,AA',
      level: 30,
      privacyState: 'public',
      updatedAt: T(0),
      ranks: [{ queue: 'RANKED_SOLO_5x5' }, { queue: 'RANKED_FLEX_SR' }],
      fields: { 'rank/RANKED_SOLO_5x5': { state: 'ready' } },
    },
  })
  it.each([
    ['complete', (p) => p, true],
    ['placeholder name', (p) => ({ ...p, displayName: '玩家名称暂不可用' }), false],
    ['no icon', (p) => ({ ...p, profile: { ...p.profile, profileIconData: '' } }), false],
    ['unchecked privacy', (p) => ({ ...p, profile: { ...p.profile, privacyState: 'unknown' } }), false],
    ['flex rank missing', (p) => ({ ...p, profile: { ...p.profile, ranks: [{ queue: 'RANKED_SOLO_5x5' }] } }), false],
    ['retained flex rank', (p) => ({ ...p, profile: { ...p.profile, fields: { 'rank/RANKED_FLEX_SR': { state: 'retained' } } } }), false],
    ['five minutes old', (p) => ({ ...p, profile: { ...p.profile, updatedAt: new Date(now - 300000).toISOString() } }), false],
  ])('%s', (_, change, expected) => {
    expect(profileComplete(change(complete()), now)).toBe(expected)
  })
})
