// Structural sharing between two copies of one record: every part of `next` that equals the
// same part of `previous` is replaced by the previous copy's own object, so that a view handed
// the new record sees unchanged parts as the very objects it already drew and skips them.
// Snapshots are full state (every one is parsed anew), so without this each one would make
// every card draw again, whatever changed. Neither argument is changed; parts of `next` that
// differ are new objects holding the shared parts. Arrays of records that carry a string `key`
// (players) are matched by that key, other arrays by position.
const isObject = (v) => v !== null && typeof v === 'object'

function keyed(list) {
  const byKey = new Map()
  for (const item of list) {
    if (!isObject(item) || typeof item.key !== 'string') return null
    byKey.set(item.key, item)
  }
  return byKey
}

function shareList(next, previous) {
  const byKey = next.length > 0 && isObject(next[0]) && typeof next[0].key === 'string' ? keyed(previous) : null
  let out = null
  let same = next.length === previous.length
  for (let i = 0; i < next.length; i++) {
    const item = next[i]
    const old = byKey ? (isObject(item) && typeof item.key === 'string' ? byKey.get(item.key) : undefined) : previous[i]
    const value = old === undefined ? item : shareEqual(item, old)
    if (!Object.is(value, previous[i])) same = false
    if (value !== item) {
      out ??= next.slice()
      out[i] = value
    }
  }
  return same ? previous : (out ?? next)
}

export function shareEqual(next, previous) {
  if (Object.is(next, previous)) return previous
  if (!isObject(next) || !isObject(previous) || Array.isArray(next) !== Array.isArray(previous)) return next
  if (Array.isArray(next)) return shareList(next, previous)
  const keys = Object.keys(next)
  let same = keys.length === Object.keys(previous).length
  let out = null
  for (const k of keys) {
    const had = Object.hasOwn(previous, k)
    const value = had ? shareEqual(next[k], previous[k]) : next[k]
    if (!had || !Object.is(value, previous[k])) same = false
    if (value !== next[k]) {
      out ??= { ...next }
      out[k] = value
    }
  }
  return same ? previous : (out ?? next)
}
