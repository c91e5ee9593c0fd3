#!/usr/bin/env node
// Builds the page's game-data table and its images from a folder of the publisher's public
// static data, in its usual layout:
//
//   <folder>/<version>/data/zh_CN/champion.json       champions (key = numeric id, name,
//                                                    title, image: full, sprite, group, x, y, w, h)
//   <folder>/<version>/data/zh_CN/item.json           items keyed by id (name, image)
//   <folder>/<version>/data/zh_CN/summoner.json       summoner spells (key = numeric id, name, image)
//   <folder>/<version>/data/zh_CN/runesReforged.json  rune paths with their slots of runes (id, name, icon)
//   <folder>/<version>/img/sprite/*.png               the sprite sheets the records point into
//   <folder>/<version>/img/champion/<image.full>      the small champion images
//   <folder>/<version>/img/map/map11.png              the map the match timeline draws on
//   <folder>/img/champion/splash/<image id>_0.jpg     one splash per champion
//   <folder>/img/<icon>                               rune icons, as runesReforged.json names them
//   <folder>/ranked-emblems/<tier>.png                the ten rank emblems (any letter case)
//
// Usage: npm run game-data -- <folder> [--version 16.20.1]
//
// Everything is read and checked before anything is replaced: a broken or partial folder
// ends with an error naming what is wrong, and the shipped table and images stay as they were.
import { copyFile, mkdir, readFile, readdir, rename, rm, stat, writeFile } from 'node:fs/promises'
import { basename, dirname, join, relative, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
export const DEFAULT_MODULE = resolve(here, '../src/shared/game-data/table.js')
export const DEFAULT_ASSETS = resolve(here, '../public/game-data')
const LOCALE = 'zh_CN'
const TIERS = ['IRON', 'BRONZE', 'SILVER', 'GOLD', 'PLATINUM', 'EMERALD', 'DIAMOND', 'MASTER', 'GRANDMASTER', 'CHALLENGER']
const VERSION = /^\d+\.\d+\.\d+$/
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])

export class GameDataError extends Error {
  constructor(message) {
    super(message)
    this.name = 'GameDataError'
  }
}
const fail = (message) => {
  throw new GameDataError(message)
}

async function exists(path) {
  try {
    return (await stat(path)).isFile()
  } catch {
    return false
  }
}

async function readJson(path, root) {
  let text
  try {
    text = await readFile(path, 'utf8')
  } catch {
    fail(`missing file ${relative(root, path)}`)
  }
  try {
    return JSON.parse(text)
  } catch (err) {
    fail(`${relative(root, path)} is not valid JSON (${err.message})`)
  }
}

// Width and height from a PNG's header.
async function pngSize(path, root) {
  let head
  try {
    head = (await readFile(path)).subarray(0, 24)
  } catch {
    fail(`missing image ${relative(root, path)}`)
  }
  if (head.length < 24 || !head.subarray(0, 8).equals(PNG_SIGNATURE) || head.toString('latin1', 12, 16) !== 'IHDR') {
    fail(`${relative(root, path)} is not a PNG image`)
  }
  return { width: head.readUInt32BE(16), height: head.readUInt32BE(20) }
}

const isCount = (v) => Number.isInteger(v) && v >= 0
// A file name from the data: one plain name, never a path.
function plainName(name, what) {
  if (typeof name !== 'string' || name === '' || name !== basename(name) || name.startsWith('.')) fail(`${what}: bad file name ${JSON.stringify(name)}`)
  return name
}
function cell(image, what) {
  if (!image || typeof image !== 'object') fail(`${what}: no image record`)
  const { sprite, x, y, w, h } = image
  plainName(sprite, what)
  if (![x, y].every(isCount) || !(w > 0 && h > 0 && Number.isInteger(w) && Number.isInteger(h))) fail(`${what}: bad sprite cell`)
  return { sprite, x, y, w, h }
}
function text(value, what) {
  if (typeof value !== 'string' || value.trim() === '') fail(`${what}: missing name`)
  return value
}
const numericId = (value, what) => {
  const id = Number(value)
  if (!Number.isInteger(id) || id <= 0 || String(id) !== String(value).trim()) fail(`${what}: id ${JSON.stringify(value)} is not a number`)
  return id
}

