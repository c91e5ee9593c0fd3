// A stand-in for the object the desktop shell injects into the page (see src/shared/bridge.js).
// It answers calls and window operations from `replies` (name → { result } or { error }, plain
// data so browser tests can inject it) or `handlers` (name → function of the arguments that
// returns the result, a promise of it, or throws the error presentation). Window operations
// are named "window.<op>". Calls with neither stay unanswered until the test answers them.
// Everything it uses lives inside the function: browser tests inject its source text.
export function installFakeSeam(target, config = {}) {
  const replies = config.replies || {}
  const handlers = config.handlers || {}
  const seam = {
    posted: [],
    receive: null,
    post(message) {
      seam.posted.push(message)
      if (message.type !== 'call' && message.type !== 'window') return
      const name = message.type === 'window' ? 'window.' + message.op : message.method
      if (Object.prototype.hasOwnProperty.call(replies, name)) {
        const reply = replies[name]
        setTimeout(() => seam.answer(message.id, reply), 0)
      } else if (Object.prototype.hasOwnProperty.call(handlers, name)) {
        Promise.resolve()
          .then(() => handlers[name](...(message.args || [])))
          .then(
            (result) => seam.answer(message.id, { result }),
            (error) => seam.answer(message.id, { error }),
          )
      }
    },
    // Delivers as JSON text, the way the native side evaluates its answers in the page.
    answer(id, reply) {
      if (seam.receive) seam.receive(JSON.stringify({ type: 'reply', id, ...reply }))
    },
    emit(name, data) {
      if (seam.receive) seam.receive(JSON.stringify({ type: 'event', name, data }))
    },
    calls(method) {
      return seam.posted.filter((m) => m.type === 'call' && m.method === method)
    },
  }
  target.marrowquill = seam
  return seam
}
