// The page's side of the native bridge.
//
// The desktop shell injects one object, `window.marrowquill`, into each page before any page
// script runs. The page talks to it with messages:
//   page → native, through `post(message)`:
//     { type: 'call', id, method, args }   call a bound method with positional arguments
//     { type: 'cancel', id }               the page no longer waits for call `id`
//     { type: 'window', id, op }           a window operation (answered like a call)
//   native → page, through the `receive(message)` function the page installs on the object:
//     { type: 'reply', id, result }        the call succeeded (result absent for no result)
//     { type: 'reply', id, error }         it failed; error = { code, message, retryAt? }
//     { type: 'event', name, data }        a native event with its JSON payload
//     { type: 'window-event', name, sender } a window event: "maximise", "unmaximise",
//                                          "restore", "focus", "blur"; sender is the window
//                                          it concerns ("main", "overlay") or absent
//     { type: 'pull' }                     something waits at the object's `pull` address
// The desktop shell keeps events and large call results for the page until the page fetches
// them from the `pull` address (the app's own scheme), one at a time: the answer's body is the
// payload's JSON, which the page parses from the bytes itself, and a header names what it is
// ("X-MQ-Event": the event's name, "X-MQ-Reply": the call's id); 204 means nothing more waits.
// The page fetches the next only once it has applied the one before (its handlers have run,
// and the framework's update they started), so a page that is behind holds at most one
// item, and the native side replaces a full-state event that still waits by a newer one. The
// fetch says how long the item before took to apply (`applied`, in milliseconds, of which
// `read` went to reading and parsing it), and with
// `packed=1` that the page unpacks a large payload sent compressed ("X-MQ-Encoding: deflate-raw",
// "X-MQ-Length": its size unpacked). Each such payload is raw deflate ended on a flush, never on
// a final block, so one decompressor takes payload after payload for the page's life.
// A full-state event may come as its skeleton ("X-MQ-Parts: path=id,…"): each listed place holds
// null, and the part named by the id goes there. The page keeps the parts of the last such event
// of each name and fetches from the `part` address (`?id=`) only those it does not hold, so an
// unchanged part is neither read again nor a new object for the views.
// Nothing waits forever: a call without a reply fails after a time limit as "RequestTimeout"
// (and the native side is told to end it), and an item that cannot be read in time, or a
// packed payload that does not unpack to its announced length, reaches the page as unreadable
// while the next one is read on a new decompressor.
// The window operation "startDrag" must be posted while the pointer button is down (from the
// mousedown handler): the native side starts the window move from that press.
// Messages may arrive as objects or as JSON text. Browser and unit tests install a fake
// object of the same shape.

const SEAM = 'marrowquill'

// Window operations of the desktop frame.
export const WINDOW_OPS = Object.freeze(['minimise', 'toggleMaximise', 'close', 'isMaximised', 'isFocused', 'startDrag'])

// A failure of the bridge itself: no application code, so it shows the "Unexpected" text.
class BridgeError extends Error {
  constructor(message) {
    super(message)
    this.name = 'BridgeError'
  }
}

// Rejection of a call the page cancelled; carries no application code.
export class CallCanceled extends Error {
  constructor(method) {
    super(`call ${method} canceled`)
    this.name = 'CallCanceled'
  }
}

// A native failure: `cause` is the error's presentation (code, message, retryAt). The
// error's own message is only the code, so the native text never reaches the screen.
function callFailed(method, presentation) {
  const cause = presentation !== null && typeof presentation === 'object' ? presentation : {}
  const code = typeof cause.code === 'string' ? cause.code : 'Unexpected'
  return new Error(`${method}: ${code}`, { cause })
}

function reportHandlerFailure(name, err) {
  console.error(`handler for ${name} failed`, err)
}

// How long a decompressor that has taken all of a payload's bytes may stay silent before the
// payload counts as giving no more.
const DRAIN_MS = 100

