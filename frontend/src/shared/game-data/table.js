// Game data built into the page. This is the table the project ships: only what is known
// without the publisher's data files, so every other id falls back to its placeholder.
// `npm run game-data -- <folder>` replaces this file (and the images under
// public/game-data/) from a folder of the publisher's static data; see
// scripts/build-game-data.mjs.
export default {
  version: '16.20.1',
  locale: 'zh_CN',
  assets: false,
  champions: {
    1: { name: '黑暗之女', title: '安妮' },
  },
  items: {},
  spells: {
    4: { name: '闪现' },
    74: { name: '闪现' },
  },
  sheets: {
    'champion0.png': { width: 480, height: 144 },
    'champion1.png': { width: 480, height: 144 },
    'champion2.png': { width: 480, height: 144 },
    'champion3.png': { width: 480, height: 144 },
    'champion4.png': { width: 480, height: 144 },
    'champion5.png': { width: 480, height: 144 },
    'item0.png': { width: 480, height: 480 },
    'item1.png': { width: 480, height: 480 },
    'item2.png': { width: 480, height: 480 },
    'item3.png': { width: 480, height: 480 },
    'item4.png': { width: 480, height: 480 },
    'item5.png': { width: 480, height: 480 },
    'item6.png': { width: 480, height: 480 },
    'item7.png': { width: 480, height: 480 },
    'item8.png': { width: 480, height: 336 },
    'spell0.png': { width: 480, height: 192 },
  },
  perkNames: {
    8000: '精密',
    8100: '主宰',
    8200: '巫术',
    8005: '强攻',
    9923: '丛刃',
  },
  perkIcons: {},
  splashes: {},
  emblems: {},
  map: '',
}
