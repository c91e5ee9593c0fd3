// Status texts of the automation states: the ready-check controller, the post-game
// controller and the analysis brief. Countdown texts take the clock reading `now`
// (milliseconds since the epoch) so the automation store can refresh them.
import { messages } from './messages.js'

// Seconds left before `dueAt`; never negative, 0 when the time does not parse.
export function secondsLeft(dueAt, now) {
  const due = typeof dueAt === 'string' ? Date.parse(dueAt) : NaN
  if (!Number.isFinite(due)) return 0
  return Math.max(0, (due - now) / 1000)
}

const ACCEPT_TEXTS = {
  accepting: '正在确认接受结果…',
  accepted: '已接受对局',
  skipped: '本次已跳过，请手动接受',
  manual: '本次已手动响应',
  failed: '未确认接受结果，请在客户端检查',
  unsupported: '当前客户端暂不支持自动接受',
}

const POST_COUNTDOWNS = {
  'honor-countdown': ' 秒后跳过点赞',
  'return-countdown': ' 秒后返回房间',
  'queue-countdown': ' 秒后开始排队',
}

const POST_TEXTS = {
  'waiting-honor': '等待点赞界面就绪或手动点赞完成',
  'skipping-honor': '正在跳过点赞并确认结果…',
  'honor-skipped': '已跳过点赞',
  'honor-not-needed': '本局无需跳过点赞或已手动完成',
  'honor-unavailable': '无法自动跳过点赞，请在客户端手动处理',
  'honor-mismatch': '点赞页与本局不匹配，本次自动流程已停止',
  'honor-unconfirmed': '未确认点赞页已结束，请在客户端检查',
  'waiting-result': '等待赛后结算与复盘保留',
  'waiting-return': '等待返回房间后自动排队',
  'waiting-ready': '等待队友返回或房间就绪',
  'waiting-postgame': '等待赛后页面完成',
  'continuing-postgame': '正在完成赛后继续步骤…',
  'continue-unavailable': '暂时无法继续赛后页面，请在客户端完成本次流程',
  'continue-unconfirmed': '未确认赛后继续步骤已完成，请在客户端检查',
  returning: '正在返回房间…',
  queueing: '正在确认排队状态…',
  returned: '已返回房间',
  queued: '已开始排队',
  'not-leader': '已返回房间，等待队长开始',
  changed: '房间或模式已变化，本次自动排队已停止',
  cancelled: '本次赛后自动操作已取消',
  timeout: '等待房间超时，请手动操作',
  failed: '未确认赛后操作结果，请在客户端检查',
}

// Text of a ready-check state; empty without one.
export function acceptStatusText(state, now) {
  if (!state) return ''
  if (state.status === 'countdown') return `${secondsLeft(state.dueAt, now).toFixed(1)} 秒后自动接受`
  return Object.hasOwn(ACCEPT_TEXTS, state.status) ? ACCEPT_TEXTS[state.status] : '自动接受已开启'
}

// Text of a post-game state; empty without one.
export function postStatusText(state, now) {
  if (!state) return ''
  if (Object.hasOwn(POST_COUNTDOWNS, state.status)) {
    return `${Math.round(secondsLeft(state.dueAt, now))}${POST_COUNTDOWNS[state.status]}`
  }
  return Object.hasOwn(POST_TEXTS, state.status) ? POST_TEXTS[state.status] : '赛后自动流程已开启'
}

// Text of an analysis-brief state; empty without one, the "idle" text for unknown words.
export function briefStatusText(state) {
  if (!state) return ''
  const texts = messages.analysisBrief.state
  return Object.hasOwn(texts, state.status) ? texts[state.status] : texts.idle
}
