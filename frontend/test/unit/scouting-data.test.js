// The data functions behind the scouting components over their edge cases.
import { describe, expect, it } from 'vitest'
import { effectiveScoutQueue, findScoutMode, modeLabel, scoutModes } from '../../src/shared/scoutModes.js'
import { matchOutcome, summarizeArena, summarizeMatches } from '../../src/shared/match.js'
import { analysisHint, analysisLabel, rankLine, rankRecord, rosterProgress, scoutView } from '../../src/shared/scout.js'
import { cleanRiotId, fullRiotId, playerHistoryTarget, riotIdTarget } from '../../src/shared/riotId.js'
import { championLabel, lookupGameData, runeName, spriteCell, spriteStyle, rankEmblemUrl, splashUrl } from '../../src/shared/game-data.js'
import { participant } from '../session.js'

describe('scouting modes', () => {
  it('lists the twelve modes in catalog order', () => {
    expect(scoutModes.map((m) => m.queue)).toEqual([420, 440, 450, 2400, 400, 430, 490, 900, 1900, 1300, 1700, 1710])
    expect(findScoutMode(1700)).toMatchObject({ arena: true, map: 30, roles: false, ranked: false })
    expect([modeLabel(440), modeLabel(3140)]).toEqual(['灵活组排', '模式待确认'])
  })

  it.each([
    ['published choice wins', { actualScoutQueue: 440, queueId: 420 }, 440],
    ['party stage ARAM', { stage: 'party', queueId: 450, gameMode: 'ARAM' }, 450],
    ['party stage in the CONFLICT mode checks the map', { stage: 'party', queueId: 450, gameMode: 'CONFLICT', mapId: 12 }, 0],
    ['outside the party on another map', { stage: 'preparing', queueId: 450, gameMode: 'ARAM', mapId: 11 }, 0],
    ['mode compared in upper case', { stage: 'in-game', queueId: 2400, gameMode: 'aram_mayhem', mapId: 12 }, 2400],
    ['unknown game mode for the row', { stage: 'in-game', queueId: 420, gameMode: 'URF' }, 0],
    ['unknown map and mode keep the row', { stage: 'in-game', queueId: 420, mapId: 0, gameMode: '' }, 420],
    ['queue outside the catalog', { stage: 'party', queueId: 3140 }, 0],
  ])('effective queue: %s', (_, snapshot, queue) => {
    expect(effectiveScoutQueue(snapshot)).toBe(queue)
  })
})

describe('match summaries', () => {
  const game = (fields) => ({ queueId: 420, win: true, kills: 2, deaths: 1, assists: 3, duration: 1800, ...fields })
  const arena = (placement, teamCount, fields = {}) => ({ queueId: 1700, mapId: 30, arena: { placement, teamCount }, ...fields })

  it.each([
    ['remake at 300 s', game({ earlyEnd: true, duration: 300 }), 'remake'],
    ['no remake at 301 s', game({ earlyEnd: true, duration: 301 }), 'won'],
    ['unknown result', game({ win: null }), 'unknown'],
    ['loss', game({ win: false }), 'lost'],
    ['arena first place', arena(1, 8), 'won'],
    ['arena second place', arena(2, 8), 'unknown'],
    ['arena placement 33', arena(33), 'unknown'],
    ['arena placement above the team count', arena(5, 4), 'unknown'],
    ['arena team count of 1', arena(1, 1), 'unknown'],
    ['arena on another map', arena(1, 8, { mapId: 11 }), 'unknown'],
  ])('%s', (_, match, outcome) => {
    expect(matchOutcome(match)).toBe(outcome)
  })

  it('a remake counts in games only', () => {
    const summary = summarizeMatches([game({}), game({ win: false, kills: 0, deaths: 3, assists: 0 }), game({ earlyEnd: true, duration: 120, kills: 30 }), game({ win: null, kills: null })])
    expect(summary).toEqual({ arena: null, games: 4, wins: 1, losses: 1, outcomeGames: 2, kdaGames: 2, winRate: 50, kda: 5 / 4 })
    expect(summarizeMatches([])).toMatchObject({ games: 0, winRate: null, kda: null })
  })

  it('arena: top half is the floor of half the teams, and unusable results are left out', () => {
    const summary = summarizeArena([arena(4, 8), arena(4, 7), arena(3, 7), arena(1), arena(40), game({})])
    expect(summary).toEqual({
      placementGames: 4,
      firstPlaces: 1,
      averagePlace: 3,
      firstPlaceRate: 25,
      topHalfGames: 3,
      topHalf: 2,
      topHalfRate: (2 * 100) / 3,
    })
    expect(summarizeArena([game({})])).toBeNull()
    expect(summarizeArena([arena(40)])).toMatchObject({ placementGames: 0, averagePlace: null, firstPlaceRate: null })
  })
})

