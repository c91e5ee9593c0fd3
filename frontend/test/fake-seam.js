// A stand-in for the object the desktop shell injects into the page (see src/shared/bridge.js).
// It answers calls and window operations from `replies` (name → { result } or { error }, plain
// data so browser tests can inject it) or `handlers` (name → function of the arguments that
// returns the result, a promise of it, or throws the error presentation). Window operations
// are named "window.<op>". Calls with neither stay unanswered until the test answers them.
//
// With `session` (see test/session.js) it also plays the native side of a whole session:
// `step(name)` moves to a scripted step, whose snapshot, overlay, guide and automation
// states then answer the status calls and go out as the six events, the way the desktop
// shell publishes them; the overlay, collapse, queue, guide and automation calls change that
// state as the native side would. `replies` and `handlers` override any of it.
// Everything it uses lives inside the function: browser tests inject its source text.
export function installFakeSeam(target, config = {}) {
  const session = config.session || null
  const state = {
    snapshot: null,
    overlay: null,
    guide: null,
    accept: null,
    post: null,
    // The settings record as the native side stores it, with what Info adds.
    settings: {
      autoAnalysisBrief: false,
      analysisAudience: 'team',
      analysisIncludeSelf: true,
      autoSkipHonor: false,
      autoReturnEnabled: false,
      autoQueueEnabled: false,
      autoQueueDelay: 10,
      autoAcceptEnabled: false,
      autoAcceptDelay: 1,
      version: '0.2.0-dev',
      commit: 'a1b2c3d',
      buildTime: '2026-12-16T04:00:00Z',
      shortcut: 'Ctrl+Shift+P',
      holdEnabled: true,
      holdKey: 'Backquote',
      sidebarEnabled: true,
      previewEnabled: true,
      sidebarWidth: 340,
      guidesEnabled: true,
      settingsWarning: '',
      heapBytes: 48 * 1048576 + 314572,
      taskCount: 23,
      requests: {
        lcu: { calls: 412, failed: 3, totalMs: 9064, maxMs: 820 },
        sgp: { calls: 96, failed: 1, totalMs: 31680, maxMs: 2400 },
        guide: { calls: 4, failed: 0, totalMs: 2210, maxMs: 980 },
      },
      performanceScope: '内存仅统计本机程序自身的堆，不含网页视图，也不代表总内存、游戏帧率或网络延迟。',
    },
  }
  let overlayRevision = 0
  let generation = 0
  let guideRevision = 0
  let automationRevision = 0

  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)))
  const dueIn = (record) => {
    if (record && typeof record.dueInSeconds === 'number') {
      record.dueAt = new Date(Date.now() + record.dueInSeconds * 1000).toISOString()
      delete record.dueInSeconds
    }
    return record
  }

  function publishSnapshot(snapshot) {
    generation = Math.max(generation + 1, snapshot.generation || 0)
    state.snapshot = { ...snapshot, generation, updatedAt: new Date(Date.parse('2026-12-16T10:00:00Z') + generation * 1000).toISOString() }
    seam.emit('marrowquill:snapshot', state.snapshot)
    return state.snapshot
  }
  function publishOverlay(fields) {
    overlayRevision += 1
    state.overlay = { ...(state.overlay || {}), ...fields, revision: overlayRevision }
    state.overlay.visible = state.overlay.mode !== 'hidden'
    seam.emit('marrowquill:overlay', state.overlay)
    return state.overlay
  }
  function publishGuide(fields) {
    guideRevision += 1
    state.guide = { ...(state.guide || {}), ...fields, revision: guideRevision }
    seam.emit('marrowquill:guide', state.guide)
    return state.guide
  }
  function publishAutomation(which, fields) {
    automationRevision += 1
    state[which] = dueIn({ ...(state[which] || {}), ...fields, revision: automationRevision })
    seam.emit(which === 'accept' ? 'marrowquill:auto-accept' : 'marrowquill:post-game', state[which])
    return state[which]
  }
  // The validation the native configuration methods apply before saving.
  const refuse = (code, message) => {
    throw { code, message }
  }
  function configure(valid, code, fields) {
    if (!valid) refuse(code, code)
    Object.assign(state.settings, fields)
    return state.settings
  }
  const ownPlayer = () => {
    const snap = state.snapshot
    const live = snap && (snap.participants || []).find((p) => p.key === snap.selfKey)
    return live || (session && session.self) || null
  }
  const preGame = () => ['party', 'preparing'].includes(state.snapshot && state.snapshot.stage)

  // What the native side does for each bound method while a session plays.
  const native = {
    Snapshot: () => state.snapshot,
    OverlayStatus: () => state.overlay,
    GuideStatus: () => state.guide || { revision: 0, scope: '', status: 'idle', message: '选择英雄后准备攻略', query: { mode: '', champion: 0, position: '', opponent: 0, patch: '' }, modeLabel: '', reference: false, positionExplicit: false, base: null, matchup: null, stale: false, versionMismatch: false },
    AutoAcceptStatus: () => state.accept || { revision: 0, enabled: false, delaySeconds: 0, status: 'off', dueAt: null },
    PostGameStatus: () => state.post || { skipHonor: false, revision: 0, returnEnabled: false, queueEnabled: false, delaySeconds: 5, status: 'off', dueAt: null },
    // Before a game, hiding collapses the sidebar to its rail.
    HideOverlay: () => publishOverlay(preGame() && state.overlay && ['sidebar', 'rail'].includes(state.overlay.mode) ? { mode: 'rail', collapsed: true } : { mode: 'hidden' }),
    SetOverlayPinned: (pinned) => publishOverlay({ pinned: Boolean(pinned) }),
    SetSidebarCollapsed: (collapsed) => publishOverlay({ collapsed: Boolean(collapsed), mode: collapsed ? 'rail' : 'sidebar' }),
    ToggleOverlay: () => {
      publishOverlay({ mode: state.overlay && state.overlay.mode === 'persistent' ? 'hidden' : 'persistent' })
    },
    // The mode in effect stays the game's; 0 goes back to following it.
    SetScoutQueue: (queue) => publishSnapshot({ ...state.snapshot, scoutQueue: queue || state.snapshot.actualScoutQueue }),
    SelectGuide: (position, opponent) => publishGuide({ query: { ...(state.guide || {}).query, position, opponent } }),
    GuideCandidates: (scope, champion, ids) => publishGuide({ candidates: ids }),
    SkipAutoAccept: () => publishAutomation('accept', { status: 'skipped' }),
    CancelPostGame: () => publishAutomation('post', { status: 'cancelled' }),
    // A game of a shown history, read in full: every player of its roster with the
    // summary of the history row, the other team's outcome the opposite.
    MatchDetail: (key, connectionId, gameId) => {
      const people = [ownPlayer(), ...((state.snapshot && state.snapshot.participants) || [])].filter(Boolean)
      const game = people.flatMap((p) => p.history || []).find((m) => m.gameId === gameId)
      if (!game) refuse('MatchNotReady', 'MatchNotReady')
      const own = (game.roster || []).find((r) => r.target) || { teamId: 100 }
      return {
        connectionId,
        gameId,
        mapId: game.mapId,
        partial: false,
        fetchedAt: new Date(Date.parse('2026-12-16T10:00:00Z')).toISOString(),
        players: (game.roster || []).map((r, i) => ({
          participantId: r.participantId,
          displayName: r.displayName,
          teamId: r.teamId,
          target: r.target,
          summary: { ...game, championId: r.championId, kills: (game.kills + i) % 11, deaths: (game.deaths + i * 2) % 9, assists: (game.assists + i * 3) % 14, win: r.teamId === own.teamId ? game.win : !game.win },
          participation: 35 + i * 4,
        })),
        teams: [
          { teamId: 100, towers: 7, dragons: 2, barons: 1, inhibitors: 1, heralds: 1, hordes: 2 },
          { teamId: 200, towers: 4, dragons: 2, barons: 0, inhibitors: 0, heralds: 0, hordes: 4 },
        ],
      }
    },
    CurrentPlayer: () => ownPlayer(),
    EnsureProfile: () => ownPlayer(),
    RefreshReview: () => publishSnapshot({ ...state.snapshot, review: (session && session.settledReview) || (state.snapshot && state.snapshot.review) }),
    Info: () => state.settings,
    ConfigureAutoAccept: (enabled, delay) => configure([0, 1, 3, 5].includes(delay), 'InvalidAcceptDelay', { autoAcceptEnabled: enabled, autoAcceptDelay: delay }),
    ConfigurePostGame: (ret, queue, delay, honor) =>
      configure([5, 10, 15, 20].includes(delay), 'InvalidQueueDelay', { autoReturnEnabled: ret, autoQueueEnabled: queue, autoQueueDelay: delay, autoSkipHonor: honor }),
    ConfigureAnalysisBrief: (enabled, audience, self) =>
      configure(audience === 'team' || audience === 'self', 'InvalidResponse', { autoAnalysisBrief: enabled, analysisAudience: audience, analysisIncludeSelf: self }),
    ConfigureShortcut: (key) => configure(/^Ctrl\+Shift\+[A-Z]$/.test(key), 'InvalidShortcut', { shortcut: key }),
    ConfigureHold: (enabled, key) => configure(['Backquote', 'F8', 'F9', 'F10'].includes(key), 'InvalidHoldKey', { holdEnabled: enabled, holdKey: key }),
    ConfigureCompanion: (sidebar, preview, width) =>
      configure(width >= 280 && width <= 420, 'InvalidSidebarWidth', { sidebarEnabled: sidebar, previewEnabled: preview, sidebarWidth: width }),
    ConfigureGuides: (enabled) => configure(true, '', { guidesEnabled: enabled }),
    PreviewAnalysisBrief: () => '【MarrowQuill】我方分析：中路 Ahri 近30天单双排 18 场 胜率 61%；打野 Lee Sin 亮眼。',
    ExportDiagnostics: () => 'C:\\Users\\player\\AppData\\Roaming\\MarrowQuill\\diagnostics\\marrowquill-20261216-100000.json',
    VerifyHistoryQueue: () => ({ queueId: 2400, state: 'verified', mixed: 40, filtered: 24, compared: 24 }),
    AuxiliaryReady: () => undefined,
    RecordUIResponse: () => undefined,
    AcknowledgeResponse: () => undefined,
  }

  const seam = {
    posted: [],
    receive: null,
    replies: config.replies || {},
    handlers: config.handlers || {},
    state,
    post(message) {
      seam.posted.push(message)
      if (message.type !== 'call' && message.type !== 'window') return
      const name = message.type === 'window' ? 'window.' + message.op : message.method
      const has = (table) => Object.prototype.hasOwnProperty.call(table, name)
      if (has(seam.replies)) {
        const reply = seam.replies[name]
        setTimeout(() => seam.answer(message.id, reply), 0)
        return
      }
      const handler = has(seam.handlers) ? seam.handlers[name] : session && has(native) ? native[name] : null
      if (!handler) return
      Promise.resolve()
        .then(() => handler(...(message.args || [])))
        .then(
          (result) => seam.answer(message.id, result === undefined ? {} : { result: copy(result) }),
          (error) => seam.answer(message.id, { error }),
        )
    },
    // Delivers as JSON text, the way the native side evaluates its answers in the page.
    answer(id, reply) {
      if (seam.receive) seam.receive(JSON.stringify({ type: 'reply', id, ...reply }))
    },
    emit(name, data) {
      if (seam.receive) seam.receive(JSON.stringify({ type: 'event', name, data }))
    },
    windowEvent(name, sender) {
      if (seam.receive) seam.receive(JSON.stringify({ type: 'window-event', name, sender }))
    },
    calls(method) {
      return seam.posted.filter((m) => m.type === 'call' && m.method === method)
    },
    // Sets the session's state to where it is at a step (every step up to it applied) without
    // publishing: the state the page finds when it asks.
    load(name) {
      const upTo = session.steps.findIndex((s) => s.name === name)
      if (upTo < 0) throw new Error('no session step ' + name)
      for (const found of session.steps.slice(0, upTo + 1)) seam.apply(found)
    },
    apply(found) {
      if (found.snapshot) state.snapshot = { ...copy(found.snapshot), generation: (generation += 1) }
      if (found.overlay) state.overlay = { ...copy(found.overlay), revision: (overlayRevision += 1) }
      if (found.guide) state.guide = { ...copy(found.guide), revision: (guideRevision += 1) }
      if (found.accept) state.accept = dueIn({ ...copy(found.accept), revision: (automationRevision += 1) })
      if (found.postGame) state.post = dueIn({ ...copy(found.postGame), revision: (automationRevision += 1) })
    },
    // Moves the session to a step and publishes what changed, as the native side does.
    step(name) {
      const found = session.steps.find((s) => s.name === name)
      if (!found) throw new Error('no session step ' + name)
      if (found.snapshot) publishSnapshot(copy(found.snapshot))
      if (found.guide) publishGuide(copy(found.guide))
      if (found.accept) publishAutomation('accept', copy(found.accept))
      if (found.postGame) publishAutomation('post', copy(found.postGame))
      if (found.overlay) publishOverlay(copy(found.overlay))
    },
  }
  target.marrowquill = seam
  return seam
}
