// Records shaped as the engine publishes them (the keys and their presence rules of the
// native JSON writers), and a scripted session built from them: offline, lobby, champ
// select while reports arrive, game start, in game, post-game. Plain data, so browser tests
// can hand it to the fake seam in the page.

const T0 = Date.parse('2026-12-16T10:00:00Z')
const at = (seconds) => new Date(T0 + seconds * 1000).toISOString()

export const CONNECTION = 7
export const SELF_KEY = 'p-1'
export const GAME_ID = 7312049188

// Champion id, display name, position of the ten seats; allies first.
const SEATS = [
  [1, '星夜拾光#1001', 'MIDDLE'],
  [22, '晨雾行者#2048', 'BOTTOM'],
  [412, '青柠不酸#8848', 'UTILITY'],
  [64, '山海有信#0420', 'JUNGLE'],
  [86, '铁壁长城#7777', 'TOP'],
  [103, '夜航船#3131', 'MIDDLE'],
  [51, '北境的风#5201', 'BOTTOM'],
  [117, '小蘑菇#6666', 'UTILITY'],
  [121, '孤狼不孤#9090', 'JUNGLE'],
  [24, '剑指苍穹#1314', 'TOP'],
]

function stats(games, wins, kda) {
  const outcomeGames = games
  return {
    games,
    wins,
    losses: outcomeGames - wins,
    outcomeGames,
    kdaGames: games,
    winRate: outcomeGames ? (wins * 100) / outcomeGames : null,
    kda: games ? kda : null,
  }
}

export function match(i, seat, queueId = 420) {
  const [championId, , position] = SEATS[seat]
  return {
    gameId: 7312000000 + i * 17 + seat,
    playedAt: at(-3600 * (i + 1)),
    queueId,
    championId,
    win: (i + seat) % 3 !== 0,
    kills: (i * 3 + seat) % 12,
    deaths: (i + seat * 2) % 9,
    assists: (i * 5 + seat) % 15,
    duration: 1500 + ((i * 37) % 900),
    gold: 9000 + i * 113,
    damage: 14000 + i * 911,
    cs: 150 + i * 3,
    items: [3006, 3078, 6692, 3071, 3053, 0, 3340],
    spell1: 4,
    spell2: 14,
    mapId: 11,
    position,
    lane: position,
    earlyEnd: false,
    runeIds: [8010, 9111, 9104, 8299, 8444, 8453],
    runePrimary: 8000,
    runeSecondary: 8400,
    championLevel: 16,
    damageTaken: 21000 + i * 100,
    visionScore: 18 + (i % 20),
    wardsPlaced: 9,
    wardsKilled: 3,
    controlWards: 2,
    tripleKills: 0,
    quadraKills: 0,
    pentaKills: 0,
    participation: 55,
    roster: Array.from({ length: 10 }, (_, k) => ({
      participantId: k + 1,
      teamId: k < 5 ? 100 : 200,
      championId: SEATS[k][0],
      displayName: SEATS[k][1],
      target: k === seat,
    })),
  }
}

function analysis(seat) {
  const score = 4.2 + ((seat * 1.37) % 4.5)
  return {
    version: 1,
    state: 'ready',
    grade: score >= 6.5 ? 'A' : score >= 5 ? 'B' : 'C',
    score,
    games: 30,
    scoredGames: 24 - seat,
    comparedGames: 20,
    basis: 'comparative',
    provisional: seat === 4,
    confidence: seat % 2 ? 'medium' : 'high',
    metrics: [
      { key: 'damage', score: score + 1.1, games: 24 },
      { key: 'vision', score: score - 1.2, games: 24 },
      { key: 'outcome', score: 9, games: 24 },
    ],
  }
}