async function findVersion(source, wanted) {
  if (wanted) {
    if (!VERSION.test(wanted)) fail(`version ${wanted} is not of the form 16.20.1`)
    return wanted
  }
  let names
  try {
    names = await readdir(source)
  } catch {
    fail(`cannot read the folder ${source}`)
  }
  const versions = names.filter((n) => VERSION.test(n))
  if (versions.length !== 1) fail(versions.length ? `several versions in the folder (${versions.join(', ')}); pass --version` : 'no version folder (such as 16.20.1) in the folder')
  return versions[0]
}

// Reads and checks the whole folder; returns the table and the list of files to copy.
export async function readGameData(source, wantedVersion) {
  const root = resolve(source)
  const version = await findVersion(root, wantedVersion)
  const data = join(root, version, 'data', LOCALE)
  const copies = [] // [from, to relative to the assets folder]
  const sheets = {}
  const sheet = async (name) => {
    if (!sheets[name]) {
      sheets[name] = await pngSize(join(root, version, 'img', 'sprite', name), root)
      copies.push([join(root, version, 'img', 'sprite', name), `sprite/${name}`])
    }
  }

  const champions = {}
  const splashes = {}
  const championJson = await readJson(join(data, 'champion.json'), root)
  if (!championJson?.data || typeof championJson.data !== 'object') fail('champion.json has no data')
  for (const [name, c] of Object.entries(championJson.data)) {
    const what = `champion ${name}`
    const id = numericId(c?.key, what)
    const image = cell(c.image, what)
    const full = plainName(c.image.full, what)
    await sheet(image.sprite)
    champions[id] = { name: text(c.name, what), title: text(c.title, what), ...image, image: full, group: c.image.group ?? 'champion' }
    const small = join(root, version, 'img', 'champion', full)
    if (!(await exists(small))) fail(`${what}: missing image ${relative(root, small)}`)
    copies.push([small, `champion/${id}.png`])
    const splash = join(root, 'img', 'champion', 'splash', `${plainName(c.id ?? name, what)}_0.jpg`)
    if (!(await exists(splash))) fail(`${what}: missing splash ${relative(root, splash)}`)
    copies.push([splash, `splash/${id}.jpg`])
    splashes[id] = `splash/${id}.jpg`
  }
  if (Object.keys(champions).length === 0) fail('champion.json lists no champions')

  const items = {}
  const itemJson = await readJson(join(data, 'item.json'), root)
  if (!itemJson?.data || typeof itemJson.data !== 'object') fail('item.json has no data')
  for (const [key, item] of Object.entries(itemJson.data)) {
    const what = `item ${key}`
    const image = cell(item?.image, what)
    await sheet(image.sprite)
    items[numericId(key, what)] = { name: text(item.name, what), ...image }
  }

  const spells = {}
  const spellJson = await readJson(join(data, 'summoner.json'), root)
  if (!spellJson?.data || typeof spellJson.data !== 'object') fail('summoner.json has no data')
  for (const [name, spell] of Object.entries(spellJson.data)) {
    const what = `summoner spell ${name}`
    const image = cell(spell?.image, what)
    await sheet(image.sprite)
    spells[numericId(spell.key, what)] = { name: text(spell.name, what), ...image }
  }

  const perkNames = {}
  const perkIcons = {}
  const runes = await readJson(join(data, 'runesReforged.json'), root)
  if (!Array.isArray(runes) || runes.length === 0) fail('runesReforged.json lists no rune paths')
  const perk = async (entry, what) => {
    const id = numericId(entry?.id, what)
    perkNames[id] = text(entry.name, what)
    if (typeof entry.icon !== 'string' || entry.icon === '') fail(`${what}: no icon`)
    const icon = resolve(root, 'img', entry.icon)
    if (!icon.startsWith(join(root, 'img') + sep)) fail(`${what}: icon outside the folder`)
    await pngSize(icon, root)
    copies.push([icon, `perk/${id}.png`])
    perkIcons[id] = `perk/${id}.png`
  }
  for (const style of runes) {
    await perk(style, `rune path ${style?.id}`)
    if (!Array.isArray(style.slots)) fail(`rune path ${style.id}: no slots`)
    for (const slot of style.slots) for (const rune of slot?.runes ?? []) await perk(rune, `rune ${rune?.id}`)
  }

  const emblems = {}
  const emblemDir = join(root, 'ranked-emblems')
  let emblemFiles = []
  try {
    emblemFiles = await readdir(emblemDir)
  } catch {
    fail('missing folder ranked-emblems')
  }
  for (const tier of TIERS) {
    const file = emblemFiles.find((f) => f.toLowerCase() === `${tier.toLowerCase()}.png`)
    if (!file) fail(`missing rank emblem ranked-emblems/${tier.toLowerCase()}.png`)
    await pngSize(join(emblemDir, file), root)
    copies.push([join(emblemDir, file), `emblem/${tier}.png`])
    emblems[tier] = `emblem/${tier}.png`
  }

  const map = join(root, version, 'img', 'map', 'map11.png')
  await pngSize(map, root)
  copies.push([map, 'map/map11.png'])

  const table = { version, locale: LOCALE, assets: true, champions, items, spells, sheets, perkNames, perkIcons, splashes, emblems, map: 'map/map11.png' }
  return { table, copies }
}

