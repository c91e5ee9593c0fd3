// The message table's shape: its sections in order with their entry counts, the kinds of
// entries, and the texts whose exact spelling (spaces included) components rely on.
import { describe, expect, it } from 'vitest'
import { messages } from '../../src/shared/messages.js'

const SECTIONS = [
  ['automationState', 3],
  ['connectionGuide', 2],
  ['app', 19],
  ['common', 107],
  ['automationView', 27],
  ['championAnalysis', 13],
  ['clientSidebar', 18],
  ['desktopTitleBar', 10],
  ['gameIcon', 2],
  ['guidePanel', 33],
  ['historyNotice', 9],
  ['historyServiceStatus', 12],
  ['homeView', 36],
  ['masteryPanel', 2],
  ['matchBuild', 12],
  ['matchDetails', 48],
  ['playerHistoryNavigation', 5],
  ['matchHistoryRow', 11],
  ['matchRoom', 25],
  ['matchRoster', 5],
  ['matchSummary', 14],
  ['matchTimeline', 29],
  ['mayhemAugments', 30],
  ['overlayView', 20],
  ['overviewPerformance', 12],
  ['participantAvatar', 6],
  ['playerCardData', 54],
  ['playerDrawer', 2],
  ['playerProfileHeader', 17],
  ['playerScoutCard', 3],
  ['playerTabs', 2],
  ['playerView', 58],
  ['playstylePanel', 11],
  ['premadeBadge', 2],
  ['analysisBrief', 21],
  ['playerAnalysis', 38],
  ['arena', 15],
  ['modeScouting', 12],
  ['queueSwitch', 2],
  ['rankEmblem', 1],
  ['rankPanel', 11],
  ['recentForm', 2],
  ['reviewRoom', 18],
  ['rosterProgress', 8],
  ['runePage', 15],
  ['settingsPanel', 57],
  ['sidebarPlayer', 13],
  ['teamAnalysis', 5],
]

const NESTED = {
  'analysisBrief.state': ['off', 'idle', 'waiting', 'waiting-data', 'waiting-chat', 'sending', 'sent', 'skipped', 'unavailable', 'unsupported', 'uncertain'],
  'playerAnalysis.confidence': ['low', 'medium', 'high'],
  'playerAnalysis.metrics': ['damage', 'gold', 'participation', 'survival', 'cs', 'vision', 'taken', 'healing', 'shielding', 'kda', 'outcome', 'placement'],
}

// Every entry as [path, value], nested groups flattened.
function entries(table, prefix = '') {
  return Object.entries(table).flatMap(([key, value]) =>
    value && typeof value === 'object' && !Array.isArray(value)
      ? entries(value, `${prefix}${key}.`)
      : [[`${prefix}${key}`, value]],
  )
}

const at = (path) => path.split('.').reduce((node, key) => node[key], messages)

describe('message table', () => {
  it('has the sections in order with their entry counts', () => {
    expect(Object.keys(messages)).toEqual(SECTIONS.map(([name]) => name))
    for (const [name, count] of SECTIONS) expect([name, entries(messages[name]).length]).toEqual([name, count])
    expect(entries(messages)).toHaveLength(877)
  })

  it('holds 712 texts, 164 formats and one list', () => {
    const all = entries(messages).map(([, v]) => v)
    expect(all.filter((v) => typeof v === 'string')).toHaveLength(712)
    expect(all.filter((v) => typeof v === 'function')).toHaveLength(164)
    const lists = entries(messages).filter(([, v]) => Array.isArray(v))
    expect(lists.map(([path]) => path)).toEqual(['connectionGuide.steps'])
    expect(messages.connectionGuide.steps).toEqual(['启动腾讯国服英雄联盟客户端', '完成登录，进入客户端首页', '保持 MarrowQuill 运行，等待自动连接'])
    for (const [path, value] of entries(messages)) {
      if (typeof value === 'string') expect([path, value.trim().length > 0]).toEqual([path, true])
      if (typeof value === 'function') expect([path, value.length >= 1 && value.length <= 6]).toEqual([path, true])
    }
  })

  it('nests three groups of plain texts with their own keys', () => {
    for (const [path, keys] of Object.entries(NESTED)) {
      expect(Object.keys(at(path))).toEqual(keys)
      for (const key of keys) expect(typeof at(path)[key]).toBe('string')
    }
    const nestedGroups = entries(messages).filter(([p]) => Object.keys(NESTED).some((n) => p.startsWith(`${n}.`)))
    expect(nestedGroups).toHaveLength(26)
  })

  it('uses lower camel case keys except for the brief status words', () => {
    const lowerCamel = /^[a-z][a-zA-Z0-9]*$/
    for (const [path] of entries(messages)) {
      const parts = path.split('.')
      const checked = path.startsWith('analysisBrief.state.') ? parts.slice(0, -1) : parts
      for (const part of checked) expect([path, lowerCamel.test(part)]).toEqual([path, true])
    }
  })

  it('keeps the exact texts components join and compare', () => {
    const exact = [
      ['overlayView.partial', ' · 部分待确认'],
      ['common.pageSize', '每页20场'],
      ['common.actionFailed', '窗口操作未完成，请重试'],
      ['desktopTitleBar.closeLabel', '关闭窗口并收起到托盘'],
      ['arena.pending', '名次待确认'],
      ['analysisBrief.state.waiting-chat', '等待英雄联盟客户端聊天就绪'],
      ['playerAnalysis.metrics.kda', 'KDA'],
      ['settingsPanel.inputPrivacy', '只监听已配置的按键，不记录其他输入。不可用时，可使用主窗口或托盘的“显示／收起游戏助手”。'],
      ['teamAnalysis.scaleHint', '横条统一以本场该项最高值为基准；未记录的数据保留为 —。'],
    ]
    for (const [path, text] of exact) expect([path, at(path)]).toEqual([path, text])
    expect(messages.app.automationCount(2)).toBe('自动 2 项 ')
    expect(messages.historyNotice.incomplete(3, 2, 1)).toBe(' 数据不完整：返回 3 条，已核验 2 场，排除 1 条。 ')
  })

  it('selects the search field by its accessible name', () => {
    document.body.innerHTML = ''
    const field = document.createElement('input')
    field.setAttribute('aria-label', messages.common.playerId)
    document.body.append(document.createElement('input'), field)
    expect(document.querySelector(messages.playerDrawer.playerIdSelector)).toBe(field)
  })
})