// A report of `state` "ready" (or "loading" with nothing read yet).
export function scoutReport(seat, { state = 'ready', queueId = 420, responseId = 100 + seat, fetchedAt = at(-60) } = {}) {
  const [championId, , position] = SEATS[seat]
  if (state === 'loading') {
    return { responseId, state, fetchedAt, complete: false, complete12: false, complete30: false, read: 0, champions: null, queues: null }
  }
  const coverage = { fetchedAt, complete: true, complete12: true, complete30: true }
  const monthGames = 18 + seat
  return {
    responseId,
    modelVersion: 'scout-1',
    state,
    fetchedAt,
    season: { name: 'S2026', start: '2026-01-08T00:00:00Z', end: '2027-01-06T00:00:00Z' },
    complete: true,
    complete12: true,
    complete30: true,
    read: 60,
    message: '',
    champions: [
      {
        championId,
        games: 40 + seat * 3,
        mastery: { championId, level: 7 + (seat % 3), points: 183000 + seat * 12345 },
        queues: [{ queueId, stats: stats(12 + seat, 7 + (seat % 4), 3.12 + seat / 10), average: [6.4, 4.1, 8.3] }],
      },
    ],
    queues: [
      {
        analysis: analysis(seat),
        coverage,
        queueId,
        season: stats(60, 33, 3.4),
        twelve: stats(seat % 3, seat % 2, 2.8),
        month: stats(monthGames, Math.round(monthGames * (0.38 + seat * 0.03)), 2.9 + seat / 7),
        positions: [
          { position, games: 12 },
          { position: position === 'TOP' ? 'JUNGLE' : 'TOP', games: 4 },
        ],
      },
    ],
  }
}

// A small inline icon, as the engine hands the client's profile icon to the page.
function avatarData(seat) {
  const hues = [262, 200, 28, 150, 340, 12, 220, 90, 300, 180]
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hues[seat]},55%,58%)"/><stop offset="1" stop-color="hsl(${hues[seat] + 30},50%,36%)"/></linearGradient></defs><rect width="40" height="40" fill="url(#g)"/><circle cx="20" cy="16" r="7" fill="rgba(255,255,255,.75)"/><path d="M7 38c2-8 8-12 13-12s11 4 13 12z" fill="rgba(255,255,255,.75)"/></svg>`
  return `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`
}

function profile(seat, updatedAt) {
  const tiers = ['GOLD', 'PLATINUM', 'EMERALD', 'DIAMOND', 'SILVER', 'MASTER', 'GOLD', 'PLATINUM', 'EMERALD', 'BRONZE']
  const rank = (queue, lp) => ({ queue, tier: tiers[seat], division: 'II', lp, wins: 61 + seat, losses: 55, source: 'sgp' })
  return {
    updatedAt,
    fields: {
      'rank/RANKED_SOLO_5x5': { state: 'ready', fetchedAt: updatedAt },
      'rank/RANKED_FLEX_SR': { state: 'ready', fetchedAt: updatedAt },
    },
    privacyState: 'public',
    profileIconId: 4000 + seat,
    profileIconData: seat === 9 ? '' : avatarData(seat),
    level: 120 + seat * 17,
    rankState: 'ready',
    ranks: [rank('RANKED_SOLO_5x5', 37 + seat * 5), rank('RANKED_FLEX_SR', 12)],
    masteries: null,
  }
}

// One roster row. `report`: 'none', 'loading' or 'ready'; `history`: number of matches.
export function participant(seat, { report = 'ready', history = 20, champion = true, queueId = 420, ...rest } = {}) {
  const [championId, displayName] = SEATS[seat]
  const fetchedAt = at(-60)
  const row = {
    connectionId: CONNECTION,
    key: `p-${seat + 1}`,
    puuid: `puuid-${seat + 1}-0000-0000`,
    displayName,
    team: seat < 5 ? 'ally' : 'enemy',
    identityState: 'known',
    privacyState: 'public',
    historyState: report === 'ready' ? 'ready' : 'loading',
    history: Array.from({ length: history }, (_, i) => match(i, seat, queueId)),
    historyMeta: { returned: history, parsed: history, excluded: 0, fetchedAt, scope: 'recent' },
    cached: false,
    stale: false,
    stats: stats(history, Math.round(history * 0.55), 3.1),
    profile: profile(seat, fetchedAt),
  }
  if (champion) {
    row.championId = championId
    row.championState = 'locked'
  }
  if (report !== 'none') row.scout = scoutReport(seat, { state: report, queueId })
  if (report === 'ready') row.teamRating = { queueId, place: 1 + (seat % 5), rated: 5, label: ['稳健', '亮眼', '中坚', '待观察', '发挥起伏'][seat % 5], reason: '按近30天同模式综合分排序' }
  if (seat === 0 || seat === 1) {
    row.premadeGroup = 'party-7-abc'
    row.premadeSize = 2
  }
  return { ...row, ...rest }
}

