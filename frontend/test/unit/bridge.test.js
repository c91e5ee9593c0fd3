// The bridge over the fake native seam that the browser tests inject too.
import { describe, expect, it, vi } from 'vitest'
import { CallCanceled, createBridge } from '../../src/shared/bridge.js'
import { errorMessage, retryAtOf } from '../../src/shared/errors.js'
import { installFakeSeam } from '../fake-seam.js'

function setup(config) {
  const seam = installFakeSeam({}, config)
  return { seam, bridge: createBridge(seam) }
}

describe('bridge calls', () => {
  it('passes positional arguments and resolves with the result', async () => {
    const { seam, bridge } = setup({ handlers: { HistoryPage: (key, conn, offset) => ({ key, conn, offset }) } })
    await expect(bridge.call('HistoryPage', 'k1', 7, 20)).resolves.toEqual({ key: 'k1', conn: 7, offset: 20 })
    expect(seam.calls('HistoryPage')[0].args).toEqual(['k1', 7, 20])
  })

  it('resolves methods without a result with undefined', async () => {
    const { bridge } = setup({ replies: { AuxiliaryReady: {} } })
    await expect(bridge.call('AuxiliaryReady')).resolves.toBeUndefined()
  })

  it('rejects with the presented error, read by code and retry time', async () => {
    const presentation = { code: 'RateLimited', message: 'native words', retryAt: '2026-01-02T03:04:05Z' }
    const { bridge } = setup({ replies: { Lookup: { error: presentation } } })
    const err = await bridge.call('Lookup', 'a#b').catch((e) => e)
    expect(err).toBeInstanceOf(Error)
    expect(err.cause).toEqual(presentation)
    expect(err.message).not.toContain('native words')
    expect(errorMessage(err)).toBe('请求过于频繁，请稍等片刻后重试。')
    expect(retryAtOf(err)).toBe(Date.UTC(2026, 0, 2, 3, 4, 5))
  })

  it('shows the unexpected text for errors that are no presentation', async () => {
    const { bridge } = setup({ replies: { Info: { error: 'broken' } } })
    const err = await bridge.call('Info').catch((e) => e)
    expect(errorMessage(err)).toBe('操作未完成，请重试；若持续出现，可在设置中导出诊断。')
  })

  it('keeps concurrent calls apart when replies come out of order', async () => {
    let releaseFirst
    const { bridge } = setup({
      handlers: { Slow: () => new Promise((r) => (releaseFirst = r)), Fast: () => 'fast' },
    })
    const slow = bridge.call('Slow')
    await expect(bridge.call('Fast')).resolves.toBe('fast')
    releaseFirst('slow')
    await expect(slow).resolves.toBe('slow')
  })

  it('cancel fails the call at once without a code, tells the native side and drops the late reply', async () => {
    const { seam, bridge } = setup() // no answer until the test gives one
    const pending = bridge.call('MatchDetail', 'k', 1, 99)
    const id = seam.calls('MatchDetail')[0].id
    pending.cancel()
    const err = await pending.catch((e) => e)
    expect(err).toBeInstanceOf(CallCanceled)
    expect(err.cause).toBeUndefined()
    expect(errorMessage(err)).toBe('操作未完成，请重试；若持续出现，可在设置中导出诊断。')
    expect(seam.posted.at(-1)).toEqual({ type: 'cancel', id })
    seam.answer(id, { result: 'late' }) // ignored
    pending.cancel() // a second cancel posts nothing more
    expect(seam.posted.filter((m) => m.type === 'cancel')).toHaveLength(1)
  })

  it('cancel after the call settled changes nothing', async () => {
    const { seam, bridge } = setup({ replies: { Snapshot: { result: { generation: 1 } } } })
    const done = bridge.call('Snapshot')
    await expect(done).resolves.toEqual({ generation: 1 })
    done.cancel()
    expect(seam.posted.some((m) => m.type === 'cancel')).toBe(false)
  })

  it('fails with the unexpected text when there is no native object or it throws', async () => {
    const missing = createBridge(undefined)
    expect(errorMessage(await missing.call('Snapshot').catch((e) => e))).toBe(
      '操作未完成，请重试；若持续出现，可在设置中导出诊断。',
    )
    const throwing = createBridge({
      post() {
        throw new Error('gone')
      },
    })
    const err = await throwing.call('Snapshot').catch((e) => e)
    expect(err.cause).toBeUndefined()
  })

  it('ignores malformed and foreign messages', async () => {
    const { seam, bridge } = setup()
    const pending = bridge.call('Snapshot')
    const id = seam.calls('Snapshot')[0].id
    for (const raw of ['{not json', 'null', '42', JSON.stringify({ type: 'reply', id: id + 100, result: 1 })]) {
      expect(() => seam.receive(raw)).not.toThrow()
    }
    seam.answer(id, { result: 'mine' })
    await expect(pending).resolves.toBe('mine')
  })

  it('ends a call whose reply never comes with the time-out text, and tells the native side', async () => {
    vi.useFakeTimers()
    try {
      const seam = installFakeSeam({})
      const bridge = createBridge(seam, { callLimitMs: 1000 })
      const pending = bridge.call('Lookup', 'a#b')
      const id = seam.calls('Lookup')[0].id
      const answered = bridge.call('Snapshot')
      seam.answer(seam.calls('Snapshot')[0].id, { result: 1 })
      await expect(answered).resolves.toBe(1)
      let settled = null
      pending.catch((e) => (settled = e))
      await vi.advanceTimersByTimeAsync(999)
      expect(settled).toBeNull()
      await vi.advanceTimersByTimeAsync(1)
      expect(errorMessage(settled)).toBe('请求超时，请稍后重试，已有资料保留。')
      expect(seam.posted.filter((m) => m.type === 'cancel')).toEqual([{ type: 'cancel', id }])
      seam.answer(id, { result: 'late' }) // ignored
      pending.cancel() // already settled: nothing more is posted
      expect(seam.posted.filter((m) => m.type === 'cancel')).toHaveLength(1)
    } finally {
      vi.useRealTimers()
    }
  })

  it('runs the window operations through the seam', async () => {
    const { seam, bridge } = setup({ replies: { 'window.isMaximised': { result: true } } })
    await expect(bridge.window.isMaximised()).resolves.toBe(true)
    expect(seam.posted[0]).toMatchObject({ type: 'window', op: 'isMaximised' })
    expect(Object.keys(bridge.window)).toEqual(['minimise', 'toggleMaximise', 'close', 'isMaximised', 'isFocused', 'startDrag'])
  })

  it('posts the drag operation at once, while the press that starts it is still current', () => {
    const { seam, bridge } = setup()
    bridge.window.startDrag().catch(() => {})
    expect(seam.posted).toEqual([{ type: 'window', op: 'startDrag', id: 1 }])
  })
})

