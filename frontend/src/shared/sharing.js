// Structural sharing between two copies of one record: the parts of `next` that equal the same
// parts of `previous` are replaced by the previous copy's own objects, so that a view handed the
// new record sees what did not change as the very objects it already drew, and skips them.
// Snapshots are full state (every one is parsed anew), so without this each one would make every
// card draw again, whatever changed.
//
// The unit of sharing is a field of the record, or one element of a list of records that carry a
// string `key` (the players), matched by that key: such a part is shared whole when it is equal,
// and otherwise taken new whole. Telling a part changed stops at the first difference, looked for
// level by level, so that a changed player (whose report id or time differs near the top) costs
// little, and only an unchanged one is read through. Neither argument is changed.
const isObject = (v) => v !== null && typeof v === 'object'

// Equal for sharing: the same value, with 0 and -0 told apart (JSON keeps both).
const same = (a, b) => a === b && (a !== 0 || 1 / a === 1 / b)

// Deep equality of plain data, breadth first: every value of one level is compared before any
// value below it.
export function equalData(a, b) {
  const left = [a]
  const right = [b]
  for (let i = 0; i < left.length; i++) {
    const x = left[i]
    const y = right[i]
    if (same(x, y)) continue
    if (!isObject(x) || !isObject(y)) return false
    if (Array.isArray(x)) {
      if (!Array.isArray(y) || x.length !== y.length) return false
      for (let k = 0; k < x.length; k++) {
        const u = x[k]
        const v = y[k]
        if (isObject(u) && isObject(v)) {
          left.push(u)
          right.push(v)
        } else if (!same(u, v)) {
          return false
        }
      }
      continue
    }
    if (Array.isArray(y)) return false
    const keys = Object.keys(x)
    if (keys.length !== Object.keys(y).length) return false
    for (let k = 0; k < keys.length; k++) {
      const key = keys[k]
      if (!Object.hasOwn(y, key)) return false
      const u = x[key]
      const v = y[key]
      if (isObject(u) && isObject(v)) {
        left.push(u)
        right.push(v)
      } else if (!same(u, v)) {
        return false
      }
    }
  }
  return true
}

const keyedList = (v) => Array.isArray(v) && v.length > 0 && v.every((item) => isObject(item) && typeof item.key === 'string')

function shareList(next, previous) {
  const byKey = new Map()
  if (Array.isArray(previous)) {
    for (const item of previous) if (isObject(item) && typeof item.key === 'string') byKey.set(item.key, item)
  }
  let out = null
  let unchanged = Array.isArray(previous) && next.length === previous.length
  for (let i = 0; i < next.length; i++) {
    const old = byKey.get(next[i].key)
    const value = old !== undefined && equalData(next[i], old) ? old : next[i]
    if (!same(value, previous?.[i])) unchanged = false
    if (value !== next[i]) {
      out ??= next.slice()
      out[i] = value
    }
  }
  return unchanged ? previous : (out ?? next)
}

export function shareEqual(next, previous) {
  if (same(next, previous)) return previous
  if (!isObject(next) || !isObject(previous) || Array.isArray(next) !== Array.isArray(previous)) return next
  if (keyedList(next)) return shareList(next, previous)
  if (Array.isArray(next)) return equalData(next, previous) ? previous : next
  let out = null
  let unchanged = Object.keys(next).length === Object.keys(previous).length
  for (const k of Object.keys(next)) {
    const old = Object.hasOwn(previous, k) ? previous[k] : undefined
    const item = next[k]
    let value = item
    if (old !== undefined) {
      if (keyedList(item)) value = shareList(item, old)
      else if (isObject(item) ? equalData(item, old) : same(item, old)) value = old
    }
    if (old === undefined || !same(value, old)) unchanged = false
    if (value !== item) {
      out ??= { ...next }
      out[k] = value
    }
  }
  return unchanged ? previous : (out ?? next)
}
