// The scouting modes the page knows: the same catalog the native side embeds, in its order.
const row = (queue, label, { ranked = false, roles = false, map, modes, guide, arena = false }) =>
  Object.freeze({ queue, label, ranked, roles, map, modes: Object.freeze(modes), guide, arena })

export const scoutModes = Object.freeze([
  row(420, '单双排', { ranked: true, roles: true, map: 11, modes: ['CLASSIC'], guide: 'ranked' }),
  row(440, '灵活组排', { ranked: true, roles: true, map: 11, modes: ['CLASSIC'], guide: 'flex' }),
  row(450, '极地大乱斗', { map: 12, modes: ['ARAM'], guide: 'aram' }),
  row(2400, '海克斯大乱斗', { map: 12, modes: ['ARAM', 'ARAM_MAYHEM'], guide: 'aram-mayhem' }),
  row(400, '征召匹配', { roles: true, map: 11, modes: ['CLASSIC'], guide: 'ranked' }),
  row(430, '匹配模式', { roles: true, map: 11, modes: ['CLASSIC'], guide: 'ranked' }),
  row(490, '快速模式', { roles: true, map: 11, modes: ['CLASSIC'], guide: 'ranked' }),
  row(900, '无限火力', { map: 11, modes: ['URF'], guide: 'urf' }),
  row(1900, '随机无限火力', { map: 11, modes: ['URF'], guide: 'urf' }),
  row(1300, '极限闪击', { map: 21, modes: ['NEXUSBLITZ'], guide: 'nexus-blitz' }),
  row(1700, '斗魂竞技场', { arena: true, map: 30, modes: ['CHERRY'], guide: 'arena' }),
  row(1710, '斗魂竞技场（1710）', { arena: true, map: 30, modes: ['CHERRY'], guide: 'arena' }),
])

const byQueue = new Map(scoutModes.map((mode) => [mode.queue, mode]))

export function findScoutMode(queue) {
  return byQueue.get(queue) ?? null
}

export function modeLabel(queue) {
  return findScoutMode(queue)?.label ?? '模式待确认'
}

// The queue the scouting numbers are for when the user has not chosen one: the native
// choice when published, else the session's queue when map and mode agree with it.
export function effectiveScoutQueue(snapshot) {
  if (!snapshot) return 0
  if (Number.isFinite(snapshot.actualScoutQueue) && snapshot.actualScoutQueue > 0) return snapshot.actualScoutQueue
  const mode = findScoutMode(snapshot.queueId)
  if (!mode) return 0
  const gameMode = typeof snapshot.gameMode === 'string' ? snapshot.gameMode.toUpperCase() : ''
  if (snapshot.stage === 'party' && gameMode !== 'CONFLICT') return mode.queue
  if (Number.isFinite(snapshot.mapId) && snapshot.mapId > 0 && snapshot.mapId !== mode.map) return 0
  if (gameMode !== '' && !mode.modes.includes(gameMode)) return 0
  return mode.queue
}
