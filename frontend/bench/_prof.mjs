import { readFileSync, writeFileSync } from 'node:fs'
import { chromium } from 'playwright-core'
import { installFakeSeam } from '../test/fake-seam.js'
import { serveStatic } from '../test/browser/static-server.js'
const dist = process.argv[2], view = process.argv[3] ?? '/'
const snaps = JSON.parse(readFileSync('/tmp/snaps.json', 'utf8'))
const server = await serveStatic(dist)
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox','--disable-gpu','--no-first-run','--disable-background-networking','--disable-component-update','--disable-sync', ...(process.env.JITLESS ? ['--js-flags=--jitless'] : [])] })
const context = await browser.newContext({ viewport: { width: view.includes('companion') ? 340 : 1280, height: 800 } })
await context.addInitScript({ content: `(${installFakeSeam})(window, {});` })
const page = await context.newPage()
await page.goto(`${server.url}${view}`)
await page.waitForTimeout(1500)
const cdp = await context.newCDPSession(page)
await cdp.send('Profiler.enable'); await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
await cdp.send('Profiler.start')
const times = await page.evaluate(async (snaps) => {
  const out = []
  for (let round = 0; round < 2; round++) for (const [i, s] of snaps.entries()) {
    const text = JSON.stringify({ type: 'event', name: 'marrowquill:snapshot', data: { ...s, generation: 1e6 + round * 1000 + i } })
    const t0 = performance.now()
    const m = JSON.parse(text)
    const t1 = performance.now()
    window.marrowquill.receive(m)
    await null
    const t2 = performance.now()
    void document.body.offsetHeight
    const t3 = performance.now()
    out.push([t1 - t0, t2 - t1, t3 - t2])
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
  }
  return out
}, snaps.map((s) => s))
const { profile } = await cdp.send('Profiler.stop')
const self = new Map()
const total = profile.samples.length
const byId = new Map(profile.nodes.map((n) => [n.id, n]))
const counts = new Map()
for (const id of profile.samples) counts.set(id, (counts.get(id) ?? 0) + 1)
for (const [id, c] of counts) { const n = byId.get(id); const k = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`; self.set(k, (self.get(k) ?? 0) + c) }
const sum = (a, i) => a.reduce((x, r) => x + r[i], 0)
console.log('per snapshot ms: parse', (sum(times,0)/times.length).toFixed(1), 'apply', (sum(times,1)/times.length).toFixed(1), 'layout', (sum(times,2)/times.length).toFixed(1))
const byFile = new Map(); for (const [k, c] of self) { const f = k.split(' ').pop().split(':')[0]; byFile.set(f, (byFile.get(f) ?? 0) + c) }
console.log([...byFile].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([k, c]) => `${(100 * c / total).toFixed(1)}% ${k}`).join(' | '))
console.log([...self].sort((a, b) => b[1] - a[1]).slice(0, 40).map(([k, c]) => `${(100 * c / total).toFixed(1)}% ${k}`).join('\n'))
await browser.close(); await server.close()
