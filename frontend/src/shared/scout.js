// The scouting data of one player as the components read it: the report seen for one
// queue, the rank line, the analysis label and hint, and the roster's progress.
import { messages } from './messages.js'
import { findScoutMode, modeLabel } from './scoutModes.js'
import { formatDate, positionName, tierName } from './format.js'

const t = messages
const POSITIONS = new Set(['TOP', 'JUNGLE', 'MIDDLE', 'BOTTOM', 'UTILITY'])
const num = (value) => typeof value === 'number' && Number.isFinite(value)
const grouped = new Intl.NumberFormat('zh-CN')

export const emptySummary = () => ({ arena: null, games: 0, wins: 0, losses: 0, outcomeGames: 0, kdaGames: 0, winRate: null, kda: null })

const knownIdentity = (player) => player?.identityState === 'known'
const queueEntry = (report, queue) => (Array.isArray(report?.queues) ? report.queues.find((q) => q?.queueId === queue) : undefined) ?? null

function roleOf(entry) {
  const positions = (entry?.positions ?? [])
    .filter((p) => POSITIONS.has(p?.position) && num(p.games) && p.games >= 1)
    .sort((a, b) => b.games - a.games)
  const total = positions.reduce((sum, p) => sum + p.games, 0)
  const top = positions[0]
  const second = positions[1]
  const dominates = total >= 3 && top && (!second || top.games > second.games) && top.games / total >= 0.5
  if (dominates) {
    return { key: top.position, label: positionName(top.position), count: top.games, share: (top.games * 100) / total, known: total, positions }
  }
  let label = '位置未记录'
  if (total >= 3) label = '位置较分散'
  else if (total >= 1) label = '位置记录较少'
  return { key: '', label, count: 0, share: null, known: total, positions }
}

function tagsOf(report, hero) {
  const tags = []
  if (hero && num(hero.games) && report?.season) {
    const name = report.season.name ?? ''
    tags.push({
      label: `${report.complete ? '本季全模式' : '本季已读'} ${hero.games} 场`,
      title: `${name} · 本英雄全部模式${report.complete ? '' : '已读取范围'}；不受战绩列表筛选影响`,
      tone: 'accent',
    })
  }
  if (hero?.mastery) {
    tags.push({
      label: `熟练度 ${hero.mastery.level} 级`,
      title: `全部模式英雄熟练度 ${grouped.format(hero.mastery.points ?? 0)} 分；熟练度不换算为场次`,
      tone: 'positive',
    })
  }
  return tags.slice(0, 3)
}

// The report of a player seen for queue `queue`.
export function scoutView(player, queue = 420) {
  let report = knownIdentity(player) ? (player.scout ?? null) : null
  const mode = queueEntry(report, queue)
  const rating = player?.teamRating ?? null
  const ratingAnalysis = rating ? (queueEntry(report, rating.queueId)?.analysis ?? null) : null
  if (report && mode?.coverage) {
    const { fetchedAt, complete, complete12, complete30 } = mode.coverage
    report = { ...report, fetchedAt, complete, complete12, complete30 }
  }
  const row = findScoutMode(queue)
  const ranked = Boolean(row?.ranked)
  const roles = Boolean(row?.roles)
  const arena = Boolean(row?.arena)
  const hero = (report?.champions ?? []).find((c) => c?.championId === player?.championId && num(c.championId) && c.championId > 0) ?? null
  let champion = null
  const heroQueue = (hero?.queues ?? []).find((q) => q?.queueId === queue)
  if (heroQueue && (!ranked || report.season)) {
    champion = {
      stats: heroQueue.stats ?? emptySummary(),
      average: Array.isArray(heroQueue.average) && heroQueue.average.length === 3 ? heroQueue.average : null,
    }
  }
  const periods = [
    { hours: 12, stats: mode?.twelve ?? emptySummary(), complete: mode ? Boolean(report.complete12) : false },
    { hours: 720, stats: mode?.month ?? emptySummary(), complete: mode ? Boolean(report.complete30) : false },
  ]
  return {
    report,
    mode,
    rating,
    ratingAnalysis,
    analysis: mode?.analysis ?? null,
    hero,
    champion,
    periods,
    role: roles ? roleOf(mode) : null,
    ranked,
    arena,
    roles,
    heroComplete: Boolean(ranked ? report?.complete : report?.complete30),
    overall: periods[1].stats,
    tags: tagsOf(report, hero),
    queueLabel: modeLabel(queue),
  }
}

const rate = (wins, losses) => (wins + losses > 0 ? (wins * 100) / (wins + losses) : null)
const RANKED_SCOPE = { scope: '排位', title: '当前所选排位模式的胜负；与最近30天及本季已读记录的范围不同' }

// The win–loss line under a rank; none for a player without a known identity.
export function rankRecord(player, queueWord = 'RANKED_SOLO_5x5', rank = null) {
  if (!knownIdentity(player)) return null
  const bothKnown = num(rank?.wins) && num(rank?.losses)
  if (rank?.source === 'sgp' && bothKnown) return { wins: rank.wins, losses: rank.losses, rate: rate(rank.wins, rank.losses), ...RANKED_SCOPE }
  const report = player.scout
  const season = queueEntry(report, queueWord === 'RANKED_FLEX_SR' ? 440 : 420)?.season
  if (report?.season && season && (season.outcomeGames > 0 || (report.complete && season.games === 0))) {
    const whole = report.complete && season.outcomeGames === season.games
    const scope = `${report.retained ? '上次' : ''}${whole ? '本季' : '本季已读'}`
    return {
      wins: season.wins,
      losses: season.losses,
      rate: rate(season.wins, season.losses),
      scope,
      title: `${report.season.name ?? ''} · ${scope}胜负，有效 ${season.outcomeGames}/${season.games} 场；独立于战绩列表筛选`,
    }
  }
  if (bothKnown) return { wins: rank.wins, losses: rank.losses, rate: rate(rank.wins, rank.losses), ...RANKED_SCOPE }
  return null
}

