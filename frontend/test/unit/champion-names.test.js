// The shipped champion names come from the engine's champion table alone: the page names every
// champion the engine knows, all from that one source (so no screen mixes two languages), and
// falls back only for the rest.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { builtFromPublisher, displayName, fillChampions, nativeChampions } from '../../scripts/champion-names.mjs'
import table from '../../src/shared/game-data/table.js'
import { championLabel, championShortName } from '../../src/shared/game-data.js'

const here = dirname(fileURLToPath(import.meta.url))
const native = nativeChampions(readFileSync(join(here, '../../../src/guides/champions.cc'), 'utf8'))

describe('champion names', () => {
  it('every shipped record is the engine’s name, as both name and title, for every champion it knows', () => {
    expect(Object.keys(table.champions).map(Number).sort((a, b) => a - b)).toEqual(native.map(([id]) => id).sort((a, b) => a - b))
    const other = native.filter(([id, name]) => table.champions[id].name !== name || table.champions[id].title !== name)
    expect(other).toEqual([])
  })

  it.each([
    ['TWISTED_FATE', 'Twisted Fate'],
    ['JARVANIV', 'Jarvan IV'],
    ['KHAZIX', "Kha'Zix"],
    ['ANNIE', 'Annie'],
  ])('%s reads %s', (word, name) => {
    expect(displayName(word)).toBe(name)
  })

  it('filling writes every record from the engine’s table, over what the block held, and keeps the rest of the module', () => {
    const module = "export default {\n  assets: false,\n  champions: {\n    1: { name: '黑暗之女', title: '安妮' },\n  },\n  items: {},\n}\n"
    const out = fillChampions(module, [[2, 'Olaf'], [1, 'Annie']])
    expect(out).toBe('export default {\n  assets: false,\n  champions: {\n    1: { name: "Annie", title: "Annie" },\n    2: { name: "Olaf", title: "Olaf" },\n  },\n  items: {},\n}\n')
    expect(builtFromPublisher(module)).toBe(false)
    expect(builtFromPublisher('export default {\n "version": "16.20.1",\n "assets": true,\n "champions": {}\n}\n')).toBe(true)
  })

  it('labels a champion with one name by it once, an unknown id by its number', () => {
    expect(championLabel(1)).toBe('Annie')
    expect(championShortName(1)).toBe('Annie')
    expect(championLabel(22)).toBe('Ashe')
    expect(championLabel(99999)).toBe('英雄 #99999')
  })
})
