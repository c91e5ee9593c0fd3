// A stand-in for the page's bridge in unit tests: every call is recorded and stays pending until
// the test answers it, or is answered at once by a scripted handler. Calls are cancellable like
// the bridge's, and a cancelled call rejects the way the bridge's does.
import { CallCanceled } from '../../../src/shared/bridge.js'

export function scriptedApi(handlers = {}) {
  const calls = []
  const api = {
    calls,
    handlers,
    call(method, ...args) {
      let settle
      const promise = new Promise((resolve, reject) => {
        settle = { resolve, reject }
      })
      const entry = { method, args, cancelled: false, settled: false }
      entry.resolve = (value) => {
        if (entry.settled) return
        entry.settled = true
        settle.resolve(value)
      }
      entry.reject = (error) => {
        if (entry.settled) return
        entry.settled = true
        settle.reject(error)
      }
      promise.cancel = () => {
        if (entry.settled) return
        entry.cancelled = true
        entry.reject(new CallCanceled(method))
      }
      calls.push(entry)
      const handler = handlers[method]
      if (handler) {
        Promise.resolve()
          .then(() => handler(...args))
          .then(entry.resolve, entry.reject)
      }
      return promise
    },
    of(method) {
      return calls.filter((c) => c.method === method)
    },
    last(method) {
      const list = api.of(method)
      return list[list.length - 1]
    },
  }
  return api
}

// A native failure as the bridge delivers it.
export function nativeError(code, retryAt) {
  return new Error(code, { cause: retryAt ? { code, retryAt } : { code } })
}
