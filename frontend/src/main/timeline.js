// The timeline's figures: the shown frame, the filtered events and the gold-difference chart.
export const EVENT_TYPES = Object.freeze(['CHAMPION_KILL', 'BUILDING_KILL', 'ELITE_MONSTER_KILL'])

export const endTime = (timeline) => {
  const frames = timeline?.frames ?? []
  return frames.length ? frames[frames.length - 1].timestamp ?? 0 : 0
}

export function frameAt(timeline, time) {
  const frames = timeline?.frames ?? []
  let shown = null
  for (const f of frames) if (f.timestamp <= time) shown = f
  return shown ?? frames[0] ?? null
}

export function filterEvents(timeline, type, playerId) {
  return (timeline?.events ?? []).filter((e) => {
    if (!EVENT_TYPES.includes(e.type)) return false
    if (type !== 'all' && e.type !== type) return false
    if (playerId && e.killerId !== playerId && e.victimId !== playerId && e.participantId !== playerId) return false
    return true
  })
}

export const clock = (ms) => {
  const s = Math.floor((ms ?? 0) / 1000)
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}

// Per frame team 100's gold minus team 200's, known only for a full detail with five
// players a side, each with a gold value in that frame.
export function goldDifferences(timeline, detail) {
  const players = detail?.players ?? []
  const teams = [100, 200].map((team) => players.filter((p) => p.teamId === team).map((p) => p.participantId))
  const usable = detail && !detail.partial && teams.every((ids) => ids.length === 5)
  return (timeline?.frames ?? []).map((f) => {
    if (!usable) return { time: f.timestamp, value: null }
    const gold = new Map((f.players ?? []).map((p) => [p.participantId, p.gold]))
    const sums = teams.map((ids) => (ids.every((id) => typeof gold.get(id) === 'number') ? ids.reduce((a, id) => a + gold.get(id), 0) : null))
    return { time: f.timestamp, value: sums[0] === null || sums[1] === null ? null : sums[0] - sums[1] }
  })
}

// Geometry of the 730 × 170 chart.
export function goldChart(points, end) {
  const known = points.filter((p) => p.value !== null)
  if (!known.length) return null
  const scale = Math.max(1000, ...known.map((p) => Math.abs(p.value)))
  const x = (time) => (end > 0 ? 45 + (time / end) * 660 : 45)
  const y = (value) => 80 - (value / scale) * 57
  const runs = []
  let run = []
  for (const p of points) {
    if (p.value === null) {
      if (run.length) runs.push(run)
      run = []
    } else run.push([x(p.time), y(p.value)])
  }
  if (run.length) runs.push(run)
  const text = (r) => r.map(([px, py]) => `${px.toFixed(1)},${py.toFixed(1)}`).join(' ')
  // Each run closed down to the zero line, shaded by the side that leads.
  const zero = y(0).toFixed(1)
  const areas = runs.map((r) => `${r[0][0].toFixed(1)},${zero} ${text(r)} ${r[r.length - 1][0].toFixed(1)},${zero}`)
  const label = (v) => (v === 0 ? '0' : `${v > 0 ? '+' : '−'}${Math.round(Math.abs(v) / 1000)}k`)
  const grid = [scale, 0, -scale].map((v) => ({ y: y(v), label: label(v) }))
  return { scale, x, y, polylines: runs.map(text), areas, zero: Number(zero), grid }
}
