// The auxiliary window in Debian's chromium while the fake native side plays a session:
// every face in both themes at the window's real sizes (screenshots in test-results/),
// the lists filling as the session goes on, the calls the window makes, the theme following
// another window, and no serious accessibility finding on any face.
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { buildSession } from '../session.js'
import { accessibilityProblems, installSeam, shots, startHarness } from './harness.js'

let harness
beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => {
  await harness?.close()
})

const session = buildSession()

// Opens the companion window at a session step, in a theme, at a window size.
async function open({ step, theme = 'dark', width, height, view = 'companion', reducedMotion = 'no-preference' }) {
  const context = await harness.browser.newContext({ viewport: { width, height }, colorScheme: 'dark', reducedMotion })
  await installSeam(context, { session }, `window.marrowquill.load(${JSON.stringify(step)});`)
  await context.addInitScript((value) => localStorage.setItem('marrowquill.theme', value), theme)
  const page = await context.newPage()
  const failures = []
  page.on('pageerror', (err) => failures.push(err.message))
  await page.goto(`${harness.server.url}/?view=${view}`)
  await page.locator('[data-app="auxiliary"]').waitFor()
  await page.waitForFunction(() => window.marrowquill.calls('OverlayStatus').length === 1)
  return { context, page, failures }
}

const seamCalls = (page, method) => page.evaluate((m) => window.marrowquill.calls(m).map((c) => c.args), method)
const play = (page, step) => page.evaluate((s) => window.marrowquill.step(s), step)

// Face, session step, window size; the sidebar at its default and narrowest widths, the
// rail as the 28 px strip, hold and preview at the presentation size, the manual window at
// its two narrow layouts.
const FACES = [
  { name: 'rail', step: 'champ-select', mode: 'rail', width: 28, height: 720, overlay: { mode: 'rail', collapsed: true } },
  { name: 'sidebar-lobby', step: 'lobby', mode: 'sidebar', width: 340, height: 720 },
  { name: 'sidebar-champ-select', step: 'champ-select-early', mode: 'sidebar', width: 340, height: 720 },
  { name: 'sidebar-narrow', step: 'champ-select', mode: 'sidebar', width: 280, height: 720, openFirst: true },
  { name: 'sidebar-in-game', step: 'in-game', mode: 'sidebar', width: 340, height: 720, overlay: { mode: 'sidebar' } },
  { name: 'hold', step: 'hold', mode: 'hold', width: 1180, height: 640 },
  { name: 'preview', step: 'game-start', mode: 'preview', width: 1180, height: 640 },
  { name: 'persistent', step: 'persistent', mode: 'persistent', width: 680, height: 640 },
  { name: 'persistent-narrow', step: 'persistent', mode: 'persistent', width: 440, height: 600 },
]

describe.each(['dark', 'light'])('faces in the %s theme', (theme) => {
  it.each(FACES)('$name', async (face) => {
    const { context, page, failures } = await open({ step: face.step, theme, width: face.width, height: face.height })
    try {
      if (face.overlay) {
        await page.evaluate((fields) => {
          const seam = window.marrowquill
          seam.emit('marrowquill:overlay', { ...seam.state.overlay, ...fields, revision: seam.state.overlay.revision + 1 })
        }, face.overlay)
      }
      await page.locator(`[data-mode="${face.mode}"]`).first().waitFor()
      if (face.openFirst) await page.locator('.summary-toggle').first().click()
      // Wait for the window's start-up to finish: the ready call follows the first render.
      await page.waitForFunction(() => window.marrowquill.calls('AuxiliaryReady').length === 1)
      await page.evaluate(() => document.fonts.ready)
      expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe(theme)
      // Nothing spills out of the window sideways.
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(face.width)
      await page.screenshot({ path: join(shots, `face-${face.name}-${theme}.png`) })
      expect(await accessibilityProblems(page)).toEqual([])
      expect(failures).toEqual([])
    } finally {
      await context.close()
    }
  })
})