function moduleText(table) {
  return `// Game data built into the page, generated by scripts/build-game-data.mjs from the\n// publisher's static data (version ${table.version}, locale ${table.locale}). Do not edit by hand.\nexport default ${JSON.stringify(table, null, 1)}\n`
}

// Reads the folder, then swaps in the new table and images; on any failure before the
// swap nothing of the shipped data has changed.
export async function buildGameData({ source, version, moduleFile = DEFAULT_MODULE, assetsDir = DEFAULT_ASSETS }) {
  const { table, copies } = await readGameData(source, version)
  const stamp = `${process.pid}-${Date.now()}`
  const staging = `${assetsDir}.new-${stamp}`
  const moduleTemp = `${moduleFile}.new-${stamp}`
  try {
    for (const [from, to] of copies) {
      const target = join(staging, to)
      await mkdir(dirname(target), { recursive: true })
      await copyFile(from, target)
    }
    await writeFile(moduleTemp, moduleText(table))
  } catch (err) {
    await rm(staging, { recursive: true, force: true })
    await rm(moduleTemp, { force: true })
    fail(`could not stage the game data: ${err.message}`)
  }
  const old = `${assetsDir}.old-${stamp}`
  let hadOld = true
  try {
    await rename(assetsDir, old)
  } catch {
    hadOld = false
  }
  await rename(staging, assetsDir)
  await rename(moduleTemp, moduleFile)
  if (hadOld) await rm(old, { recursive: true, force: true })
  return {
    version: table.version,
    champions: Object.keys(table.champions).length,
    items: Object.keys(table.items).length,
    spells: Object.keys(table.spells).length,
    runes: Object.keys(table.perkNames).length,
    sheets: Object.keys(table.sheets).length,
    files: copies.length,
  }
}

async function main(argv) {
  const args = [...argv]
  let version
  const at = args.indexOf('--version')
  if (at >= 0) [, version] = args.splice(at, 2)
  if (args.length !== 1) {
    console.error('usage: npm run game-data -- <folder of the static data> [--version 16.20.1]')
    return 2
  }
  try {
    const summary = await buildGameData({ source: args[0], version })
    console.log(
      `game data ${summary.version}: ${summary.champions} champions, ${summary.items} items, ${summary.spells} summoner spells, ${summary.runes} runes, ${summary.sheets} sheets, ${summary.files} images`,
    )
    return 0
  } catch (err) {
    console.error(`game data not built: ${err instanceof GameDataError ? err.message : err.stack}`)
    console.error('the shipped game data is unchanged')
    return 1
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = await main(process.argv.slice(2))
}
