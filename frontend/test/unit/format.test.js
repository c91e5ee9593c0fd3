// Formatters, lookup tables and the automation status texts.
import { describe, expect, it } from 'vitest'
import {
  formatDate,
  formatDuration,
  formatFixed2,
  formatKda,
  formatPercent,
  formatValue,
  hasRealName,
  historyStateText,
  mapName,
  positionName,
  queueName,
  resultText,
  shownName,
  tierName,
} from '../../src/shared/format.js'
import { acceptStatusText, briefStatusText, postStatusText } from '../../src/shared/status.js'

describe('formatters', () => {
  it.each([
    [formatPercent, 49.5, '50%'],
    [formatPercent, 0, '0%'],
    [formatPercent, null, '—'],
    [formatPercent, NaN, '—'],
    [formatFixed2, 3.14159, '3.14'],
    [formatFixed2, 2, '2.00'],
    [formatFixed2, undefined, '—'],
    [formatValue, 0, '0'],
    [formatValue, 'x', 'x'],
    [formatValue, null, '—'],
    [formatDuration, 65, '1:05'],
    [formatDuration, 0, '0:00'],
    [formatDuration, 3600, '60:00'],
    [formatDuration, 59.9, '0:59'],
    [formatDuration, null, '—'],
  ])('%o(%o) = %s', (fn, value, text) => {
    expect(fn(value)).toBe(text)
  })

  it('formats a KDA with unknown parts as dashes', () => {
    expect(formatKda({ kills: 3, deaths: 0, assists: 7 })).toBe('3 / 0 / 7')
    expect(formatKda({ kills: 3, assists: 7 })).toBe('3 / — / 7')
  })

  it('formats dates in local time, and says when it cannot', () => {
    const text = '2026-03-05T08:07:00'
    const local = new Date(text)
    const expected = `${local.getMonth() + 1}/${local.getDate()} ${String(local.getHours()).padStart(2, '0')}:${String(local.getMinutes()).padStart(2, '0')}`
    expect(formatDate(text)).toBe(expected)
    expect(formatDate('not a date')).toBe('日期未知')
    expect(formatDate(undefined)).toBe('日期未知')
  })
})

describe('lookup tables', () => {
  it.each([
    [queueName, 420, '单双排'],
    [queueName, 0, '自定义 / 其他'],
    [queueName, 1710, '斗魂竞技场（1710）'],
    [queueName, 900, '模式 900'],
    [mapName, 11, '召唤师峡谷'],
    [mapName, 21, '地图 #21'],
    [mapName, undefined, '地图未知'],
    [mapName, 0, '地图未知'],
    [positionName, 'UTILITY', '辅助'],
    [positionName, 'top', '位置未获取'],
    [positionName, undefined, '位置未获取'],
    [tierName, 'NONE', '未定级'],
    [tierName, 'UNRANKED', '未定级'],
    [tierName, 'CHALLENGER', '王者'],
    [tierName, 'WOOD', '段位未知'],
  ])('%o(%o) = %s', (fn, value, text) => {
    expect(fn(value)).toBe(text)
  })
})