describe('a session in the sidebar', () => {
  it('fills the ally list, then both teams in game, and reports ready once', async () => {
    const { context, page, failures } = await open({ step: 'lobby', width: 340, height: 720 })
    try {
      const rows = page.locator('.sidebar-player')
      await expect.poll(() => rows.count()).toBe(2)
      expect(await page.locator('.sidebar-tabs [role="tab"]').first().textContent()).toContain('组队')

      await play(page, 'champ-select-early')
      await expect.poll(() => rows.count()).toBe(5)
      await expect.poll(() => page.locator('.sidebar-player .summary-coverage', { hasText: '正在准备…' }).count()).toBe(3)

      await play(page, 'champ-select')
      await expect.poll(() => page.locator('.sidebar-player .summary-coverage').count()).toBe(0)
      await expect.poll(() => page.locator('.sidebar-player .hero-name').count()).toBe(5)

      // The sidebar also serves an in-game snapshot; the enemies are one switch away.
      await play(page, 'in-game')
      await page.evaluate(() => {
        const seam = window.marrowquill
        seam.emit('marrowquill:overlay', { ...seam.state.overlay, mode: 'sidebar', revision: seam.state.overlay.revision + 1 })
      })
      await page.getByRole('button', { name: '敌方' }).click()
      await expect.poll(() => page.locator('.sidebar-player[data-team="enemy"]').count()).toBe(5)

      expect(await seamCalls(page, 'AuxiliaryReady')).toHaveLength(1)
      expect(await seamCalls(page, 'Snapshot')).toHaveLength(1)
      expect(failures).toEqual([])
    } finally {
      await context.close()
    }
  })

  it('collapses to the rail and back, changes the queue, and Escape asks to hide', async () => {
    const { context, page } = await open({ step: 'champ-select', width: 340, height: 720 })
    try {
      await page.getByRole('button', { name: '收起客户端侧栏' }).click()
      await page.locator('[data-mode="rail"]').waitFor()
      expect(await page.locator('.rail-label').textContent()).toBe('选人阶段')
      expect(await page.locator('.rail-count').textContent()).toBe('5')
      await page.getByRole('button', { name: '展开客户端侧栏' }).click()
      await page.locator('[data-mode="sidebar"]').waitFor()
      expect(await seamCalls(page, 'SetSidebarCollapsed')).toEqual([[true], [false]])

      await page.locator('.queue-switch select').selectOption('440')
      await page.locator('.queue-current').waitFor()
      expect(await page.locator('.queue-current').textContent()).toBe('本局：单双排')
      expect(await seamCalls(page, 'SetScoutQueue')).toEqual([[440]])
      expect(await page.locator('.rank-part').first().textContent()).toMatch(/ · 12 LP$/)

      await page.keyboard.press('Escape')
      await page.locator('[data-mode="rail"]').waitFor()
      expect(await seamCalls(page, 'HideOverlay')).toHaveLength(1)
    } finally {
      await context.close()
    }
  })

  it('shows the own guide on its tab', async () => {
    const { context, page } = await open({ step: 'champ-select', width: 340, height: 720 })
    try {
      await page.getByRole('tab', { name: '攻略' }).click()
      await expect.poll(() => page.locator('.guide-panel .guide-champion').textContent()).toContain('Annie')
      await page.screenshot({ path: join(shots, 'face-sidebar-guide-dark.png') })
      expect(await accessibilityProblems(page)).toEqual([])
    } finally {
      await context.close()
    }
  })
})

