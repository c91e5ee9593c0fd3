// Every text function of the message table, called with sample arguments. Values are
// inserted as given, in argument order.
import { describe, expect, it } from 'vitest'
import { messages } from '../../src/shared/messages.js'

const at = (path) => path.split('.').reduce((node, key) => node[key], messages)

// [entry, arguments, text]
const FORMATS = [
  ['app.automationEnabledHint', ['v1'], '游戏辅助：v1 项开启，打开游戏辅助页'],
  ['app.automationCount', ['v1'], '自动 v1 项 '],
  ['common.seconds', ['v1'], 'v1 秒'],
  ['common.games', ['v1'], 'v1 场'],
  ['common.expandChampions', ['v1'], '查看全部 v1 位英雄'],
  ['common.gamesNative', ['v1'], 'v1 场'],
  ['common.recentGames', ['v1'], '最近 v1 场'],
  ['common.page', ['v1'], '第 v1 页'],
  ['common.level', ['v1'], 'v1 级'],
  ['automationView.enabledCount', ['v1'], 'v1 项开启'],
  ['automationView.secondsText', ['v1'], 'v1 秒'],
  ['championAnalysis.csPerMinute', ['v1'], 'v1 CS/分'],
  ['championAnalysis.outcomeDetail', ['v1', 'v2', 'v3'], 'v1 胜 / v2 负；有效胜负 v3 场'],
  ['championAnalysis.scopeHelp', ['v1'], 'v1，不代表完整赛季。'],
  ['clientSidebar.members', ['v1'], ' · v1 人'],
  ['clientSidebar.holdHelp', ['v1'], '局内按住 v1 查看双方'],
  ['clientSidebar.shortcutHelp', ['v1'], 'v1 显示局内快览'],
  ['gameIcon.unknownResource', ['v1'], '未知资源 #v1'],
  ['guidePanel.attribution', ['v1', 'v2'], '来源 OP.GG · v1 · v2'],
  ['historyNotice.incomplete', ['v1', 'v2', 'v3'], ' 数据不完整：返回 v1 条，已核验 v2 场，排除 v3 条。 '],
  ['historyNotice.denominatorHelp', ['v1', 'v2', 'v3'], 'v1：胜率按 v2 场确定胜负计算；汇总 KDA 按 v3 场完整数据计算（总击杀＋总助攻）÷ max(1, 总死亡)。未知字段不计入相应统计。 '],
  ['historyServiceStatus.secondsAgo', ['v1'], '更新于 v1 秒前'],
  ['historyServiceStatus.minutesAgo', ['v1'], '更新于 v1 分钟前'],
  ['historyServiceStatus.hoursAgo', ['v1'], '更新于 v1 小时前'],
  ['historyServiceStatus.retryAfter', ['v1'], '约 v1 秒后自动重试。'],
  ['historyServiceStatus.waitBeforeRetry', ['v1'], '请等待约 v1 秒后重试。'],
  ['homeView.level', ['v1'], '等级 v1 · '],
  ['homeView.sampleCount', ['v1', 'v2'], 'v1 / v2 场'],
  ['homeView.pageRange', ['v1'], '可输入 1–v1 页'],
  ['matchBuild.removedCount', ['v1'], '出售、移除与撤销 · v1 条记录'],
  ['matchDetails.team', ['v1'], '队伍 v1'],
  ['matchDetails.perMinute', ['v1'], 'v1/分'],
  ['matchDetails.maskedPlayer', ['v1'], '玩家 v1（身份未提供）'],
  ['matchDetails.playerCount', ['v1'], 'v1 名玩家'],
  ['matchDetails.partialPlayers', ['v1'], '已取得 v1 / 10 人资料'],
  ['matchDetails.wardPair', ['v1', 'v2'], 'v1 / v2'],
  ['matchDetails.controlWards', ['v1'], '真眼 v1'],
  ['matchDetails.towers', ['v1'], '防御塔 v1'],
  ['matchDetails.dragons', ['v1'], '巨龙 v1'],
  ['matchDetails.barons', ['v1'], '男爵 v1'],
  ['matchDetails.inhibitors', ['v1'], '水晶 v1'],
  ['matchDetails.heralds', ['v1'], '先锋 v1'],
  ['matchDetails.grubs', ['v1'], '巢虫 v1'],
  ['matchDetails.kdaRate', ['v1', 'v2'], 'v1 KDA · 参团 v2'],
  ['matchDetails.taken', ['v1'], '承伤 v1'],
  ['matchDetails.economy', ['v1', 'v2'], 'v1 · 金币 v2'],
  ['matchDetails.wards', ['v1', 'v2'], '插眼 v1 · 排眼 v2'],
  ['matchDetails.matchStatistics', ['v1'], '对局 #v1。未取得的数值显示 —；明确提前结束且不超过 5 分钟的记录标为重开，不计入胜率或 KDA。'],
  ['playerHistoryNavigation.open', ['v1'], '查看 v1 的战绩'],
  ['playerHistoryNavigation.matchDetails', ['v1', 'v2'], '查看 v1 · v2 的对局详情'],
  ['playerHistoryNavigation.roomPreview', ['v1'], '查看 v1 的已准备资料'],
  ['matchHistoryRow.perMinute', ['v1'], ' · v1/分'],
  ['matchRoom.groupCoverage', ['v1', 'v2'], '分组标识已返回 v1 / v2 人 · 国服组队规则待实机核验'],
  ['matchRoster.members', ['v1'], ' v1 人'],
  ['matchSummary.perMinute', ['v1'], 'v1 / 分'],
  ['matchSummary.wards', ['v1', 'v2'], '放置 v1 / 排除 v2'],
  ['matchSummary.rune', ['v1'], '符文 #v1'],
  ['matchTimeline.frames', ['v1'], 'v1 个时间点'],
  ['matchTimeline.eventCount', ['v1'], 'v1 条事件'],
  ['matchTimeline.position', ['v1', 'v2', 'v3'], 'v1 · v2 · 金币 v3'],
  ['matchTimeline.sampling', ['v1'], '显示 v1 的实际采样位置；事件标记取当前时间前后 30 秒。'],
  ['mayhemAugments.tier', ['v1'], 'v1级'],
  ['mayhemAugments.count', ['v1'], 'v1 项'],
  ['mayhemAugments.candidates', ['v1'], '本次候选 v1 / 3'],
  ['mayhemAugments.rates', ['v1', 'v2'], '胜率 v1 · v2'],
  ['mayhemAugments.scores', ['v1', 'v2'], '表现分 v1 · 热度分 v2'],
  ['mayhemAugments.remove', ['v1'], '移除v1'],
  ['mayhemAugments.unavailableItems', ['v1'], '来源有 v1 项缺少名称或说明，未列入列表。'],
  ['mayhemAugments.compare', ['v1'], '比较v1'],
  ['mayhemAugments.expand', ['v1'], '显示全部 v1 项'],
  ['overlayView.cutoff', ['v1', 'v2', 'v3'], '统计截至 v1v2v3'],
  ['overlayView.hold', ['v1'], '按住 v1 随时查看'],
  ['overlayView.shortcut', ['v1'], 'v1 调出'],
  ['overlayView.autoHide', ['v1', 'v2'], 'v1 · 6 秒后收起 · v2'],
  ['overlayView.holdHelp', ['v1'], '松开 v1 隐藏 · 鼠标操作传给游戏'],
  ['overlayView.manualHelp', ['v1', 'v2'], 'v1 v2 · Esc 隐藏'],
  ['overviewPerformance.sample', ['v1', 'v2', 'v3'], 'v1 场有效 · v2 胜 v3 负'],
  ['overviewPerformance.participationHint', ['v1'], 'v1场完整对局数据的平均参团率'],
  ['overviewPerformance.participation', ['v1'], '参团 v1'],
  ['overviewPerformance.championStats', ['v1', 'v2', 'v3'], 'v1胜 v2负 · v3 KDA'],
  ['overviewPerformance.knownPositions', ['v1'], 'v1 场已记录'],
  ['overviewPerformance.roleSample', ['v1', 'v2', 'v3'], 'v1 v2场 / v3场位置样本'],
  ['participantAvatar.missingChampion', ['v1'], '英雄图标暂不可用（#v1）'],
  ['playerCardData.read30Days', ['v1'], '30天已读 v1 场'],
  ['playerCardData.roleCount', ['v1', 'v2'], 'v1 v2 场'],
  ['playerCardData.roleHint', ['v1', 'v2', 'v3', 'v4'], '近30天 · v1；有效位置 v2/v3 场。v4；不代表本局分路。'],
  ['playerCardData.validGames', ['v1'], '有效 v1 场'],
  ['playerCardData.readGames', ['v1'], '已读 v1 场'],
  ['playerCardData.outcomes', ['v1', 'v2'], 'v1胜 / v2负'],
  ['playerCardData.championAverage', ['v1', 'v2'], '当前赛季 · v1 · 本英雄 v2 场有效记录的平均 K / D / A'],
  ['playerCardData.seasonQueue', ['v1'], '本季v1'],
  ['playerCardData.championOutcomes', ['v1', 'v2'], ' · v1胜 / v2负'],
  ['playerCardData.independentScope', ['v1', 'v2'], 'v1 · 独立时间范围统计，获取于 v2；与战绩列表场数无关'],
  ['playerCardData.last12HoursHint', ['v1', 'v2', 'v3', 'v4'], 'v1 · 最近12小时，胜负有效 v2/v3 场v4'],
  ['playerCardData.recordedGames', ['v1'], 'v1 场记录'],
  ['playerCardData.last30DaysHint', ['v1', 'v2', 'v3', 'v4'], 'v1 · 最近30天，胜负有效 v2/v3 场v4'],
  ['playerCardData.cutoffHint', ['v1', 'v2', 'v3', 'v4', 'v5', 'v6'], 'v1 · v2，v3 场；KDA 有效 v4 场；统计截至 v5；v6'],
  ['playerProfileHeader.level', ['v1'], '等级 v1'],
  ['playerProfileHeader.outcomes', ['v1', 'v2', 'v3'], 'v1 v2 胜 / v3 负'],
  ['playerScoutCard.recentHistory', ['v1'], '近期战绩：v1'],
  ['playerTabs.close', ['v1'], '关闭 v1'],
  ['playerView.outcomes', ['v1', 'v2'], 'v1 胜 v2 负'],
  ['playerView.emptyMode', ['v1'], 'v1（无记录） '],
  ['playerView.recentGames', ['v1'], ' 最近 v1 场 '],
  ['playerView.fetchedAt', ['v1'], '战绩获取于 v1'],
  ['playerView.statistics', ['v1'], '本局统计说明 · v1'],
  ['playerView.championRecords', ['v1', 'v2', 'v3'], 'v1 · 本英雄v2 v3 场。'],
  ['playerView.mastery', ['v1', 'v2'], '英雄熟练度 v1 级 · v2 分，独立于赛季场次。'],
  ['playerView.rankedCutoff', ['v1', 'v2', 'v3', 'v4', 'v5'], '排位统计截至 v1v2。近30天胜负有效 v3 场，KDA 有效 v4 场。v5'],
  ['playerView.role', ['v1'], '近30天位置：v1；不代表本局分路。'],
  ['playerView.excludedRecords', ['v1'], 'v1 条记录未纳入统计 '],
  ['playerView.incomplete', ['v1', 'v2', 'v3'], ' 数据不完整：v1 条中核验 v2 场，排除或去重 v3 条。统计只使用已核验记录。 '],
  ['playerView.page', ['v1'], '第 v1 页'],
  ['playerView.searching', ['v1', 'v2', 'v3'], '正在查找v1v2，已找到 v3 场…'],
  ['playerView.retainedRecords', ['v1'], 'v1 · 已有记录保留'],
  ['playerView.gameRange', ['v1', 'v2'], 'v1–v2 场'],
  ['playerView.pageSize', ['v1'], '每页 v1 场'],
  ['playerView.foundPages', ['v1'], '已找到 v1 页'],
  ['playerView.totalPages', ['v1'], '共 v1 页'],
  ['playerView.pageRange', ['v1'], '可输入 1–v1 页；未获取的页按需查找'],
  ['playstylePanel.roleCount', ['v1', 'v2'], 'v1，v2场'],
  ['playstylePanel.range', ['v1'], '本地时间 · 0–v1 场/小时'],
  ['playstylePanel.timedGames', ['v1'], 'v1场已记录开始时间的对局'],
  ['playstylePanel.hourCount', ['v1', 'v2', 'v3'], 'v1:00–v2:59 · v3场'],
  ['premadeBadge.hint', ['v1'], '客户端返回的同组标识 · v1 人 · 国服组队含义待实机验证'],
  ['premadeBadge.label', ['v1', 'v2'], '同组 v1 · v2人'],
  ['playerAnalysis.modeScope', ['v1'], 'v1 · 近30天'],
  ['playerAnalysis.teamPlace', ['v1', 'v2'], 'v1/v2'],
  ['playerAnalysis.teamPlaceHint', ['v1', 'v2'], '队内第 v1 名，共 v2 人可评'],
  ['playerAnalysis.samples', ['v1', 'v2'], '评分有效 v1 / 已读 v2 场'],
  ['playerAnalysis.metricGames', ['v1'], 'v1 场有效'],
  ['playerAnalysis.strong', ['v1'], 'v1较好'],
  ['playerAnalysis.weak', ['v1'], 'v1偏弱'],
  ['arena.first', ['v1'], 'v1 夺冠'],
  ['arena.average', ['v1'], '平均 v1 名'],
  ['arena.place', ['v1'], '第 v1 名'],
  ['arena.teams', ['v1'], 'v1 支小队'],
  ['arena.samples', ['v1'], '名次有效 v1 场'],
  ['arena.topHalfHint', ['v1'], '仅统计完整确认小队总数与名次的 v1 场；名次不大于小队总数的一半（向下取整）'],
  ['arena.hint', ['v1', 'v2'], '夺冠率＝第1名场次÷名次有效场次；v1 场名次有效 / 已读 v2 场；普通胜负字段不作夺冠依据'],
  ['modeScouting.remakes', ['v1'], '重开 v1 场'],
  ['modeScouting.scope', ['v1', 'v2'], 'v1 · 已读 v2 场'],
  ['modeScouting.auto', ['v1'], '本局：v1 · 自动'],
  ['modeScouting.viewing', ['v1'], '查看：v1参考'],
  ['modeScouting.current', ['v1'], '本局：v1'],
  ['rankPanel.knownWins', ['v1'], 'v1 胜'],
  ['rankPanel.outcomes', ['v1', 'v2'], 'v1 胜 / v2 负'],
  ['recentForm.recent', ['v1'], '近五场：v1'],
  ['reviewRoom.context', ['v1', 'v2', 'v3'], 'v1 · 对局 #v2 · v3'],
  ['rosterProgress.loading', ['v1'], '正在补齐 v1 人统计'],
  ['rosterProgress.partial', ['v1'], 'v1 人为已读范围'],
  ['rosterProgress.retained', ['v1'], 'v1 人保留上次统计'],
  ['runePage.stat', ['v1'], '属性 #v1'],
  ['settingsPanel.diagnosticSaved', ['v1'], '已保存本地诊断：v1'],
  ['settingsPanel.systemTheme', ['v1'], '当前跟随系统：v1。'],
  ['settingsPanel.previewTheme', ['v1'], 'v1局内快览使用深色。'],
  ['settingsPanel.applied', ['v1', 'v2'], '当前生效：v1 · v2'],
  ['settingsPanel.build', ['v1', 'v2'], '构建 v1 · 游戏资源 v2'],
  ['sidebarPlayer.summary', ['v1', 'v2', 'v3'], 'v1 · v2 · 等级 v3'],
  ['sidebarPlayer.readGames', ['v1'], '已读 v1 场，正在补齐'],
]