describe('match and player texts', () => {
  it.each([
    ['arena first', { queueId: 1700, mapId: 30, arena: { placement: 1, teamCount: 8 } }, '第 1 名'],
    ['arena without map', { queueId: 1710, arena: { placement: 4 } }, '第 4 名'],
    ['arena placement 33', { queueId: 1700, arena: { placement: 33 } }, '名次待确认'],
    ['arena above team count', { queueId: 1700, arena: { placement: 5, teamCount: 4 } }, '名次待确认'],
    ['arena team count 1', { queueId: 1700, arena: { placement: 1, teamCount: 1 } }, '名次待确认'],
    ['arena on another map', { queueId: 1700, mapId: 11, arena: { placement: 1 } }, '名次待确认'],
    ['remake at 300 s', { queueId: 420, earlyEnd: true, duration: 300, win: true }, '重开'],
    ['early end at 301 s', { queueId: 420, earlyEnd: true, duration: 301, win: true }, '胜利'],
    ['unknown result', { queueId: 420 }, '未知'],
    ['loss', { queueId: 420, win: false }, '失败'],
  ])('resultText of %s', (_, match, text) => {
    expect(resultText(match)).toBe(text)
  })

  it.each([
    [{ displayName: ' 甲#1 ' }, true],
    [{ displayName: '玩家资料加载中' }, false],
    [{ displayName: '身份暂不可用' }, false],
    [{ displayName: '   ' }, false],
    [{}, false],
  ])('hasRealName(%j) = %s', (player, expected) => {
    expect(hasRealName(player)).toBe(expected)
  })

  it.each([
    [{ displayName: '甲#1' }, 3, '甲#1'],
    [{ identityState: 'unavailable', historyState: 'loading' }, 3, '正在确认玩家身份'],
    [{ identityState: 'unavailable', historyState: 'ready' }, 3, '身份暂不可用'],
    [{ displayName: '玩家名称暂不可用', championId: 999999 }, 3, '玩家 3 · 姓名未获取'],
    [{ championId: 0 }, undefined, '玩家 · 姓名未获取'],
  ])('shownName(%j, %s) = %s', (player, seat, text) => {
    expect(shownName(player, seat)).toBe(text)
  })

  it.each([
    [{ identityState: 'unavailable', historyState: 'loading' }, false, '正在确认玩家身份'],
    [{ identityState: 'unavailable', historyState: 'ready', stale: true }, false, '身份未提供'],
    [{ stale: true, historyState: 'loading' }, false, '旧资料 · 可主动更新'],
    [{ historyState: 'loading' }, false, '正在准备'],
    [{ historyState: 'failed' }, false, '准备失败 · 可重试'],
    [{ historyState: 'pending', error: 'x' }, true, '未获取 · 可手动查询'],
    [{ historyState: 'pending', error: 'x' }, false, '准备已暂停'],
    [{ historyState: 'pending' }, false, '尚未准备'],
    [{ historyState: 'empty', cached: true }, false, '暂无战绩'],
    [{ historyState: 'ready', cached: true }, false, '缓存资料'],
    [{ historyState: 'ready' }, false, '已准备'],
  ])('historyStateText(%j, %s) = %s', (player, frozen, text) => {
    expect(historyStateText(player, frozen)).toBe(text)
  })
})

describe('automation status texts', () => {
  const now = Date.UTC(2026, 0, 1, 12, 0, 0)
  const due = (ms) => new Date(now + ms).toISOString()

  it.each([
    [{ status: 'countdown', dueAt: due(2340) }, '2.3 秒后自动接受'],
    [{ status: 'countdown', dueAt: due(-5000) }, '0.0 秒后自动接受'],
    [{ status: 'countdown', dueAt: 'garbage' }, '0.0 秒后自动接受'],
    [{ status: 'accepted' }, '已接受对局'],
    [{ status: 'unsupported' }, '当前客户端暂不支持自动接受'],
    [{ status: 'idle' }, '自动接受已开启'],
    [null, ''],
  ])('acceptStatusText(%j)', (state, text) => {
    expect(acceptStatusText(state, now)).toBe(text)
  })

  it.each([
    [{ status: 'honor-countdown', dueAt: due(2600) }, '3 秒后跳过点赞'],
    [{ status: 'return-countdown', dueAt: due(2400) }, '2 秒后返回房间'],
    [{ status: 'queue-countdown', dueAt: due(-1) }, '0 秒后开始排队'],
    [{ status: 'not-leader' }, '已返回房间，等待队长开始'],
    [{ status: 'timeout' }, '等待房间超时，请手动操作'],
    [{ status: 'idle' }, '赛后自动流程已开启'],
    [undefined, ''],
  ])('postStatusText(%j)', (state, text) => {
    expect(postStatusText(state, now)).toBe(text)
  })

  it.each([
    [{ status: 'waiting-data' }, '等待其余玩家资料，分析完成后发送'],
    [{ status: 'sent' }, '选人简报已提交给英雄联盟客户端'],
    [{ status: 'nonsense' }, '等待进入选人'],
    [null, ''],
  ])('briefStatusText(%j)', (state, text) => {
    expect(briefStatusText(state)).toBe(text)
  })
})