describe('scout view', () => {
  const withPositions = (positions) => {
    const p = participant(0)
    p.scout.queues[0].positions = positions.map(([position, games]) => ({ position, games }))
    return scoutView(p, 420).role
  }

  it.each([
    [[['TOP', 3], ['MIDDLE', 2]], { key: 'TOP', label: '上路', share: 60, known: 5 }],
    [[['TOP', 2], ['MIDDLE', 2]], { key: '', label: '位置较分散', share: null, known: 4 }],
    [[['TOP', 1], ['MIDDLE', 1]], { key: '', label: '位置记录较少', known: 2 }],
    [[['ARAM', 9], ['TOP', 0]], { key: '', label: '位置未记录', known: 0 }],
    [[['JUNGLE', 3]], { key: 'JUNGLE', share: 100 }],
    // Exactly half is enough to be the main position.
    [[['BOTTOM', 2], ['TOP', 1], ['UTILITY', 1]], { key: 'BOTTOM', label: '下路', share: 50, known: 4 }],
    // Three games with no leader: spread, not too few.
    [[['TOP', 1], ['MIDDLE', 1], ['JUNGLE', 1]], { key: '', label: '位置较分散', share: null, known: 3 }],
  ])('positions %j', (positions, role) => {
    expect(withPositions(positions)).toMatchObject(role)
  })

  it('reads the queue entry, lays its coverage over the report and builds the tags', () => {
    const p = participant(0)
    p.scout.complete = false
    p.scout.queues[0].coverage = { fetchedAt: '2026-12-16T09:00:00Z', complete: true, complete12: false, complete30: true }
    const view = scoutView(p, 420)
    expect(view.report).toMatchObject({ fetchedAt: '2026-12-16T09:00:00Z', complete: true, complete12: false })
    expect(view.periods.map((x) => [x.hours, x.complete])).toEqual([[12, false], [720, true]])
    expect(view.champion.average).toEqual([6.4, 4.1, 8.3])
    expect(view.tags).toEqual([
      { label: '本季全模式 40 场', title: 'S2026 · 本英雄全部模式；不受战绩列表筛选影响', tone: 'accent' },
      { label: '熟练度 7 级', title: '全部模式英雄熟练度 183,000 分；熟练度不换算为场次', tone: 'positive' },
    ])
    expect([view.ranked, view.roles, view.heroComplete, view.queueLabel]).toEqual([true, true, true, '单双排'])
    expect(view.ratingAnalysis).toBe(view.analysis)
  })

  it.each([
    ['unknown identity', (p) => ({ ...p, identityState: 'unavailable' }), 420, (v) => [v.report, v.periods[1].complete, v.tags]],
    ['another queue', (p) => p, 450, (v) => [v.mode, v.role, v.periods[0].stats.games, v.champion]],
  ])('%s reads as nothing known', (_, change, queue, pick) => {
    const view = scoutView(change(participant(0)), queue)
    expect(pick(view).every((x) => x === null || x === false || x === 0 || (Array.isArray(x) && x.length === 0))).toBe(true)
  })

  it('ranked champion statistics need a season; an average needs three numbers', () => {
    const p = participant(0)
    delete p.scout.season
    expect(scoutView(p, 420).champion).toBeNull()
    const q = participant(0)
    q.scout.champions[0].queues[0].average = [1, 2]
    expect(scoutView(q, 420).champion.average).toBeNull()
  })
})

