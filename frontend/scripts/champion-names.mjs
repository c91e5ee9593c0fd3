#!/usr/bin/env node
// Fills the champion entries of the shipped game-data table from the engine's champion table
// (src/guides/champions.cc), so that without the publisher's data files the page still names
// the champions. The engine's names are the guide service's upper-case words; the page shows
// them in title case. Entries the table already has (with their Chinese names) are kept.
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
  const kept = new Map()
  for (const line of moduleText.slice(open, close).split('\n').slice(1)) {
    const m = /^\s+(\d+): (.*),$/.exec(line)
    if (m) kept.set(Number(m[1]), m[2])
  }
  for (const [id, name] of champions) if (!kept.has(id)) kept.set(id, `{ name: ${JSON.stringify(name)}, title: '' }`)
  const lines = [...kept.entries()].sort((a, b) => a[0] - b[0]).map(([id, record]) => `    ${id}: ${record},`)
  return `${moduleText.slice(0, open)}  champions: {\n${lines.join('\n')}${moduleText.slice(close)}`
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const champions = nativeChampions(await readFile(NATIVE, 'utf8'))
  await writeFile(TABLE, fillChampions(await readFile(TABLE, 'utf8'), champions))
  console.log(`champion names: ${champions.length} from the engine's table`)
}
