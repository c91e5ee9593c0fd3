#!/usr/bin/env node
// Fills the champion entries of the shipped game-data table from the engine's champion table
// (src/guides/champions.cc), so that without the publisher's data files the page still names
// the champions. The engine's names are the guide service's upper-case words; the page shows
// them in title case. Every record comes from the engine's table, so no screen mixes its
// names with another source's; having one name per champion, a record holds it as both its
// `name` and its `title`. A table built from the publisher's data (npm run game-data) is left
// alone: it has names of its own for every champion.
//
// Usage: npm run champion-names
import { readFile, writeFile } from 'node:fs/promises'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const NATIVE = resolve(here, '../../src/guides/champions.cc')
const TABLE = resolve(here, '../src/shared/game-data/table.js')

// Names whose words do not read right when merely title-cased.
const SPELLED = { JARVANIV: 'Jarvan IV', LE_BLANC: 'LeBlanc', CHOGATH: "Cho'Gath", KHAZIX: "Kha'Zix", KAISA: "Kai'Sa", KOGMAW: "Kog'Maw", VELKOZ: "Vel'Koz", REKSAI: "Rek'Sai", BELVETH: "Bel'Veth", KSANTE: "K'Sante", DR_MUNDO: 'Dr. Mundo', NUNU: 'Nunu & Willump', RENATA: 'Renata Glasc' }

export function displayName(word) {
  if (SPELLED[word]) return SPELLED[word]
  return word
    .split('_')
    .map((w) => w.charAt(0) + w.slice(1).toLowerCase())
    .join(' ')
}

export function nativeChampions(source) {
  const start = source.indexOf('R"json(')
  const end = source.indexOf(')json"', start)
  if (start < 0 || end < 0) throw new Error('champion table not found in the engine source')
  const table = JSON.parse(source.slice(start + 7, end))
  return Object.entries(table).map(([id, word]) => [Number(id), displayName(word)])
}

export function fillChampions(moduleText, champions) {
  const open = moduleText.indexOf('  champions: {')
  const close = moduleText.indexOf('\n  },', open)
  if (open < 0 || close < 0) throw new Error('champions block not found in the table module')
  const lines = [...champions]
    .sort((a, b) => a[0] - b[0])
    .map(([id, name]) => `    ${id}: { name: ${JSON.stringify(name)}, title: ${JSON.stringify(name)} },`)
  return `${moduleText.slice(0, open)}  champions: {\n${lines.join('\n')}${moduleText.slice(close)}`
}

// Whether the table module was built from the publisher's data.
export const builtFromPublisher = (moduleText) => /^\s*"?assets"?: true,?$/m.test(moduleText)

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const module = await readFile(TABLE, 'utf8')
  if (builtFromPublisher(module)) {
    console.error("champion names: the table was built from the publisher's data and keeps its names; rebuild it with npm run game-data")
    process.exit(1)
  }
  const champions = nativeChampions(await readFile(NATIVE, 'utf8'))
  await writeFile(TABLE, fillChampions(module, champions))
  console.log(`champion names: ${champions.length} from the engine's table`)
}