describe('rank line', () => {
  const withProfile = (profile, identityState = 'known') => ({ ...participant(0), identityState, profile })
  const ready = (ranks, fields = {}, extra = {}) => ({ rankState: 'ready', ranks, fields, ...extra })
  it.each([
    ['unknown identity', withProfile(ready([]), 'unavailable'), '身份未提供', '客户端未提供有效身份，无法查询段位'],
    ['unranked', withProfile(ready([{ queue: 'RANKED_SOLO_5x5', tier: 'UNRANKED' }])), '未定级', undefined],
    ['gold with points', withProfile(ready([{ queue: 'RANKED_SOLO_5x5', tier: 'GOLD', division: 'II', lp: 37 }])), '黄金 II · 37 LP', undefined],
    ['master without points', withProfile(ready([{ queue: 'RANKED_SOLO_5x5', tier: 'MASTER', division: '' }])), '大师', undefined],
    ['timed out', withProfile({ rankState: 'failed', rankMessage: '段位读取超时' }), '段位查询超时', '段位读取超时'],
    ['failed', withProfile({ rankState: 'failed' }), '段位查询失败', '查询失败，可重试；战绩仍可独立使用'],
    ['ready without the queue', withProfile(ready([{ queue: 'RANKED_FLEX_SR', tier: 'GOLD' }])), '该队列段位未取得', '客户端未返回此模式的可核验段位，不能据此判断未定级'],
    ['unavailable', withProfile({ rankState: 'unavailable' }), '段位待确认', '客户端未提供可核验段位，可手动重试'],
    ['no profile', withProfile(undefined), '段位暂缺', '资料尚未取得；可用“刷新数据”统一重试'],
  ])('%s', (_, player, label, title) => {
    const line = rankLine(player)
    expect(line.label).toBe(label)
    if (title !== undefined) expect(line.title).toBe(title)
  })

  it('a retained rank says so, with the field time, and falls back to the plain rank field', () => {
    const player = withProfile(ready([{ queue: 'RANKED_FLEX_SR', tier: 'GOLD', division: 'I' }], { rank: { state: 'retained', fetchedAt: 'bad' } }, { rankMessage: '上次结果' }))
    const line = rankLine(player, 'RANKED_FLEX_SR')
    expect([line.retained, line.title]).toEqual([true, '保留上次段位 · 日期未知 · 上次结果'])
  })

  it.each([
    ['regional rank with both counts', { source: 'sgp', wins: 3, losses: 1 }, (p) => p, { wins: 3, losses: 1, rate: 75, scope: '排位' }],
    ['season of a complete report', { source: 'lcu', wins: 9, losses: 9 }, (p) => p, { wins: 33, losses: 27, rate: 55, scope: '本季', title: 'S2026 · 本季胜负，有效 60/60 场；独立于战绩列表筛选' }],
    ['retained partial season', null, (p) => ((p.scout.retained = true), (p.scout.complete = false), p), { scope: '上次本季已读' }],
    ['no season falls back to the rank', { wins: 1, losses: 0 }, (p) => (delete p.scout.season, p), { wins: 1, losses: 0, rate: 100, scope: '排位' }],
    ['nothing known', null, (p) => (delete p.scout.season, p), null],
  ])('record: %s', (_, rank, change, expected) => {
    const record = rankRecord(change(participant(0)), 'RANKED_SOLO_5x5', rank)
    if (expected === null) expect(record).toBeNull()
    else expect(record).toMatchObject(expected)
  })

  it('a complete report with an empty season still gives its line; unknown identities get none', () => {
    const p = participant(0)
    p.scout.queues[0].season = { games: 0, wins: 0, losses: 0, outcomeGames: 0 }
    expect(rankRecord(p, 'RANKED_SOLO_5x5', null)).toMatchObject({ wins: 0, losses: 0, rate: null, scope: '本季' })
    expect(rankRecord({ ...p, identityState: 'unavailable' }, 'RANKED_SOLO_5x5', { source: 'sgp', wins: 1, losses: 1 })).toBeNull()
  })
})

describe('analysis label and hint', () => {
  const metric = (key, score, games = 5) => ({ key, score, games })
  it.each([
    ['no score', { score: null }, '样本不足'],
    ['basic basis', { score: 5, basis: 'basic', metrics: [metric('damage', 9)] }, '基础评级'],
    ['best of 6.5 is strong', { score: 5, metrics: [metric('damage', 6.5), metric('vision', 2)] }, '输出较好'],
    ['best 6.4, worst 3.5 is weak', { score: 5, metrics: [metric('damage', 6.4), metric('vision', 3.5), metric('cs', 3.5)] }, '视野偏弱'],
    ['outcome never counts', { score: 5, metrics: [metric('outcome', 9), metric('damage', 5)] }, '表现均衡'],
    ['metrics without games or name do not count', { score: 5, metrics: [metric('damage', 9, 0), metric('luck', 9)] }, '表现均衡'],
  ])('%s', (_, analysis, label) => {
    expect(analysisLabel(analysis)).toBe(label)
  })

  it.each([
    [{ score: null }, null, '尚无可评分的本模式记录；读取中或未知字段不记为低分。'],
    [{ score: 6.25, scoredGames: 8, games: 10, basis: 'mixed', confidence: 'high', metrics: [] }, null, '分析范围 · 6.3 / 10 · 评分有效 8 / 已读 10 场 · 混合评级 · 较高置信度 · 表现均衡'],
    [{ score: 7, scoredGames: 3, games: 3, basis: 'odd', provisional: true, metrics: [] }, { queueId: 440, label: '亮眼', place: 1, rated: 4 }, '灵活组排 · 近30天 · 亮眼 · 队内第 1 名，共 4 人可评 · 7.0 / 10 · 评分有效 3 / 已读 3 场 · 基础评级 · 暂定 · 表现均衡'],
    [{ score: 5, basis: 'comparative', confidence: 'odd', metrics: [] }, null, '分析范围 · 5.0 / 10 · 评分有效 0 / 已读 0 场 · 对比评级 · 低置信度 · 表现均衡'],
  ])('hint %#', (analysis, rating, hint) => {
    expect(analysisHint(analysis, rating)).toBe(hint)
  })
})

