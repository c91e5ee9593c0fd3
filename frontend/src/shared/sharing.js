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
  let unchanged = next.length === previous.length
  for (let i = 0; i < next.length; i++) {
    const item = next[i]
    const old = byKey ? (isObject(item) && typeof item.key === 'string' ? byKey.get(item.key) : undefined) : previous[i]
    const value = old === undefined ? item : shareEqual(item, old)
    if (!same(value, previous[i])) unchanged = false
    if (value !== item) {
      out ??= next.slice()
      out[i] = value
    }
  }
  return unchanged ? previous : (out ?? next)
}

// Equal for sharing: the same value, with 0 and -0 told apart (JSON keeps both).
const same = (a, b) => a === b && (a !== 0 || 1 / a === 1 / b)

function shareObject(next, previous) {
  let out = null
  let unchanged = true
  const keys = Object.keys(next)
  for (let i = 0; i < keys.length; i++) {
    const k = keys[i]
    const item = next[k]
    // Records here are plain data: what a key inherits is a function (or the prototype), never
    // a value of the record, so it never compares equal.
    const old = previous[k]
    const value = old === undefined ? item : shareEqual(item, old)
    if (!same(value, old)) unchanged = false
    if (value !== item) {
      out ??= { ...next }
      out[k] = value
    }
  }
  if (unchanged && Object.keys(previous).length !== keys.length) unchanged = false
  return unchanged ? previous : (out ?? next)
}

export function shareEqual(next, previous) {
  if (same(next, previous)) return previous
  if (!isObject(next) || !isObject(previous) || Array.isArray(next) !== Array.isArray(previous)) return next
  return Array.isArray(next) ? shareList(next, previous) : shareObject(next, previous)
}
