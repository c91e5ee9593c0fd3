// What the browser tests share: the built page served locally, Debian's chromium, the fake
// native side injected before any page script, and the accessibility check.
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { installFakeSeam } from '../fake-seam.js'
import { serveStatic } from './static-server.js'

const here = dirname(fileURLToPath(import.meta.url))
export const dist = join(here, '../../dist')
export const shots = join(here, '../../test-results')
const CHROMIUM = process.env.MQ_CHROMIUM ?? '/usr/bin/chromium'
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

// Flags for a closed network and a machine without a GPU. Playwright gives every launch a
// fresh, empty profile of its own.
export const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // Element.computedName and computedRole, for checking what the accessibility tree calls
  // each control.
  '--enable-blink-features=ComputedAccessibilityInfo',
]

export async function startHarness() {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('build the page first: npm run build')
  mkdirSync(shots, { recursive: true })
  const server = await serveStatic(dist)
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS })
  return {
    server,
    browser,
    async close() {
      await browser.close()
      await server.close()
    },
  }
}

// Installs the fake native side in every page of the context; `after` runs in the page
// right after it (for instance to move a session to a step before the app starts).
export async function installSeam(context, config, after = '') {
  await context.addInitScript({ content: `(${installFakeSeam})(window, ${JSON.stringify(config)});${after}` })
}

// axe-core's serious and critical findings on the page as it is now. axe is loaded once per
// page and stays: compiling it again for each check, and running it cold each time, was half
// of what the browser tests cost. The first pass leaves out the selectors of what it finds
// (a third of a run); only when something is found does a second pass name the elements.
export async function accessibilityProblems(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: AXE })
  const check = (withSelectors) =>
    page.evaluate(async (selectors) => {
      const found = await window.axe.run(document, { resultTypes: ['violations'], selectors })
      return found.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.slice(0, 3).map((n) => (n.target ?? []).join(' ')) }))
    }, withSelectors)
  const problems = await check(false)
  return problems.length === 0 ? problems : check(true)
}
