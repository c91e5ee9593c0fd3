// The built page in Debian's chromium: each view with each theme setting. Checks the theme
// that is on the root element before the first paint, that the right app mounts and talks
// to the (fake) native side, that outside text stays text, and saves a screenshot of each.
import { existsSync, mkdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { installFakeSeam } from '../fake-seam.js'
import { serveStatic } from './static-server.js'

const here = dirname(fileURLToPath(import.meta.url))
const dist = join(here, '../../dist')
const shots = join(here, '../../test-results')
const CHROMIUM = process.env.MQ_CHROMIUM ?? '/usr/bin/chromium'

// Flags for a closed network and a machine without a GPU. Playwright gives every launch a
// fresh, empty profile of its own.
const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

const VIEWS = [
  { name: 'main', search: '', app: 'main' },
  { name: 'companion', search: '?view=companion', app: 'auxiliary' },
  { name: 'overlay', search: '?view=overlay', app: 'auxiliary' },
]

// stored: what local storage holds (undefined: nothing; 'unreadable': reading throws);
// scheme: the system colour scheme.
const THEMES = [
  { name: 'unset', stored: undefined, scheme: 'light', expected: 'dark' },
  { name: 'light', stored: 'light', scheme: 'dark', expected: 'light' },
  { name: 'dark', stored: 'dark', scheme: 'light', expected: 'dark' },
  { name: 'system-light', stored: 'system', scheme: 'light', expected: 'light' },
  { name: 'system-dark', stored: 'system', scheme: 'dark', expected: 'dark' },
  { name: 'other-value', stored: 'blue', scheme: 'light', expected: 'dark' },
  { name: 'unreadable', stored: 'unreadable', scheme: 'light', expected: 'dark' },
]

// Outside text that would become an element if it were ever treated as markup.
const HOSTILE = '<img src=x onerror="window.__injected=1">名单暂不可用'

const NATIVE = {
  replies: {
    Snapshot: { result: { generation: 1, connected: false, stage: 'disconnected', rosterError: HOSTILE } },
    AuxiliaryReady: {},
  },
}
const OVERLAY_MODE = { companion: 'sidebar', overlay: 'hidden', main: 'hidden' }

// Runs before any page script: records every change of data-theme with its time and the
// value seen by the first animation frame, which comes before the first paint.
function watchTheme() {
  window.__themeChanges = []
  new MutationObserver(() => {
    window.__themeChanges.push({ at: performance.now(), value: document.documentElement.getAttribute('data-theme') })
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-theme'] })
  requestAnimationFrame(() => {
    window.__themeAtFirstFrame = document.documentElement.getAttribute('data-theme')
  })
}

function setStoredTheme(stored) {
  if (stored === 'unreadable') {
    Storage.prototype.getItem = () => {
      throw new Error('storage unavailable')
    }
  } else if (stored !== undefined) {
    localStorage.setItem('marrowquill.theme', stored)
  }
}

let browser
let server

beforeAll(async () => {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('build the page first: npm run build')
  mkdirSync(shots, { recursive: true })
  server = await serveStatic(dist)
  browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS })
})

afterAll(async () => {
  await browser?.close()
  await server?.close()
})

describe.each(VIEWS)('view $name', (view) => {
  it.each(THEMES)('theme $name', async (theme) => {
    const context = await browser.newContext({ colorScheme: theme.scheme, viewport: { width: 960, height: 600 } })
    try {
      const native = {
        replies: { ...NATIVE.replies, OverlayStatus: { result: { revision: 1, mode: OVERLAY_MODE[view.name], warning: HOSTILE } } },
      }
      await context.addInitScript({ content: `(${installFakeSeam})(window, ${JSON.stringify(native)})` })
      await context.addInitScript(watchTheme)
      await context.addInitScript(setStoredTheme, theme.stored)
      const page = await context.newPage()
      const failures = []
      page.on('pageerror', (err) => failures.push(err.message))

      await page.goto(`${server.url}/${view.search}`)
      await page.locator(`[data-app="${view.app}"]`).waitFor()
      await page.waitForFunction(() => window.__themeAtFirstFrame !== undefined)

      const seen = await page.evaluate(() => ({
        changes: window.__themeChanges,
        firstFrame: window.__themeAtFirstFrame,
        firstPaint: performance.getEntriesByName('first-paint')[0]?.startTime,
        now: document.documentElement.getAttribute('data-theme'),
        calls: window.marrowquill.posted.filter((m) => m.type === 'call').map((m) => m.method),
        injected: window.__injected,
      }))
      // Set once, by the entry document, to the expected palette, before anything was drawn.
      expect(seen.changes.map((c) => c.value)).toEqual([theme.expected])
      expect(seen.firstFrame).toBe(theme.expected)
      if (seen.firstPaint !== undefined) expect(seen.changes[0].at).toBeLessThanOrEqual(seen.firstPaint)
      expect(seen.now).toBe(theme.expected)

      if (view.app === 'main') {
        expect(seen.calls).toContain('Snapshot')
        await expect(page.getByRole('heading', { name: '连接游戏客户端' }).isVisible()).resolves.toBe(true)
        await expect(page.locator('[data-test="roster-error"]').textContent()).resolves.toBe(HOSTILE)
      } else {
        await expect(page.locator(`[data-view="${view.name}"]`).count()).resolves.toBe(1)
        expect(seen.calls).toContain('OverlayStatus')
        if (view.name === 'companion') {
          await expect(page.getByRole('complementary', { name: '客户端侧栏' }).isVisible()).resolves.toBe(true)
          await expect(page.locator('.sidebar-warning').textContent()).resolves.toBe(HOSTILE)
        } else {
          await expect(page.getByRole('heading', { name: '局内快览' }).isVisible()).resolves.toBe(true)
          await expect(page.locator('.overlay-banner').textContent()).resolves.toBe(HOSTILE)
        }
        // Only the companion window tells the native side it has drawn.
        await page.waitForFunction(
          (want) => window.marrowquill.calls('AuxiliaryReady').length === want,
          view.name === 'companion' ? 1 : 0,
        )
      }
      expect(await page.locator('img[src="x"]').count()).toBe(0)
      expect(seen.injected).toBeUndefined()

      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor)
      expect(background).toBe(theme.expected === 'light' ? 'rgb(251, 247, 240)' : 'rgb(23, 22, 28)')
      if (view.name === 'overlay') {
        // The quick look sits over the game and keeps its own dark colours in either theme.
        const shell = await page.locator('.overlay-shell').evaluate((el) => getComputedStyle(el).backgroundColor)
        expect(shell).toBe('rgba(18, 17, 24, 0.92)')
      }
      expect(failures).toEqual([])
      await page.screenshot({ path: join(shots, `${view.name}-${theme.name}.png`) })
    } finally {
      await context.close()
    }
  })
})
