// Built-in game data: names and images of champions, items, summoner spells, runes, rank
// emblems and splashes, by the game's ids. Every lookup that misses has a fallback, so a
// table without the publisher's data still names things sensibly.
import table from './game-data/table.js'

const ASSET_BASE = '/game-data/'
const KINDS = new Set(['champions', 'items', 'spells'])
const EMBLEM_TIERS = new Set(['IRON', 'BRONZE', 'SILVER', 'GOLD', 'PLATINUM', 'EMERALD', 'DIAMOND', 'MASTER', 'GRANDMASTER', 'CHALLENGER'])

export const gameData = table
export const gameDataVersion = table.version

const asset = (path) => (typeof path === 'string' && path !== '' ? ASSET_BASE + path : '')

export function lookupGameData(kind, id) {
  if (!KINDS.has(kind) || id === null || id === undefined) return null
  return table[kind]?.[id] ?? null
}

export function championRecord(id) {
  return lookupGameData('champions', id) ?? undefined
}

export function championLabel(id) {
  if (id === null || id === undefined || id === 0) return '英雄未知'
  const record = lookupGameData('champions', id)
  if (!record?.name) return `英雄 #${id}`
  // The stand-in names of the engine's table hold one name as both name and title.
  return record.title && record.title !== record.name ? `${record.name}·${record.title}` : record.name
}

// The champion's short name: the part of its label after "·".
export function championShortName(id) {
  const label = championLabel(id)
  const dot = label.indexOf('·')
  return dot >= 0 ? label.slice(dot + 1) : label
}

// CSS for the sprite cell of a record drawn at `size` pixels; none without a sheet.
export function spriteStyle(kind, id, size) {
  const record = lookupGameData(kind, id)
  const sheet = record?.sprite ? table.sheets[record.sprite] : null
  if (!table.assets) return null
  return spriteCell(record, sheet, size)
}

// The cell of `record` on `sheet`, scaled so the cell is `size` pixels square.
export function spriteCell(record, sheet, size) {
  if (!sheet || !record?.w || !record?.h) return null
  const sx = size / record.w
  const sy = size / record.h
  return {
    width: `${size}px`,
    height: `${size}px`,
    backgroundImage: `url("${asset(`sprite/${record.sprite}`)}")`,
    backgroundPosition: `${-record.x * sx}px ${-record.y * sy}px`,
    backgroundSize: `${sheet.width * sx}px ${sheet.height * sy}px`,
  }
}

export function runeName(id) {
  return table.perkNames[id] ?? `符文 #${id}`
}

export function runeIconUrl(id) {
  return asset(table.perkIcons[id])
}

export function splashUrl(id) {
  return asset(table.splashes[id])
}

export function rankEmblemUrl(tier) {
  return EMBLEM_TIERS.has(tier) ? asset(table.emblems[tier]) : ''
}

export function mapImageUrl() {
  return asset(table.map)
}