// One raw-deflate decompressor for every packed payload, one payload at a time. WebKit keeps a
// DecompressionStream's zlib state (about 40 KB) after the stream is done with and collected,
// so a stream per payload grew the web process by over a megabyte a minute of sessions.
// `unpack(bytes, length)` resolves to the `length` bytes that `bytes` unpack to, and fails
// when they unpack to more or fewer; `close()` ends the stream. Null where the page has no
// such decompressor.
function createUnpacker() {
  let stream
  try {
    stream = new DecompressionStream('deflate-raw')
  } catch {
    return null
  }
  const writer = stream.writable.getWriter()
  const reader = stream.readable.getReader()
  const drained = Symbol('drained')
  let queue = Promise.resolve()
  // Resolves to `drained` when `read` brings nothing for `DRAIN_MS`.
  function quiet(read) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve(drained), DRAIN_MS)
      read.then(
        () => clearTimeout(timer),
        () => clearTimeout(timer),
      )
    })
  }
  async function take(bytes, length) {
    // Not awaited first: the stream holds the write until its output is read. Once the write
    // has gone through, what these bytes give is out or on its way; a read that then stays
    // empty would wait for a payload that never comes.
    const written = writer.write(bytes)
    const spent = written.then(
      () => {},
      () => {},
    )
    const chunks = []
    let got = 0
    while (got < length) {
      const read = reader.read()
      const step = await Promise.race([read, spent.then(() => quiet(read))])
      if (step === drained) break
      if (step.done) throw new BridgeError('the decompressor ended')
      chunks.push(step.value)
      got += step.value.byteLength
    }
    await written
    if (got !== length) throw new BridgeError(`a packed payload unpacked to ${got} bytes or more, not ${length}`)
    if (chunks.length === 1) return chunks[0]
    const whole = new Uint8Array(length)
    let at = 0
    for (const chunk of chunks) {
      whole.set(chunk, at)
      at += chunk.byteLength
    }
    return whole
  }
  return {
    unpack(bytes, length) {
      const result = queue.then(() => take(bytes, length))
      queue = result.catch(() => {})
      return result
    },
    close() {
      reader.cancel().catch(() => {})
      writer.abort().catch(() => {})
    },
  }
}

class TookTooLong extends BridgeError {}

// Settles as `promise` does, or fails with TookTooLong once `ms` have passed.
function withinLimit(promise, ms, what) {
  let timer
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new TookTooLong(`${what} took over ${ms} ms`)), ms)
  })
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer))
}

