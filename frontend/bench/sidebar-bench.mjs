// Page benchmark, run by hand (npm run build, then npm run bench:page): a snapshot of ten
// players with full histories and scouting reports, about 0.9 MB of JSON as the engine
// publishes it during scouting, arrives 500 times as the snapshot event in the client
// sidebar. Each arrival is timed from the event text reaching the page to the sidebar laid
// out again (parse, store, render, layout); the heap is read after a forced collection
// every 50 arrivals.
import { FLAGS, installSeam, startHarness } from '../test/browser/harness.js'
import { buildSession, overlayState, participant, snapshot as makeSnapshot } from '../test/session.js'

const EVENTS = Number(process.env.MQ_BENCH_EVENTS ?? 500)
const CHUNK = 50
const HISTORY = 60

const harness = await startHarness()
try {
  const context = await harness.browser.newContext({ viewport: { width: 340, height: 720 } })
  buildSession()
  const players = Array.from({ length: 10 }, (_, seat) => participant(seat, { history: HISTORY }))
  const base = makeSnapshot({ phase: 'ChampSelect', stage: 'preparing', participants: players })
  const session = { steps: [{ name: 'bench', snapshot: { ...base, participants: [] }, overlay: overlayState('sidebar') }] }
  await installSeam(context, { session }, `window.marrowquill.load('bench');`)
  const page = await context.newPage()
  await page.goto(`${harness.server.url}/?view=companion`)
  await page.locator('.client-sidebar').waitFor()
  const cdp = await context.newCDPSession(page)
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage')
    return (await cdp.send('Runtime.getHeapUsage')).usedSize
  }

  await page.evaluate((snapshot) => {
    const yieldTask = () =>
      new Promise((resolve) => {
        const channel = new MessageChannel()
        channel.port1.onmessage = () => resolve()
        channel.port2.postMessage(0)
      })
    window.__bench = async (from, to) => {
      const times = []
      for (let i = from; i < to; i++) {
        // A new generation with changed numbers, so every arrival renders something new.
        const next = structuredClone(snapshot)
        next.generation = snapshot.generation + i + 1
        next.updatedAt = new Date(Date.parse(snapshot.updatedAt) + (i + 1) * 1000).toISOString()
        next.participants.forEach((p, k) => {
          p.scout.responseId = 10000 + i * 10 + k
          p.scout.queues[0].month.winRate = 30 + ((i + k) % 40)
        })
        const text = JSON.stringify({ type: 'event', name: 'marrowquill:snapshot', data: next })
        const start = performance.now()
        window.marrowquill.receive(text)
        await yieldTask()
        void document.querySelector('.client-sidebar').offsetHeight
        times.push(performance.now() - start)
        // Frames and acknowledgements run between arrivals, as between real events.
        await new Promise((resolve) => requestAnimationFrame(() => resolve()))
      }
      return times
    }
  }, base)

  const times = []
  const heaps = []
  for (let from = 0; from < EVENTS; from += CHUNK) {
    times.push(...(await page.evaluate(([a, b]) => window.__bench(a, b), [from, Math.min(EVENTS, from + CHUNK)])))
    heaps.push(await heap())
  }
  const rows = await page.locator('.sidebar-player').count()
  const sorted = [...times].sort((a, b) => a - b)
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
  const mb = (n) => (n / 1048576).toFixed(2)
  console.log(`snapshot: ${(JSON.stringify(base).length / 1048576).toFixed(2)} MiB of JSON, ${players.length} players, ${rows} rows shown`)
  console.log(`arrival to laid out, ${times.length} events: median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${sorted.at(-1).toFixed(2)} ms`)
  console.log(`heap after collection every ${CHUNK} events (MiB): ${heaps.map(mb).join(' ')}`)
  console.log(`heap from event ${CHUNK} to ${EVENTS}: ${mb(heaps[0])} → ${mb(heaps.at(-1))} MiB (${(((heaps.at(-1) - heaps[0]) / heaps[0]) * 100).toFixed(1)} %)`)
  const calls = await page.evaluate(() => window.marrowquill.posted.length)
  console.log(`calls the page made: ${calls}`)
  await context.close()
} finally {
  await harness.close()
}