let generation = 0
export function snapshot(fields) {
  generation += 1
  return {
    groupCoverage: 0,
    groupStatus: '',
    connectionId: CONNECTION,
    selfKey: SELF_KEY,
    knownCount: fields.participants?.length ?? 0,
    readyCount: 0,
    rosterError: '',
    generation,
    phase: 'None',
    stage: 'idle',
    connected: true,
    region: 'HN1',
    gameId: 0,
    queueId: 420,
    scoutQueue: 420,
    actualScoutQueue: 420,
    frozen: false,
    updatedAt: at(generation),
    participants: [],
    ...fields,
  }
}

export function overlayState(mode, extra = {}) {
  return {
    revision: 0,
    visible: mode !== 'hidden',
    pinned: false,
    shortcutAvailable: true,
    warning: '',
    shortcut: 'Ctrl+Shift+P',
    mode,
    holdEnabled: true,
    holdKey: 'Backquote',
    holdAvailable: true,
    holdWarning: '',
    sidebarEnabled: true,
    previewEnabled: true,
    sidebarWidth: 340,
    sidebarSide: 'right',
    collapsed: mode === 'rail',
    ...extra,
  }
}

// The guide for the own champion; its scope names the game (0 before the game exists).
export function guideState(revision = 1, gameId = GAME_ID) {
  const scope = `${CONNECTION}:${SELF_KEY}:${gameId}`
  const query = { mode: 'ranked', champion: 1, position: 'mid', opponent: 103, patch: '16.20' }
  return {
    revision,
    scope,
    status: 'ready',
    message: '',
    query,
    modeLabel: '单双排',
    reference: false,
    positionExplicit: true,
    base: {
      query: { ...query, opponent: 0 },
      version: '16.20',
      fetchedAt: at(-120),
      sourceUrl: 'https://guides.invalid/champions/annie/build/mid',
      builds: [
        { label: '核心装备', options: [{ ids: [6655, 3020, 4645], names: ['卢登的回声', '法师之靴', '影焰'], games: 18234, winRate: 52.41 }] },
        { label: '召唤师技能', options: [{ ids: [4, 14], names: ['闪现', '引燃'], games: 40210, winRate: 51.2 }] },
      ],
      runes: [8100, 8112, 8139, 8138, 8105, 8200, 8226, 8210],
      runeNames: ['主宰', '电刑', '血之滋味', '眼球收集器', '无情猎手', '巫术', '法力流系带', '绝对专注'],
      skills: ['Q', 'W', 'E', 'Q', 'Q', 'R'],
      tips: [{ label: '对位', text: '六级前保持技能被动层数，寻找击晕后的连招。' }],
    },
    matchup: null,
    stale: false,
    versionMismatch: false,
  }
}

// The last game as the engine keeps it for review: the roster captured before the game and,
// once read, the settlement.
export function review(everyone, settled = false) {
  const record = {
    connectionId: CONNECTION,
    gameId: GAME_ID,
    region: 'HN1',
    selfKey: SELF_KEY,
    queueId: 420,
    scoutQueue: 420,
    capturedAt: at(-1900),
    state: settled ? 'ready' : 'unavailable',
    participants: everyone,
  }
  if (settled) {
    record.result = {
      connectionId: CONNECTION,
      gameId: GAME_ID,
      mapId: 11,
      partial: false,
      fetchedAt: at(30),
      players: SEATS.map((seat, k) => ({
        participantId: k + 1,
        displayName: seat[1],
        teamId: k < 5 ? 100 : 200,
        target: k === 0,
        summary: { ...match(0, k), gameId: GAME_ID, win: k < 5, playedAt: at(-1900) },
        participation: 40 + k * 3,
      })),
      teams: [
        { teamId: 100, towers: 9, dragons: 3, barons: 1, inhibitors: 2, heralds: 1, hordes: 3 },
        { teamId: 200, towers: 3, dragons: 1, barons: 0, inhibitors: 0, heralds: 0, hordes: 3 },
      ],
    }
  }
  return record
}