export function createBridge(seam, options = {}) {
  const fetchItem = options.fetch ?? ((url) => fetch(url, { cache: 'no-store' }))
  const clock = options.now ?? (() => (typeof performance !== 'undefined' ? performance.now() : Date.now()))
  const retryMs = options.retryMs ?? 250
  // How long reading one fetched item may take (its bytes, its unpacking, its parts).
  const readLimitMs = options.readLimitMs ?? 5000
  // How long the page waits for a call's reply at most. Above every time limit of the native
  // side's own, so it ends only calls that would otherwise never settle.
  const callLimitMs = options.callLimitMs ?? 120000
  let nextId = 1
  const pending = new Map() // id → { method, resolve, reject, timer }
  const listeners = new Map() // event name → Set of handlers
  const windowListeners = new Set()

  // Takes call `id` off the books; what waited for it, or nothing.
  function take(id) {
    const waiting = pending.get(id)
    if (!waiting) return undefined
    pending.delete(id)
    clearTimeout(waiting.timer)
    return waiting
  }

  function settleReply(id, error, result) {
    const waiting = take(id)
    if (!waiting) return // cancelled, or not ours
    if (error !== undefined && error !== null) {
      waiting.reject(callFailed(waiting.method, error))
    } else {
      waiting.resolve(result)
    }
  }

  // Runs the event's handlers. What they start and finish later (a call they wait for) is not
  // waited for: its result may be the very next item.
  function dispatch(name, data) {
    const handlers = listeners.get(name)
    if (!handlers) return
    const event = { name, data }
    // A copy, so a handler that unsubscribes does not disturb this delivery.
    for (const fn of [...handlers]) {
      try {
        fn(event)
      } catch (err) {
        reportHandlerFailure(name, err)
      }
    }
  }

  // Whether this page can unpack what the native side compressed.
  let unpacker = options.packs === false ? null : createUnpacker()
  const packs = options.packs ?? unpacker !== null
  let pulling = false
  let pullAgain = false
  let lastApplied = -1
  let lastRead = -1
  const partsHeld = new Map() // event name → Map(part id → value)

  // A large payload comes compressed; the page unpacks it natively.
  async function readJson(response) {
    if (response.headers.get('X-MQ-Encoding') !== 'deflate-raw') return response.json()
    const length = Number(response.headers.get('X-MQ-Length'))
    if (!Number.isSafeInteger(length) || length < 0) throw new BridgeError('a packed payload without its size')
    const bytes = new Uint8Array(await response.arrayBuffer())
    unpacker ??= createUnpacker()
    const mine = unpacker
    if (!mine) throw new BridgeError('a packed payload this page cannot unpack')
    try {
      return await new Response(await mine.unpack(bytes, length)).json()
    } catch (err) {
      dropUnpacker(mine)
      throw err
    }
  }

  // A broken or stuck payload leaves the stream in a state of its own: the next one starts
  // afresh on a new stream.
  function dropUnpacker(which = unpacker) {
    if (!which || unpacker !== which) return
    unpacker = null
    which.close()
  }

  async function fetchPart(id) {
    const response = await fetchItem(`${seam.part}?id=${encodeURIComponent(id)}${packs ? '&packed=1' : ''}`)
    if (!response.ok) throw new BridgeError(`part ${id} is not there`)
    return readJson(response)
  }

  // Puts the listed parts into the skeleton; throws when one cannot be had or has no place.
  async function fillParts(list, data, name) {
    const held = partsHeld.get(name) ?? new Map()
    const taken = new Map()
    const places = list.split(',').map((entry) => {
      const at = entry.lastIndexOf('=')
      const id = entry.slice(at + 1)
      if (at <= 0 || !id) throw new BridgeError(`unreadable part entry ${entry}`)
      if (!taken.has(id)) taken.set(id, held.has(id) ? held.get(id) : fetchPart(id))
      return { path: entry.slice(0, at).split('/'), id }
    })
    const values = new Map(await Promise.all([...taken].map(async ([id, v]) => [id, await v])))
    for (const { path, id } of places) {
      let into = data
      for (const segment of path.slice(0, -1)) into = into?.[segment]
      const last = path[path.length - 1]
      if (into === null || typeof into !== 'object' || !Object.hasOwn(into, last)) {
        throw new BridgeError(`part ${id} has no place`)
      }
      into[last] = values.get(id)
    }
    partsHeld.set(name, values)
  }

  async function takeItem(response) {
    const started = clock()
    const eventName = response.headers.get('X-MQ-Event')
    const replyId = response.headers.get('X-MQ-Reply')
    const parts = response.headers.get('X-MQ-Parts')
    let data = null
    let readable = true
    const read = async () => {
      const value = await readJson(response)
      if (parts && eventName !== null && seam && typeof seam.part === 'string') await fillParts(parts, value, eventName)
      else if (parts) readable = false
      return value
    }
    try {
      data = await withinLimit(read(), readLimitMs, 'reading an item')
    } catch (err) {
      readable = false
      // Whatever the stream still works on would hold every later payload behind it.
      if (err instanceof TookTooLong) dropUnpacker()
    }
    lastRead = clock() - started
    if (eventName !== null) {
      dispatch(eventName, readable ? data : null)
    } else if (replyId !== null) {
      const id = Number(replyId)
      if (readable) {
        settleReply(id, undefined, data)
      } else {
        const waiting = take(id)
        waiting?.reject(new BridgeError(`the result of ${waiting.method} could not be read`))
      }
    }
    // One more turn, after the framework's update that the handlers queued.
    await null
    lastApplied = clock() - started
  }

  // Fetches what waits, one item at a time, until the native side has nothing more.
  async function pull() {
    if (pulling) {
      pullAgain = true
      return
    }
    pulling = true
    try {
      for (;;) {
        pullAgain = false
        const query = [
          lastApplied >= 0 && `applied=${lastApplied.toFixed(1)}&read=${lastRead.toFixed(1)}`,
          packs && 'packed=1',
        ]
          .filter(Boolean)
          .join('&')
        lastApplied = -1
        let response
        try {
          response = await fetchItem(query ? `${seam.pull}?${query}` : seam.pull)
        } catch {
          // The native side still counts the page as told; ask again shortly.
          setTimeout(pull, retryMs)
          return
        }
        if (response.status === 204) {
          if (pullAgain) continue
          return
        }
        if (!response.ok) {
          setTimeout(pull, retryMs)
          return
        }
        await takeItem(response)
      }
    } finally {
      pulling = false
    }
  }

  function receive(raw) {
    let message = raw
    try {
      if (typeof raw === 'string') message = JSON.parse(raw)
    } catch {
      return
    }
    if (message === null || typeof message !== 'object') return
    if (message.type === 'reply') {
      settleReply(message.id, message.error, message.result)
    } else if (message.type === 'pull') {
      if (seam && typeof seam.pull === 'string') pull()
    } else if (message.type === 'window-event' && typeof message.name === 'string') {
      const event = { name: message.name, sender: typeof message.sender === 'string' ? message.sender : undefined }
      for (const fn of [...windowListeners]) {
        try {
          fn(event)
        } catch (err) {
          reportHandlerFailure(`window ${message.name}`, err)
        }
      }
    } else if (message.type === 'event' && typeof message.name === 'string') {
      dispatch(message.name, message.data)
    }
  }

  if (seam) {
    seam.receive = receive
    // What waited before this page's script ran.
    if (typeof seam.pull === 'string') pull()
  }

  function tellCancel(id) {
    try {
      seam.post({ type: 'cancel', id })
    } catch {
      // The call is already failed on this side; nothing more to do.
    }
  }

  function request(message, label) {
    const id = nextId++
    let settle
    const promise = new Promise((resolve, reject) => {
      settle = { method: label, resolve, reject }
    })
    if (!seam || typeof seam.post !== 'function') {
      settle.reject(new BridgeError('the desktop bridge is not available'))
    } else {
      pending.set(id, settle)
      try {
        seam.post({ ...message, id })
        // A reply that never comes ends the call as a time-out, and the native side its work.
        settle.timer = setTimeout(() => {
          const waiting = take(id)
          if (!waiting) return
          waiting.reject(callFailed(label, { code: 'RequestTimeout' }))
          tellCancel(id)
        }, callLimitMs)
      } catch (err) {
        take(id)
        settle.reject(new BridgeError(`posting ${label} failed: ${err?.message ?? err}`))
      }
    }
    // Fails the call at once and tells the native side to end its work; a no-op once the
    // call has settled.
    promise.cancel = () => {
      const waiting = take(id)
      if (!waiting) return
      waiting.reject(new CallCanceled(label))
      tellCancel(id)
    }
    return promise
  }

  function call(method, ...args) {
    return request({ type: 'call', method, args }, method)
  }

  function on(name, fn) {
    let handlers = listeners.get(name)
    if (!handlers) listeners.set(name, (handlers = new Set()))
    const handler = (event) => fn(event)
    handlers.add(handler)
    let active = true
    return () => {
      if (!active) return
      active = false
      handlers.delete(handler)
      if (handlers.size === 0) listeners.delete(name)
    }
  }

  const windowOps = Object.fromEntries(
    WINDOW_OPS.map((op) => [op, () => request({ type: 'window', op }, `window.${op}`)]),
  )

  // Window events; the handler receives { name, sender }. Returns the unsubscribe function.
  function onWindow(fn) {
    const handler = (event) => fn(event)
    windowListeners.add(handler)
    return () => windowListeners.delete(handler)
  }

  return { call, on, onWindow, window: windowOps }
}

let shared = null

// The page-wide bridge over the object the shell injected (created on first use).
export function bridge() {
  if (!shared) shared = createBridge(typeof window !== 'undefined' ? window[SEAM] : undefined)
  return shared
}

export const call = (method, ...args) => bridge().call(method, ...args)
export const on = (name, fn) => bridge().on(name, fn)
export const onWindow = (fn) => bridge().onWindow(fn)
