// @vitest-environment node
// The game-data build over a small folder in the publisher's layout, and what a broken or
// partial folder does: a clear error, and the shipped table and images left as they were.
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { pathToFileURL } from 'node:url'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { buildGameData } from '../../scripts/build-game-data.mjs'

const V = '16.20.1'
// A PNG header of the given size; the script reads no further.
function png(width, height) {
  const head = Buffer.alloc(33)
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(head)
  head.writeUInt32BE(13, 8)
  head.write('IHDR', 12, 'latin1')
  head.writeUInt32BE(width, 16)
  head.writeUInt32BE(height, 20)
  return head
}
const cellOf = (sprite, x, y) => ({ sprite, x, y, w: 48, h: 48, group: 'x' })

const FIXTURE = {
  [`${V}/data/zh_CN/champion.json`]: {
    data: {
      Annie: { id: 'Annie', key: '1', name: '黑暗之女', title: '安妮', image: { full: 'Annie.png', ...cellOf('champion0.png', 0, 0) } },
      Ahri: { id: 'Ahri', key: '103', name: '九尾妖狐', title: '阿狸', image: { full: 'Ahri.png', ...cellOf('champion0.png', 48, 0) } },
    },
  },
  [`${V}/data/zh_CN/item.json`]: { data: { 1001: { name: '鞋子', image: { full: '1001.png', ...cellOf('item0.png', 0, 0) } } } },
  [`${V}/data/zh_CN/summoner.json`]: {
    data: {
      SummonerFlash: { key: '4', name: '闪现', image: { full: 'SummonerFlash.png', ...cellOf('spell0.png', 0, 0) } },
      SummonerCherryFlash: { key: '2202', name: '闪现', image: { full: 'x.png', ...cellOf('spell0.png', 48, 0) } },
    },
  },
  [`${V}/data/zh_CN/runesReforged.json`]: [
    { id: 8100, key: 'Domination', name: '主宰', icon: 'perk-images/Styles/7200_Domination.png', slots: [{ runes: [{ id: 8112, name: '电刑', icon: 'perk-images/Styles/Domination/Electrocute/Electrocute.png' }] }] },
  ],
}
const IMAGES = {
  [`${V}/img/sprite/champion0.png`]: png(480, 144),
  [`${V}/img/sprite/item0.png`]: png(480, 480),
  [`${V}/img/sprite/spell0.png`]: png(480, 192),
  [`${V}/img/champion/Annie.png`]: png(120, 120),
  [`${V}/img/champion/Ahri.png`]: png(120, 120),
  [`${V}/img/map/map11.png`]: png(512, 512),
  'img/champion/splash/Annie_0.jpg': Buffer.from('jpeg'),
  'img/champion/splash/Ahri_0.jpg': Buffer.from('jpeg'),
  'img/perk-images/Styles/7200_Domination.png': png(64, 64),
  'img/perk-images/Styles/Domination/Electrocute/Electrocute.png': png(64, 64),
  ...Object.fromEntries(['Iron', 'Bronze', 'Silver', 'Gold', 'Platinum', 'Emerald', 'Diamond', 'Master', 'Grandmaster', 'Challenger'].map((t) => [`ranked-emblems/${t}.png`, png(256, 256)])),
}

let dir
let source
let moduleFile
let assetsDir
const SHIPPED = '// shipped\nexport default { version: "shipped" }\n'

async function put(path, content) {
  await mkdir(dirname(path), { recursive: true })
  await writeFile(path, typeof content === 'object' && !Buffer.isBuffer(content) ? JSON.stringify(content) : content)
}

beforeEach(async () => {
  dir = await mkdtemp(join(tmpdir(), 'mq-game-data-'))
  source = join(dir, 'static')
  for (const [path, content] of Object.entries({ ...FIXTURE, ...IMAGES })) await put(join(source, path), content)
  moduleFile = join(dir, 'out/table.js')
  assetsDir = join(dir, 'out/game-data')
  await put(moduleFile, SHIPPED)
  await put(join(assetsDir, 'keep.txt'), 'old')
})
afterEach(async () => {
  await rm(dir, { recursive: true, force: true })
})

