// The page's copy of the application error catalog: one text per error code, in the
// native catalog's order and wording, so a code reads the same whichever side raised it.
// The native message text is never shown; the page picks its own text by code.

export const errorTexts = Object.freeze({
  Unexpected: '操作未完成，请重试；若持续出现，可在设置中导出诊断。',
  ClientNotRunning: '尚未连接游戏客户端，请先启动客户端并完成登录。',
  ClientUnavailable: '客户端连接失败，请确认客户端仍在运行并完成登录后重试。',
  ClientPermissionDenied: '无法读取客户端连接信息，请检查助手与客户端的运行权限后重试。',
  ClientConfigurationInvalid: '客户端连接信息尚未就绪，请等待客户端启动完成；若持续出现，可重启客户端。',
  NotLoggedIn: '客户端登录状态尚未就绪，请先完成登录；已登录时可重新登录后重试。',
  AccessDenied: '当前会话暂时无法访问这份数据，请确认登录状态和所在大区后重试。',
  ServiceBusy: '数据服务暂时繁忙，请稍后重试。',
  RateLimited: '请求过于频繁，请稍等片刻后重试。',
  RequestTimeout: '请求超时，请稍后重试，已有资料保留。',
  RequestCanceled: '本次请求已取消，需要时可重新操作。',
  NetworkUnavailable: '数据服务连接失败，请检查网络后重试。',
  DataUnavailable: '暂未取得这份数据，请稍后重试，已有资料保留。',
  InvalidResponse: '返回的数据暂时无法使用，请稍后重试；若持续出现，可导出诊断。',
  Unsupported: '当前数据源尚未提供这项资料，可继续查看已有数据。',
  StaleData: '连接或对局已变化，请重新查询，已有资料保留。',
  PlayerIdentityUnavailable: '客户端尚未提供可核验的玩家身份，可刷新名单或输入完整 ID 查询。',
  PlayerNotFound: '当前大区未找到该玩家，请核对名称、标签和所在大区。',
  InvalidRiotID: '请输入完整 ID，例如 玩家名#标签。',
  QueryBusy: '已有查询正在进行，请等待完成后再试。',
  NoRoster: '客户端暂未提供名单，请进入房间或选人后重试。',
  InvalidPage: '战绩页码超出可查询范围，请选择有效页码（最多浏览 1000 条）。',
  HistoryPageInvalid: '战绩分页位置无效，已有记录保留，请刷新后重试。',
  HistoryRepeated: '数据源重复返回已获取的战绩，已停止补取；未证明历史已查完，请稍后刷新重试。',
  InvalidMatch: '这场对局的记录已失效，请返回战绩列表重新选择。',
  InvalidQueue: '请选择受支持的对局统计模式后重试。',
  InvalidPosition: '请选择有效分路后重试。',
  InvalidCandidates: '强化符文已变化或选择无效，请重新选择最多三个当前英雄的强化符文。',
  GuideUnavailable: '攻略暂不可用，请稍后重试或查看原文。',
  SettingsReadFailed: '本地设置暂时无法读取，已使用默认值；请检查设置目录权限后重新保存。',
  SettingsWriteFailed: '设置保存失败，请检查设置目录权限后重试，并核对当前生效项。',
  InvalidSidebarWidth: '侧栏宽度应为 280–420，请重新选择后保存。',
  InvalidHoldKey: '按住键仅支持 ~、F8、F9、F10，请重新选择后保存。',
  InvalidShortcut: '快捷键仅支持 Ctrl+Shift+A 到 Ctrl+Shift+Z，请重新选择后保存。',
  ShortcutUnavailable: '快捷键注册失败，可能被占用；原设置保留，可更换快捷键或使用按钮和托盘。',
  HoldUnavailable: '局内按住快览暂不可用，可使用按钮或托盘打开手动快览。',
  OverlayUnavailable: '辅助窗口暂时无法显示，可重新打开；若持续出现，可在设置中导出诊断。',
  AppNotReady: '应用尚未准备好，请等待片刻后重试。',
  DiagnosticWriteFailed: '无法保存诊断摘要，请检查设置目录权限和磁盘空间后重试。',
  InvalidAcceptDelay: '接受延迟仅支持 0、1、3、5 秒，请重新选择后保存。',
  InvalidQueueDelay: '排队延迟仅支持 5、10、15、20 秒，请重新选择后保存。',
  MatchNotReady: '本局结算暂未返回，可稍后同步，已有资料保留。',
  RecoveryExhausted: '自动重试已暂停，已有资料保留；需要时可手动重试。',
})

// Codes whose retry time the page acts on.
const RETRY_CODES = new Set(['NotLoggedIn', 'ServiceBusy', 'RateLimited', 'RequestTimeout', 'NetworkUnavailable'])

function presentation(error) {
  const source =
    error !== null && typeof error === 'object' && error.cause !== undefined ? error.cause : error
  return source !== null && typeof source === 'object' ? source : null
}

// The text shown for a failed call: the page's own text for the error's code, the
// "Unexpected" text for unknown codes, errors without a code and failures of the bridge.
export function errorMessage(error) {
  const p = presentation(error)
  if (p && typeof p.code === 'string' && Object.hasOwn(errorTexts, p.code)) return errorTexts[p.code]
  return errorTexts.Unexpected
}

// When the native side says a retry makes sense, in milliseconds since the epoch; else 0.
export function retryAtOf(error) {
  const cause = error !== null && typeof error === 'object' ? error.cause : undefined
  if (cause === null || typeof cause !== 'object') return 0
  if (typeof cause.code !== 'string' || !RETRY_CODES.has(cause.code)) return 0
  if (typeof cause.retryAt !== 'string') return 0
  const at = Date.parse(cause.retryAt)
  return Number.isFinite(at) ? at : 0
}

// An error the page raises itself, shaped like a native failure so it displays and
// classifies the same way.
export function appError(code) {
  const text = Object.hasOwn(errorTexts, code) ? errorTexts[code] : errorTexts.Unexpected
  return new Error(text, { cause: { code } })
}