describe('window events', () => {
  it('reach every window handler with name and sender until unsubscribed', () => {
    const { seam, bridge } = setup()
    const seen = []
    const off = bridge.onWindow((event) => seen.push(event))
    bridge.on('maximise', () => seen.push('page event'))
    seam.windowEvent('maximise', 'main')
    seam.windowEvent('focus')
    seam.receive(JSON.stringify({ type: 'window-event', name: 'blur', sender: 7 }))
    off()
    seam.windowEvent('unmaximise', 'main')
    expect(seen).toEqual([
      { name: 'maximise', sender: 'main' },
      { name: 'focus', sender: undefined },
      { name: 'blur', sender: undefined },
    ])
  })
})

describe('bridge events', () => {
  it('delivers the payload as data until unsubscribed', () => {
    const { seam, bridge } = setup()
    const seen = []
    const off = bridge.on('marrowquill:overlay', (event) => seen.push(event.data))
    seam.emit('marrowquill:overlay', { revision: 1 })
    seam.emit('marrowquill:snapshot', { generation: 9 })
    off()
    off()
    seam.emit('marrowquill:overlay', { revision: 2 })
    expect(seen).toEqual([{ revision: 1 }])
  })

  it('keeps each subscription of one handler separate', () => {
    const { seam, bridge } = setup()
    const fn = vi.fn()
    const offA = bridge.on('marrowquill:guide', fn)
    bridge.on('marrowquill:guide', fn)
    offA()
    seam.emit('marrowquill:guide', {})
    expect(fn).toHaveBeenCalledTimes(1)
  })

  it('a failing handler does not stop the others, and one may unsubscribe another while handling', () => {
    const { seam, bridge } = setup()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const seen = []
    let offLater
    bridge.on('marrowquill:post-game', () => {
      offLater()
      throw new Error('handler broke')
    })
    offLater = bridge.on('marrowquill:post-game', () => seen.push('later'))
    seam.emit('marrowquill:post-game', {})
    seam.emit('marrowquill:post-game', {})
    expect(seen).toEqual(['later'])
    expect(errors).toHaveBeenCalled()
    errors.mockRestore()
  })
})