describe('the quick look', () => {
  it('lets the pointer through in hold and preview, with no buttons and no drag', async () => {
    for (const step of ['hold', 'game-start']) {
      const { context, page } = await open({ step, width: 1180, height: 640 })
      try {
        await page.locator('.overlay-shell.passive').waitFor()
        expect(await page.locator('.overlay-shell button').count()).toBe(0)
        expect(await page.locator('.overlay-shell').evaluate((el) => getComputedStyle(el).pointerEvents)).toBe('none')
        await page.mouse.move(300, 20)
        await page.mouse.down()
        await page.mouse.up()
        expect(await page.evaluate(() => window.marrowquill.posted.filter((m) => m.type === 'window').length)).toBe(0)
        expect(await page.locator('.overlay-footer .footer-help').textContent()).toContain('~')
        await expect.poll(() => page.locator('.overlay-team[data-team="enemy"] .player-scout-card').count()).toBe(5)
      } finally {
        await context.close()
      }
    }
  })

  it('drags the manual window from its header, pins, and hides on Escape', async () => {
    const { context, page } = await open({ step: 'persistent', width: 960, height: 640, view: 'overlay' })
    try {
      await page.locator('.overlay-shell[data-mode="persistent"]').waitFor()
      const header = await page.locator('.overlay-header .overlay-title').boundingBox()
      await page.mouse.move(header.x + 5, header.y + 5)
      await page.mouse.down()
      await page.mouse.up()
      const windowOps = await page.evaluate(() => window.marrowquill.posted.filter((m) => m.type === 'window').map((m) => m.op))
      expect(windowOps).toEqual(['startDrag'])
      await page.getByRole('button', { name: '置顶' }).click()
      await page.getByRole('button', { name: '取消置顶' }).waitFor()
      expect(await seamCalls(page, 'SetOverlayPinned')).toEqual([[true]])
      await page.keyboard.press('Escape')
      await page.locator('.overlay-shell[data-mode="hidden"]').waitFor()
      expect(await seamCalls(page, 'HideOverlay')).toHaveLength(1)
      // The overlay view never reports ready: only the companion window does.
      expect(await seamCalls(page, 'AuxiliaryReady')).toEqual([])
    } finally {
      await context.close()
    }
  })


  it.each(['dark', 'light'])('switches to the own guide and back (%s theme)', async (theme) => {
    const { context, page } = await open({ step: 'persistent', theme, width: 680, height: 640 })
    try {
      await page.getByRole('button', { name: '攻略' }).click()
      await page.locator('.overlay-body .guide-panel.summary').waitFor()
      expect(await page.locator('.guide-panel h2').textContent()).toBe('攻略')
      await page.screenshot({ path: join(shots, `face-persistent-guide-${theme}.png`) })
      expect(await accessibilityProblems(page)).toEqual([])
      await page.getByRole('button', { name: '双方玩家' }).click()
      await expect.poll(() => page.locator('.player-scout-card').count()).toBe(10)
    } finally {
      await context.close()
    }
  })
})

describe('theme across windows', () => {
  it('a theme chosen in the main window repaints the auxiliary window at once', async () => {
    const context = await harness.browser.newContext({ viewport: { width: 340, height: 720 } })
    try {
      await installSeam(context, { session }, `window.marrowquill.load('champ-select');`)
      const main = await context.newPage()
      await main.goto(`${harness.server.url}/`)
      const aux = await context.newPage()
      await aux.goto(`${harness.server.url}/?view=companion`)
      await aux.locator('[data-mode="sidebar"]').waitFor()
      expect(await aux.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark')
      await main.evaluate(() => localStorage.setItem('marrowquill.theme', 'light'))
      await aux.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light')
      expect(await aux.evaluate(() => getComputedStyle(document.querySelector('.client-sidebar')).backgroundColor)).toBe('rgb(251, 247, 240)')
      await main.evaluate(() => localStorage.clear())
      await aux.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark')
    } finally {
      await context.close()
    }
  })

  it('loading placeholders pulse and the preview bar runs down', async () => {
    const { context, page } = await open({ step: 'game-start', width: 1180, height: 640 })
    try {
      await page.locator('.pulse').first().waitFor()
      await page.waitForFunction(() => Number(getComputedStyle(document.querySelector('.pulse')).opacity) < 1)
      await page.waitForFunction(() => {
        const m = getComputedStyle(document.querySelector('.preview-countdown span')).transform
        return m.startsWith('matrix(') && Number(m.slice(7).split(',')[0]) < 1
      })
    } finally {
      await context.close()
    }
  })

  it('reduced motion stops the countdown and the placeholders', async () => {
    const { context, page } = await open({ step: 'game-start', width: 1180, height: 640, reducedMotion: 'reduce' })
    try {
      await page.locator('.preview-countdown span').waitFor()
      await page.locator('.pulse').first().waitFor()
      await page.waitForTimeout(400) // past two steps of the pulse and of the bar
      expect(await page.locator('.preview-countdown span').evaluate((el) => getComputedStyle(el).transform)).toBe('none')
      expect(await page.locator('.pulse').first().evaluate((el) => getComputedStyle(el).opacity)).toBe('1')
    } finally {
      await context.close()
    }
  })
})