// The steps of one session, in order. Each sets what the native side answers from then on
// and is emitted as events; every step raises the overlay revision.
export function buildSession() {
  generation = 0
  const allies = (opts) => [0, 1, 2, 3, 4].map((seat) => participant(seat, opts(seat)))
  const everyone = (opts) => SEATS.map((_, seat) => participant(seat, opts(seat)))
  const roster = everyone(() => ({}))
  const steps = [
    { name: 'offline', snapshot: snapshot({ connected: false, stage: 'disconnected', phase: 'None', participants: [] }), overlay: overlayState('hidden') },
    { name: 'home', snapshot: snapshot({ phase: 'None', stage: 'idle', participants: [] }), overlay: overlayState('hidden') },
    {
      name: 'lobby',
      snapshot: snapshot({ phase: 'Lobby', stage: 'party', participants: [participant(0, { champion: false }), participant(1, { champion: false })] }),
      overlay: overlayState('sidebar'),
    },
    // Champ select has begun and nobody has picked yet; the guide service waits for a pick.
    {
      name: 'champ-select-unpicked',
      snapshot: snapshot({ phase: 'ChampSelect', stage: 'preparing', participants: allies(() => ({ report: 'loading', champion: false, history: 0 })) }),
      overlay: overlayState('sidebar'),
      guide: { revision: 0, scope: '', status: 'idle', message: '确认英雄后准备攻略', query: { mode: '', champion: 0, position: '', opponent: 0, patch: '' }, modeLabel: '', reference: false, positionExplicit: false, base: null, matchup: null, stale: false, versionMismatch: false },
    },
    {
      name: 'champ-select-early',
      snapshot: snapshot({ phase: 'ChampSelect', stage: 'preparing', participants: allies((s) => ({ report: s < 2 ? 'ready' : 'loading', champion: s < 3, history: s < 2 ? 20 : 0 })) }),
      overlay: overlayState('sidebar'),
    },
    {
      name: 'champ-select',
      snapshot: snapshot({ phase: 'ChampSelect', stage: 'preparing', participants: allies(() => ({})) }),
      overlay: overlayState('sidebar'),
      guide: guideState(1, 0),
    },
    {
      name: 'game-start',
      snapshot: snapshot({ phase: 'GameStart', stage: 'in-game', gameId: GAME_ID, mapId: 11, gameMode: 'CLASSIC', participants: everyone((s) => ({ report: s < 8 ? 'ready' : 'loading' })) }),
      overlay: overlayState('preview'),
      guide: guideState(2),
    },
    {
      name: 'in-game',
      snapshot: snapshot({ phase: 'InProgress', stage: 'in-game', gameId: GAME_ID, mapId: 11, gameMode: 'CLASSIC', participants: everyone(() => ({})) }),
      overlay: overlayState('hidden'),
    },
    { name: 'hold', overlay: overlayState('hold') },
    { name: 'persistent', overlay: overlayState('persistent') },
    {
      name: 'post-game',
      snapshot: snapshot({ phase: 'EndOfGame', stage: 'idle', gameId: GAME_ID, participants: [], review: review(roster) }),
      overlay: overlayState('hidden'),
      postGame: { skipHonor: true, revision: 1, returnEnabled: true, queueEnabled: false, delaySeconds: 5, status: 'return-countdown', dueInSeconds: 4 },
    },
  ]
  // The own player as CurrentPlayer answers it outside a game.
  return { steps, self: participant(0, { team: '', championId: 0 }), settledReview: review(roster, true) }
}
