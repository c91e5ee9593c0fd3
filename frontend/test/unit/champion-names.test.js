// The shipped champion names come from the engine's champion table: the page must name every
// champion the engine knows, keep the names it already had, and fall back only for the rest.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { displayName, fillChampions, nativeChampions } from '../../scripts/champion-names.mjs'
import table from '../../src/shared/game-data/table.js'
import { championLabel } from '../../src/shared/game-data.js'

const here = dirname(fileURLToPath(import.meta.url))
const native = nativeChampions(readFileSync(join(here, '../../../src/guides/champions.cc'), 'utf8'))

describe('champion names', () => {
  it('the shipped table names every champion of the engine’s table', () => {
    const missing = native.filter(([id]) => !table.champions[id]?.name).map(([id]) => id)
    expect(missing).toEqual([])
  })

  it.each([
    ['TWISTED_FATE', 'Twisted Fate'],
    ['JARVANIV', 'Jarvan IV'],
    ['KHAZIX', "Kha'Zix"],
    ['ANNIE', 'Annie'],
  ])('%s reads %s', (word, name) => {
    expect(displayName(word)).toBe(name)
  })

  it('filling keeps existing entries and the rest of the module', () => {
    const module = "export default {\n  champions: {\n    1: { name: '黑暗之女', title: '安妮' },\n  },\n  items: {},\n}\n"
    const out = fillChampions(module, [[2, 'Olaf'], [1, 'Annie']])
    expect(out).toBe("export default {\n  champions: {\n    1: { name: '黑暗之女', title: '安妮' },\n    2: { name: \"Olaf\", title: '' },\n  },\n  items: {},\n}\n")
  })

  it('labels a name without a title by the name alone, an unknown id by its number', () => {
    expect(championLabel(1)).toBe('黑暗之女·安妮')
    expect(championLabel(22)).toBe('Ashe')
    expect(championLabel(99999)).toBe('英雄 #99999')
  })
})