describe('roster progress', () => {
  it('counts identities, histories, complete and partial reports and the time range', () => {
    const players = [0, 1, 2, 3].map((s) => participant(s))
    players[1].scout.queues[0].coverage = { fetchedAt: '2026-12-16T08:00:00Z', complete: false, complete12: true, complete30: true }
    players[2] = participant(2, { report: 'loading' })
    players[3].identityState = 'unavailable'
    players.push({ key: 'x', identityState: 'known', historyState: 'empty', scout: { retained: true, queues: [{ queueId: 420 }], complete12: true, complete30: true, complete: true } })
    const progress = rosterProgress(players, 420)
    expect(progress).toEqual({
      total: 5,
      known: 4,
      complete: 2,
      loading: 1,
      partial: 1,
      recent: 3,
      retained: 1,
      earliest: '2026-12-16T08:00:00.000Z',
      latest: '2026-12-16T09:59:00.000Z',
      untimed: 2,
    })
    // Outside the ranked modes a report is complete without its season.
    expect(rosterProgress(players, 450)).toMatchObject({ complete: 0, partial: 0, untimed: 4 })
  })
})

describe('history targets', () => {
  it.each([
    ['  名字 \u200E# 标签\u200B', '名字#标签', '名字#标签'],
    ['a#b#c', 'a#b#c', ''],
    ['#tag', '#tag', ''],
    ['na\u0007me#tag', 'na\u0007me#tag', ''],
    ['\uFEFF名字\u0085#\u2066tag\u2069 ', '名字#tag', '名字#tag'],
  ])('%j', (text, cleaned, full) => {
    expect([cleanRiotId(text), fullRiotId(text)]).toEqual([cleaned, full])
  })

  it.each([
    ['live player', participant(0), false, { kind: 'livePlayer', key: 'p-1', label: '星夜拾光#1001', connectionId: 7 }],
    ['captured player opens by name', participant(0), true, { kind: 'riotId', riotId: '星夜拾光#1001', label: '星夜拾光#1001', connectionId: 7 }],
    ['stale player opens by name', { ...participant(0), stale: true }, false, { kind: 'riotId', riotId: '星夜拾光#1001' }],
    ['unknown identity', { ...participant(0), identityState: 'unavailable' }, false, null],
    ['captured without a full ID', { ...participant(0), displayName: '玩家资料加载中' }, true, null],
  ])('%s', (_, player, captured, target) => {
    const result = playerHistoryTarget(player, captured)
    if (target === null) expect(result).toBeNull()
    else expect(result).toMatchObject(target)
  })

  it('a name target needs a connection id', () => {
    expect(riotIdTarget('a#b', undefined)).toBeNull()
    expect(riotIdTarget('a#b', 0)).toMatchObject({ kind: 'riotId', connectionId: 0 })
  })
})

describe('built-in game data fallbacks', () => {
  it.each([
    [() => championLabel(1), 'Annie'],
    [() => championLabel(99999), '英雄 #99999'],
    [() => championLabel(0), '英雄未知'],
    [() => championLabel(undefined), '英雄未知'],
    [() => runeName(8100), '主宰'],
    [() => runeName(8437), '符文 #8437'],
    [() => lookupGameData('spells', 74)?.name, '闪现'],
    [() => lookupGameData('runes', 1), null],
    [() => rankEmblemUrl('UNRANKED'), ''],
    [() => splashUrl(1), ''],
    [() => spriteStyle('champions', 1, 38), null],
  ])('%s', (fn, expected) => {
    expect(fn()).toBe(expected)
  })
})

describe('sprite cells', () => {
  it('scales the cell and the sheet to the drawn size', () => {
    expect(spriteCell({ sprite: 'item0.png', x: 96, y: 48, w: 48, h: 48 }, { width: 480, height: 480 }, 24)).toEqual({
      width: '24px',
      height: '24px',
      backgroundImage: 'url("/game-data/sprite/item0.png")',
      backgroundPosition: '-48px -24px',
      backgroundSize: '240px 240px',
    })
    expect(spriteCell({ sprite: 'x.png', x: 0, y: 0, w: 0, h: 48 }, { width: 480, height: 480 }, 24)).toBeNull()
    expect(spriteCell({ sprite: 'x.png', x: 0, y: 0, w: 48, h: 48 }, null, 24)).toBeNull()
  })
})
