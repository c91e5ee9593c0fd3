// Which guide state belongs to the game on screen: the same scope (connection, own player,
// game) and the own player's champion.
export function guideScope(snapshot) {
  return `${snapshot?.connectionId ?? 0}:${snapshot?.selfKey ?? ''}:${snapshot?.gameId ?? 0}`
}

export function ownPlayer(snapshot) {
  return (snapshot?.participants ?? []).find((p) => p.key === snapshot?.selfKey) ?? null
}

export function applicableGuide(state, snapshot) {
  const self = ownPlayer(snapshot)
  if (!state || !self || state.query?.champion !== self.championId || state.scope !== guideScope(snapshot)) return null
  return state
}