// Formats that choose their wording by an argument.
const CHOICES = [
  ['guidePanel.partStatus', ['出装', 'pending'], '出装 · 待加载'],
  ['guidePanel.partStatus', ['出装', 'loading'], '出装 · 读取中'],
  ['guidePanel.partStatus', ['出装', 'failed'], '出装 · 读取失败'],
  ['guidePanel.partStatus', ['出装', 'retained'], '出装 · 暂用上次结果'],
  ['guidePanel.partStatus', ['出装', 'ready'], '出装'],
  ['guidePanel.partStatus', ['出装', 'constructor'], '出装'],
  ['settingsPanel.queueResult', ['verified', 42], '已核对 42 场，本次连接已启用海克斯直查'],
  ['settingsPanel.queueResult', ['insufficient', 12], '海克斯样本不足21场，继续使用现有查询'],
  ['settingsPanel.queueResult', ['mismatch', 30], '对照结果未通过，继续使用现有查询'],
  ['settingsPanel.heap', [12.5], '堆内存 12.5 MiB'],
  ['settingsPanel.tasks', [7], '协程 7'],
]

function functionPaths(table, prefix = '') {
  return Object.entries(table).flatMap(([key, value]) => {
    if (typeof value === 'function') return [`${prefix}${key}`]
    if (value && typeof value === 'object' && !Array.isArray(value)) return functionPaths(value, `${prefix}${key}.`)
    return []
  })
}

describe('message formats', () => {
  it('covers every format entry', () => {
    const covered = new Set([...FORMATS, ...CHOICES].map(([path]) => path))
    expect(functionPaths(messages).sort()).toEqual([...covered].sort())
  })

  it.each(FORMATS)('%s', (path, args, text) => {
    expect(at(path)(...args)).toBe(text)
  })

  it.each(CHOICES)('%s %j', (path, args, text) => {
    expect(at(path)(...args)).toBe(text)
  })

  it('inserts numbers as written, without grouping', () => {
    expect(messages.common.games(12345)).toBe('12345 场')
    expect(messages.matchDetails.wardPair(0, 3.5)).toBe('0 / 3.5')
  })
})