// A native side that holds items for the page, as the desktop shell does: the page fetches them
// from the seam's pull address one at a time.
function pullingSeam() {
  const items = []
  const fetched = []
  const parts = new Map() // id → JSON text the part address answers with
  const seam = { pull: '/__bridge/next', part: '/__bridge/part', receive: null, post: vi.fn() }
  const respond = (item) => ({
    status: item ? 200 : 204,
    ok: true,
    headers: { get: (h) => (item?.headers?.[h] ?? null) },
    json: async () => {
      if (item.body === undefined) throw new SyntaxError('empty')
      return JSON.parse(item.body)
    },
  })
  const fetchItem = vi.fn(async (url) => {
    fetched.push(url)
    if (url.startsWith(seam.part)) {
      const id = decodeURIComponent(new URL(url, 'http://x').searchParams.get('id'))
      return parts.has(id) ? respond({ body: parts.get(id) }) : { status: 404, ok: false, headers: { get: () => null } }
    }
    return respond(items.shift())
  })
  const hold = (item) => {
    items.push(item)
  }
  const event = (name, data) => hold({ headers: { 'X-MQ-Event': name }, body: JSON.stringify(data) })
  const tell = () => seam.receive({ type: 'pull' })
  return { seam, fetchItem, fetched, parts, hold, event, tell }
}

const settle = () => new Promise((r) => setTimeout(r, 0))