describe('game-data build', () => {
  it('writes the table in the page shape and swaps in the images', async () => {
    const summary = await buildGameData({ source, moduleFile, assetsDir })
    expect(summary).toMatchObject({ version: V, champions: 2, items: 1, spells: 2, runes: 2, sheets: 3 })
    const { default: table } = await import(`${pathToFileURL(moduleFile).href}?v=${Date.now()}`)
    expect(table.champions[103]).toEqual({ name: '九尾妖狐', title: '阿狸', sprite: 'champion0.png', x: 48, y: 0, w: 48, h: 48, image: 'Ahri.png', group: 'x' })
    expect(table.spells[2202].name).toBe('闪现')
    expect(table.sheets['spell0.png']).toEqual({ width: 480, height: 192 })
    expect(table.perkNames).toEqual({ 8100: '主宰', 8112: '电刑' })
    expect([table.splashes[1], table.emblems.GRANDMASTER, table.perkIcons[8112], table.map, table.assets]).toEqual([
      'splash/1.jpg',
      'emblem/GRANDMASTER.png',
      'perk/8112.png',
      'map/map11.png',
      true,
    ])
    const files = await readdir(assetsDir, { recursive: true })
    expect(files).toContain(join('splash', '103.jpg'))
    expect(files).toContain(join('champion', '1.png'))
    expect(files).not.toContain('keep.txt')
    expect((await readdir(dirname(assetsDir))).sort()).toEqual(['game-data', 'table.js'])
  })

  it.each([
    ['broken JSON', async () => put(join(source, V, 'data/zh_CN/item.json'), '{"data": {'), /item\.json is not valid JSON/],
    ['missing spells', async () => rm(join(source, V, 'data/zh_CN/summoner.json')), /missing file 16\.20\.1\/data\/zh_CN\/summoner\.json/],
    ['missing sprite sheet', async () => rm(join(source, V, 'img/sprite/item0.png')), /missing image 16\.20\.1\/img\/sprite\/item0\.png/],
    ['missing splash', async () => rm(join(source, 'img/champion/splash/Ahri_0.jpg')), /champion Ahri: missing splash/],
    ['missing emblem', async () => rm(join(source, 'ranked-emblems/Challenger.png')), /missing rank emblem ranked-emblems\/challenger\.png/],
    ['not an image', async () => put(join(source, 'img/perk-images/Styles/7200_Domination.png'), 'text'), /is not a PNG image/],
    ['a name that is a path', async () => {
      const data = structuredClone(FIXTURE[`${V}/data/zh_CN/champion.json`])
      data.data.Annie.image.sprite = '../../etc/passwd'
      await put(join(source, V, 'data/zh_CN/champion.json'), data)
    }, /champion Annie: bad file name/],
    ['an icon outside the folder', async () => {
      const runes = structuredClone(FIXTURE[`${V}/data/zh_CN/runesReforged.json`])
      runes[0].icon = '../../outside.png'
      await put(join(source, V, 'data/zh_CN/runesReforged.json'), runes)
    }, /rune path 8100: icon outside the folder/],
    ['a key that is no id', async () => {
      const data = structuredClone(FIXTURE[`${V}/data/zh_CN/champion.json`])
      data.data.Annie.key = 'Annie'
      await put(join(source, V, 'data/zh_CN/champion.json'), data)
    }, /champion Annie: id "Annie" is not a number/],
    ['two versions', async () => mkdir(join(source, '16.21.1')), /several versions/],
  ])('%s: clear error, shipped data unchanged', async (_, breakIt, message) => {
    await breakIt()
    await expect(buildGameData({ source, moduleFile, assetsDir })).rejects.toThrow(message)
    expect(await readFile(moduleFile, 'utf8')).toBe(SHIPPED)
    expect(await readdir(assetsDir)).toEqual(['keep.txt'])
    expect((await readdir(dirname(assetsDir))).sort()).toEqual(['game-data', 'table.js'])
  })
})
