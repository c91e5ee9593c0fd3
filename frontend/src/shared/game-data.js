// Built-in game data the page names things by. Champion records are looked up by id; the
// table is filled in with the shared components, and until then every lookup misses and
// callers use their fallback texts.
const champions = new Map()

export function championRecord(id) {
  return champions.get(id)
}