describe('bridge items fetched from the native side', () => {
  it('takes what waited before its script ran, then every told item, in order', async () => {
    const n = pullingSeam()
    n.event('marrowquill:overlay', { revision: 1 })
    let clock = 0
    const bridge = createBridge(n.seam, { fetch: n.fetchItem, now: () => (clock += 5), packs: false })
    const seen = []
    bridge.on('marrowquill:overlay', (e) => seen.push(e.data.revision))
    await settle()
    expect(seen).toEqual([1]) // fetched at once, for the handlers subscribed meanwhile
    n.event('marrowquill:overlay', { revision: 2 })
    n.event('marrowquill:overlay', { revision: 3 })
    n.tell()
    await settle()
    expect(seen).toEqual([1, 2, 3])
    // Each fetch after an item says how long the item took to apply; nothing is fetched twice.
    expect(n.fetched).toEqual([
      '/__bridge/next',
      '/__bridge/next?applied=10.0&read=5.0',
      '/__bridge/next',
      '/__bridge/next?applied=10.0&read=5.0',
      '/__bridge/next?applied=10.0&read=5.0',
    ])
  })

  it('asks for the next item only once the handlers of the one before have run', async () => {
    const n = pullingSeam()
    const bridge = createBridge(n.seam, { fetch: n.fetchItem })
    await settle()
    const order = []
    bridge.on('marrowquill:snapshot', (e) => {
      order.push(`apply ${e.data.n}`)
    })
    n.fetchItem.mockImplementation(async (url) => {
      order.push('fetch')
      n.fetched.push(url)
      return { status: 204, ok: true, headers: { get: () => null } }
    })
    n.fetchItem.mockImplementationOnce(async () => {
      order.push('fetch')
      return { status: 200, ok: true, headers: { get: (h) => (h === 'X-MQ-Event' ? 'marrowquill:snapshot' : null) }, json: async () => ({ n: 1 }) }
    })
    n.tell()
    n.tell() // told again while the round runs: it goes on to the end, never two fetches at once
    await settle()
    expect(order).toEqual(['fetch', 'apply 1', 'fetch'])
    n.tell()
    await settle()
    expect(order).toEqual(['fetch', 'apply 1', 'fetch', 'fetch'])
  })

  it('settles a large result fetched by id and fails one that cannot be read', async () => {
    const n = pullingSeam()
    const bridge = createBridge(n.seam, { fetch: n.fetchItem })
    await settle()
    const first = bridge.call('HistoryPage', 'k', 1, 0)
    const second = bridge.call('MatchDetail', 'k', 1, 9)
    const [a, b] = n.seam.post.mock.calls.map((c) => c[0].id)
    n.hold({ headers: { 'X-MQ-Reply': String(a) }, body: JSON.stringify({ games: [1, 2] }) })
    n.hold({ headers: { 'X-MQ-Reply': String(b) } }) // a body that is no JSON
    n.tell()
    await expect(first).resolves.toEqual({ games: [1, 2] })
    const err = await second.catch((e) => e)
    expect(errorMessage(err)).toBe('操作未完成，请重试；若持续出现，可在设置中导出诊断。')
  })

  it('unpacks packed payloads one after another through one decompressor, and starts afresh after a broken one', async () => {
    const n = pullingSeam()
    const { deflateRawSync, constants } = await import('node:zlib')
    // As the native side packs: raw deflate ended on a flush, never on a final block.
    const pack = (value) => deflateRawSync(JSON.stringify(value), { finishFlush: constants.Z_SYNC_FLUSH })
    const made = []
    const Real = globalThis.DecompressionStream
    globalThis.DecompressionStream = class extends Real {
      constructor(format) {
        super(format)
        made.push(format)
      }
    }
    const big = { phase: 'ChampSelect', participants: [{ key: 'a', displayName: '玩家甲', note: 'x'.repeat(200000) }] }
    const items = [
      { value: { n: 1, phase: 'ChampSelect' } },
      { value: big },
      { bytes: Buffer.from([0xff, 0xff, 0xff, 0xff]), length: 10 }, // no deflate data
      { value: { n: 3, phase: 'InProgress' } },
    ]
    n.fetchItem.mockImplementation(async (url) => {
      n.fetched.push(url)
      const item = items[n.fetched.length - 1]
      if (!item) return { status: 204, ok: true, headers: { get: () => null } }
      const text = item.value && JSON.stringify(item.value)
      return new Response(item.bytes ?? pack(item.value), {
        headers: {
          'X-MQ-Event': 'marrowquill:snapshot',
          'X-MQ-Encoding': 'deflate-raw',
          'X-MQ-Length': String(item.length ?? Buffer.byteLength(text)),
        },
      })
    })
    try {
      const bridge = createBridge(n.seam, { fetch: n.fetchItem, packs: true })
      const seen = []
      bridge.on('marrowquill:snapshot', (e) => seen.push(e.data))
      await vi.waitFor(() => expect(seen).toHaveLength(4))
      // The broken one reaches its handlers as unreadable; the next is read by a new stream.
      expect(seen).toEqual([items[0].value, big, null, items[3].value])
      expect(made).toEqual(['deflate-raw', 'deflate-raw'])
      expect(n.fetched[0]).toBe('/__bridge/next?packed=1')
    } finally {
      globalThis.DecompressionStream = Real
    }
  })

  it('a packed payload that does not unpack to its length is unreadable, and the transport goes on', async () => {
    const n = pullingSeam()
    const { deflateRawSync, constants } = await import('node:zlib')
    const pack = (value) => deflateRawSync(JSON.stringify(value), { finishFlush: constants.Z_SYNC_FLUSH })
    const sized = (value, extra = 0) => ({ bytes: pack(value), length: Buffer.byteLength(JSON.stringify(value)) + extra })
    const cut = sized({ n: 'cut', note: 'y'.repeat(50000) })
    const items = [
      sized({ n: 1 }, 1), // announced one byte too long
      sized({ n: 2 }),
      { bytes: cut.bytes.subarray(0, cut.bytes.length >> 1), length: cut.length }, // cut short
      sized({ n: 3 }),
      sized({ n: 4 }, -1), // one byte too short
      sized({ n: 5 }),
    ]
    let served = 0
    n.fetchItem.mockImplementation(async (url) => {
      n.fetched.push(url)
      const item = items[served]
      if (!item) return { status: 204, ok: true, headers: { get: () => null } }
      served++
      return new Response(item.bytes, {
        headers: { 'X-MQ-Event': 'marrowquill:snapshot', 'X-MQ-Encoding': 'deflate-raw', 'X-MQ-Length': String(item.length) },
      })
    })
    const bridge = createBridge(n.seam, { fetch: n.fetchItem, packs: true })
    const seen = []
    bridge.on('marrowquill:snapshot', (e) => seen.push(e.data?.n ?? null))
    await vi.waitFor(() => expect(seen).toHaveLength(6), { timeout: 3000 })
    expect(seen).toEqual([null, 2, null, 3, null, 5])
    // The page still takes what it is told of.
    items.push(sized({ n: 6 }))
    n.tell()
    await vi.waitFor(() => expect(seen.at(-1)).toBe(6))
  })

  it('gives up on an item it cannot read within the time limit and takes the next', async () => {
    const n = pullingSeam()
    const bridge = createBridge(n.seam, { fetch: n.fetchItem, packs: false, readLimitMs: 50 })
    const seen = []
    bridge.on('marrowquill:guide', (e) => seen.push(e.data))
    const call = bridge.call('GuideStatus').catch((e) => e)
    const id = n.seam.post.mock.calls[0][0].id
    const stuck = (headers) => ({ status: 200, ok: true, headers: { get: (h) => headers[h] ?? null }, json: () => new Promise(() => {}) })
    n.fetchItem.mockImplementationOnce(async () => stuck({ 'X-MQ-Event': 'marrowquill:guide' }))
    n.fetchItem.mockImplementationOnce(async () => stuck({ 'X-MQ-Reply': String(id) }))
    n.event('marrowquill:guide', { revision: 2 })
    n.tell()
    await vi.waitFor(() => expect(seen).toEqual([null, { revision: 2 }]))
    expect(errorMessage(await call)).toBe('操作未完成，请重试；若持续出现，可在设置中导出诊断。')
  })

  it('fills a skeleton with its parts, fetching only those it does not hold from the event before', async () => {
    const n = pullingSeam()
    const bridge = createBridge(n.seam, { fetch: n.fetchItem, packs: false })
    const seen = []
    bridge.on('marrowquill:snapshot', (e) => seen.push(e.data))
    const history = (games) => JSON.stringify(games.map((gameId) => ({ gameId })))
    n.parts.set('h1', history([1, 2]))
    n.parts.set('h2', history([3]))
    n.parts.set('h3', history([3, 4]))
    n.parts.set('r1', JSON.stringify({ gameId: 9, participants: [] }))
    const skeleton = (count) =>
      JSON.stringify({ n: count, participants: [{ key: 'a', history: null }, { key: 'b', history: null }], review: null })
    const split = (count, list) =>
      n.hold({ headers: { 'X-MQ-Event': 'marrowquill:snapshot', 'X-MQ-Parts': list }, body: skeleton(count) })
    split(1, 'participants/0/history=h1,participants/1/history=h2,review=r1')
    split(2, 'participants/0/history=h1,participants/1/history=h3,review=r1')
    n.tell()
    await vi.waitFor(() => expect(seen).toHaveLength(2))
    expect(seen[0]).toEqual({
      n: 1,
      participants: [
        { key: 'a', history: [{ gameId: 1 }, { gameId: 2 }] },
        { key: 'b', history: [{ gameId: 3 }] },
      ],
      review: { gameId: 9, participants: [] },
    })
    expect(seen[1].participants[1].history).toEqual([{ gameId: 3 }, { gameId: 4 }])
    // What did not change is the object already drawn, and was not fetched again.
    expect(seen[1].participants[0].history).toBe(seen[0].participants[0].history)
    expect(seen[1].review).toBe(seen[0].review)
    const partFetches = () => n.fetched.filter((u) => u.startsWith('/__bridge/part')).map((u) => u.split('id=')[1])
    expect(partFetches()).toEqual(['h1', 'h2', 'r1', 'h3'])

    // A part the native side no longer has: the event has no data, and what the page held stays.
    split(3, 'participants/0/history=gone,participants/1/history=h3,review=r1')
    split(4, 'participants/0/history=h1,participants/1/history=h3,review=r1')
    n.tell()
    await vi.waitFor(() => expect(seen).toHaveLength(4))
    expect(seen[2]).toBeNull()
    expect(seen[3].participants[0].history).toBe(seen[0].participants[0].history)
    expect(partFetches()).toEqual(['h1', 'h2', 'r1', 'h3', 'gone'])
  })

  it('holds only the parts of the last event of each name: one that comes back is fetched again', async () => {
    const n = pullingSeam()
    const bridge = createBridge(n.seam, { fetch: n.fetchItem, packs: false })
    const seen = { snapshot: [], guide: [] }
    bridge.on('marrowquill:snapshot', (e) => seen.snapshot.push(e.data))
    bridge.on('marrowquill:guide', (e) => seen.guide.push(e.data))
    const split = (name, list, body) => n.hold({ headers: { 'X-MQ-Event': name, 'X-MQ-Parts': list }, body: JSON.stringify(body) })
    const snapshot = (list) => split('marrowquill:snapshot', list, { a: null, b: null })
    n.parts.set('pa', JSON.stringify({ v: 'a' }))
    n.parts.set('pb', JSON.stringify({ v: 'b1' }))
    n.parts.set('g1', JSON.stringify({ v: 'g' }))
    snapshot('a=pa,b=pb')
    // Another name's event between two snapshots takes nothing from what the snapshots hold.
    split('marrowquill:guide', 'base=g1', { base: null })
    snapshot('a=pa,b=pa')
    n.tell()
    await vi.waitFor(() => expect(seen.snapshot).toHaveLength(2))
    // pb was left out by the last snapshot; when it comes back the page reads it afresh.
    n.parts.set('pb', JSON.stringify({ v: 'b2' }))
    snapshot('a=pa,b=pb')
    n.tell()
    await vi.waitFor(() => expect(seen.snapshot).toHaveLength(3))
    expect(seen.guide).toEqual([{ base: { v: 'g' } }])
    expect(seen.snapshot[1].a).toBe(seen.snapshot[0].a)
    expect(seen.snapshot[2]).toEqual({ a: { v: 'a' }, b: { v: 'b2' } })
    expect(seen.snapshot[2].a).toBe(seen.snapshot[0].a)
    const partFetches = n.fetched.filter((u) => u.startsWith('/__bridge/part')).map((u) => u.split('id=')[1])
    expect(partFetches).toEqual(['pa', 'pb', 'g1', 'pb'])
  })

  it('an event whose payload cannot be read reaches its handlers without data', async () => {
    const n = pullingSeam()
    const bridge = createBridge(n.seam, { fetch: n.fetchItem })
    const seen = []
    bridge.on('marrowquill:guide', (e) => seen.push(e.data))
    n.hold({ headers: { 'X-MQ-Event': 'marrowquill:guide' } })
    n.tell()
    await settle()
    expect(seen).toEqual([null])
  })

  it('asks again after a failed fetch, since the native side still counts the page as told', async () => {
    vi.useFakeTimers()
    try {
      const n = pullingSeam()
      const bridge = createBridge(n.seam, { fetch: n.fetchItem, retryMs: 250 })
      const seen = []
      bridge.on('marrowquill:overlay', (e) => seen.push(e.data.revision))
      await vi.advanceTimersByTimeAsync(0)
      n.fetchItem.mockRejectedValueOnce(new TypeError('load failed'))
      n.event('marrowquill:overlay', { revision: 4 })
      n.tell()
      await vi.advanceTimersByTimeAsync(0)
      expect(seen).toEqual([])
      await vi.advanceTimersByTimeAsync(250)
      expect(seen).toEqual([4])
    } finally {
      vi.useRealTimers()
    }
  })
})