export function rankLine(player, queueWord = 'RANKED_SOLO_5x5') {
  const profile = player?.profile ?? null
  const rank = profile?.rankState === 'ready' ? ((profile.ranks ?? []).find((r) => r?.queue === queueWord) ?? null) : null
  const field = profile?.fields?.[`rank/${queueWord}`] ?? profile?.fields?.rank ?? null
  const retained = field?.state === 'retained'
  const message = typeof profile?.rankMessage === 'string' ? profile.rankMessage : ''
  let label
  let title
  if (!knownIdentity(player)) {
    label = '身份未提供'
    title = '客户端未提供有效身份，无法查询段位'
  } else if (rank) {
    if (rank.tier === 'NONE' || rank.tier === 'UNRANKED') label = '未定级'
    else label = `${tierName(rank.tier)} ${rank.division ?? ''}${num(rank.lp) ? ` · ${rank.lp} LP` : ''}`.trim()
    title = `${retained ? '保留上次段位' : '段位获取时间'} · ${formatDate(field?.fetchedAt)}${message ? ` · ${message}` : ''}`
  } else if (profile?.rankState === 'failed') {
    label = message.includes('超时') ? '段位查询超时' : '段位查询失败'
    title = message || '查询失败，可重试；战绩仍可独立使用'
  } else if (profile?.rankState === 'ready') {
    label = '该队列段位未取得'
    title = '客户端未返回此模式的可核验段位，不能据此判断未定级'
  } else if (profile?.rankState === 'unavailable') {
    label = '段位待确认'
    title = message || '客户端未提供可核验段位，可手动重试'
  } else {
    label = '段位暂缺'
    title = '资料尚未取得；可用“刷新数据”统一重试'
  }
  return { rank, retained, label, title, record: rankRecord(player, queueWord, rank) }
}

const hasScore = (analysis) => num(analysis?.score)

export function analysisLabel(analysis) {
  const pa = t.playerAnalysis
  if (!hasScore(analysis)) return pa.insufficient
  if (analysis.basis === 'basic') return pa.basic
  const metrics = (analysis.metrics ?? []).filter(
    (m) => num(m?.games) && m.games > 0 && m.key !== 'outcome' && Object.hasOwn(pa.metrics, m.key) && num(m.score),
  )
  let best = null
  let worst = null
  for (const m of metrics) {
    if (!best || m.score > best.score) best = m
    if (!worst || m.score < worst.score) worst = m
  }
  if (best && best.score >= 6.5) return pa.strong(pa.metrics[best.key])
  if (worst && worst.score <= 3.5) return pa.weak(pa.metrics[worst.key])
  return pa.balanced
}

const BASIS = new Set(['comparative', 'mixed', 'basic', 'placement'])

export function analysisHint(analysis, rating = null) {
  const pa = t.playerAnalysis
  if (!hasScore(analysis)) return pa.insufficientHint
  const parts = [rating ? pa.modeScope(modeLabel(rating.queueId)) : pa.scope]
  if (rating) {
    if (rating.label) parts.push(rating.label)
    parts.push(pa.teamPlaceHint(rating.place, rating.rated))
  }
  parts.push(`${analysis.score.toFixed(1)} / 10`)
  parts.push(pa.samples(analysis.scoredGames ?? 0, analysis.games ?? 0))
  parts.push(pa[BASIS.has(analysis.basis) ? analysis.basis : 'basic'])
  parts.push(analysis.provisional ? pa.provisional : (pa.confidence[analysis.confidence] ?? pa.confidence.low))
  parts.push(analysisLabel(analysis))
  return parts.join(' · ')
}

const validTime = (text) => {
  const at = typeof text === 'string' ? Date.parse(text) : NaN
  return Number.isFinite(at) && at > 0 ? at : null
}

// How far the roster's scouting has come for queue `queue`.
export function rosterProgress(players, queue = 420) {
  const list = Array.isArray(players) ? players : []
  const ranked = Boolean(findScoutMode(queue)?.ranked)
  const known = list.filter(knownIdentity)
  let complete = 0
  let partial = 0
  const times = []
  for (const player of known) {
    const entry = queueEntry(player.scout, queue)
    if (!entry) continue
    const coverage = entry.coverage ?? player.scout
    const whole = (!ranked || coverage.complete) && coverage.complete12 && coverage.complete30
    if (whole) complete += 1
    else partial += 1
    const at = validTime(coverage.fetchedAt)
    if (at !== null) times.push(at)
  }
  return {
    total: list.length,
    known: known.length,
    complete,
    loading: known.filter((p) => p.scout?.state === 'loading').length,
    partial,
    recent: known.filter((p) => p.historyState === 'ready' || p.historyState === 'empty').length,
    retained: known.filter((p) => p.scout?.retained).length,
    earliest: times.length ? new Date(Math.min(...times)).toISOString() : null,
    latest: times.length ? new Date(Math.max(...times)).toISOString() : null,
    untimed: known.length - times.length,
  }
}
