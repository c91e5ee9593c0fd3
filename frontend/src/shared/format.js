// Text formatters and fixed lookup tables. Each formatter takes one value (or a record
// where said) and returns display text; null, undefined and NaN count as no value.
import { messages } from './messages.js'
import { arenaResult, isArenaMatch, isRemake } from './match.js'
import { championRecord } from './game-data.js'

const DASH = '—'
const absent = (value) => value === null || value === undefined || Number.isNaN(value)

export function formatPercent(value) {
  return absent(value) ? DASH : `${Math.round(value)}%`
}

export function formatFixed2(value) {
  return absent(value) ? DASH : Number(value).toFixed(2)
}

export function formatValue(value) {
  return absent(value) ? DASH : String(value)
}

export function formatKda(match) {
  const m = match ?? {}
  return [m.kills, m.deaths, m.assists].map(formatValue).join(' / ')
}

// Seconds as minutes and two-digit seconds: 65 → "1:05".
export function formatDuration(seconds) {
  if (absent(seconds)) return DASH
  const whole = Math.floor(Number(seconds))
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`
}

const DATE_FORMAT = new Intl.DateTimeFormat('zh-CN', {
  month: 'numeric',
  day: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
})

// A time text in the user's local time.
export function formatDate(text) {
  if (typeof text !== 'string' || text === '') return '日期未知'
  const at = Date.parse(text)
  return Number.isFinite(at) ? DATE_FORMAT.format(at) : '日期未知'
}

const QUEUE_NAMES = new Map([
  [0, '自定义 / 其他'],
  [400, '匹配征召'],
  [420, '单双排'],
  [430, '匹配'],
  [440, '灵活排位'],
  [450, '极地大乱斗'],
  [490, '快速匹配'],
  [700, '冠军杯赛'],
  [1700, '斗魂竞技场'],
  [1710, '斗魂竞技场（1710）'],
  [1900, '无限火力'],
  [2400, '海克斯大乱斗'],
  [3140, '训练模式'],
])

const MAP_NAMES = new Map([
  [11, '召唤师峡谷'],
  [12, '嚎哭深渊'],
  [30, '斗魂竞技场'],
])

const POSITION_NAMES = new Map([
  ['TOP', '上路'],
  ['JUNGLE', '打野'],
  ['MIDDLE', '中路'],
  ['BOTTOM', '下路'],
  ['UTILITY', '辅助'],
])

const TIER_NAMES = new Map([
  ['NONE', '未定级'],
  ['UNRANKED', '未定级'],
  ['IRON', '黑铁'],
  ['BRONZE', '青铜'],
  ['SILVER', '白银'],
  ['GOLD', '黄金'],
  ['PLATINUM', '铂金'],
  ['EMERALD', '翡翠'],
  ['DIAMOND', '钻石'],
  ['MASTER', '大师'],
  ['GRANDMASTER', '宗师'],
  ['CHALLENGER', '王者'],
])

// Names of single matches' queues; a separate table from the scouting modes' labels.
export function queueName(id) {
  return QUEUE_NAMES.get(id) ?? `模式 ${formatValue(id)}`
}

// Map 0 is how sources say they do not know the map.
export function mapName(id) {
  if (absent(id) || id === 0) return '地图未知'
  return MAP_NAMES.get(id) ?? `地图 #${id}`
}

export function positionName(position) {
  return POSITION_NAMES.get(position) ?? '位置未获取'
}

export function tierName(tier) {
  return TIER_NAMES.get(tier) ?? '段位未知'
}

export function resultText(match) {
  if (isArenaMatch(match)) {
    const arena = arenaResult(match)
    return arena ? messages.arena.place(arena.placement) : messages.arena.pending
  }
  if (isRemake(match)) return '重开'
  if (absent(match?.win)) return '未知'
  return match.win ? '胜利' : '失败'
}

// Placeholders that stand in for a name the client has not given yet.
const NAME_PLACEHOLDERS = new Set(['玩家资料加载中', '玩家名称暂不可用', '身份暂不可用'])

export function hasRealName(player) {
  const name = typeof player?.displayName === 'string' ? player.displayName.trim() : ''
  return name !== '' && !NAME_PLACEHOLDERS.has(name)
}

// The name to show for a participant; `seat` numbers unnamed players.
export function shownName(player, seat) {
  if (hasRealName(player)) return player.displayName
  if (player?.identityState === 'unavailable') {
    return player.historyState === 'loading' ? '正在确认玩家身份' : '身份暂不可用'
  }
  const champion = championRecord(player?.championId)
  const base = champion?.name ?? (absent(seat) ? '玩家' : `玩家 ${seat}`)
  return `${base} · 姓名未获取`
}

// What is known about a participant's history; the first rule that applies wins.
export function historyStateText(player, frozen = false) {
  const state = player?.historyState
  if (player?.identityState === 'unavailable') {
    return state === 'loading' ? '正在确认玩家身份' : '身份未提供'
  }
  if (player?.stale) return '旧资料 · 可主动更新'
  switch (state) {
    case 'loading':
      return '正在准备'
    case 'failed':
      return '准备失败 · 可重试'
    case 'pending':
      if (frozen) return '未获取 · 可手动查询'
      return player.error ? '准备已暂停' : '尚未准备'
    case 'empty':
      return '暂无战绩'
  }
  return player?.cached ? '缓存资料' : '已准备'
}
