// The main window in Debian's chromium against the fake native side, answering with the JSON
// the engine's records give for a simulated player (test/fixtures, printed by the
// pagefixtures tool): the frame, a player tab, a row expanded to each detail tab, an Arena
// row and a remake row, in both themes; keyboard use of the tabs and rows; and axe-core on
// every screen.
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { installFakeSeam } from '../fake-seam.js'
import { serveStatic } from './static-server.js'
import { CONNECTION, DOCS, nativeSide } from './fixture-native.js'

const here = dirname(fileURLToPath(import.meta.url))
const dist = join(here, '../../dist')
const shots = join(here, '../../test-results')
const CHROMIUM = process.env.MQ_CHROMIUM ?? '/usr/bin/chromium'
const FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync']
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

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

async function openPage(theme) {
  // Reduced motion: screenshots show the settled state, not a transition.
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 }, colorScheme: theme, reducedMotion: 'reduce' })
  await context.addInitScript({
    content: `(function(){ var n = (${nativeSide})(${JSON.stringify(DOCS)}, ${CONNECTION}); (${installFakeSeam})(window, n); })()`,
  })
  await context.addInitScript((t) => localStorage.setItem('marrowquill.theme', t), theme)
  const page = await context.newPage()
  const failures = []
  page.on('pageerror', (err) => failures.push(err.message))
  await page.goto(`${server.url}/`)
  await page.locator('[data-app="main"]').waitFor()
  return { context, page, failures }
}

// No serious or critical axe-core finding on what is shown now.
async function checkAxe(page) {
  await page.addScriptTag({ content: AXE })
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] })
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`)
  })
  expect(found).toEqual([])
}

async function shot(page, name) {
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: false })
}

const row = (page, gameId) => page.locator(`.match-card[data-game="${gameId}"]`)

async function openPlayer(page) {
  await page.getByRole('textbox', { name: '玩家 ID' }).fill(` ${DOCS.ids.riotId.replace('#', ' # ')} `)
  await page.keyboard.press('Enter')
  await page.getByRole('tab', { name: DOCS.ids.riotId }).waitFor()
  await row(page, DOCS.ids.normalGameId).waitFor()
}

describe.each(['dark', 'light'])('main window, %s theme', (theme) => {
  it('frame, player tab, every detail tab, an Arena row and a remake row', async () => {
    const { context, page, failures } = await openPage(theme)
    try {
      await page.getByText('客户端已连接').first().waitFor()
      await expect(page.locator('.title-bar').getAttribute('class')).resolves.not.toContain('window-inactive')
      await shot(page, `main-frame-${theme}`)
      await checkAxe(page)

      await openPlayer(page)
      const lookups = await page.evaluate(() => window.marrowquill.calls('Lookup').map((m) => m.args))
      expect(lookups).toEqual([[DOCS.ids.riotId]])
      await expect(page.locator('.match-card').count()).resolves.toBe(20)
      await shot(page, `main-player-${theme}`)
      await checkAxe(page)

      const normal = row(page, DOCS.ids.normalGameId)
      await normal.locator('.match-main').click()
      await normal.locator('.score-table').first().waitFor()
      await normal.scrollIntoViewIfNeeded()
      await expect(normal.locator('.score-table tbody tr').count()).resolves.toBe(10)
      await shot(page, `main-detail-overview-${theme}`)
      await checkAxe(page)

      await normal.getByRole('tab', { name: '团队分析' }).click()
      await normal.locator('.team-analysis').waitFor()
      await shot(page, `main-detail-team-${theme}`)

      await normal.getByRole('tab', { name: '时间线' }).click()
      await normal.locator('svg.gold-chart polyline').first().waitFor()
      await normal.locator('.gold-difference').scrollIntoViewIfNeeded()
      await shot(page, `main-detail-timeline-${theme}`)
      await checkAxe(page)

      await normal.getByRole('tab', { name: '出装与符文' }).click()
      await normal.locator('.rune-page').waitFor()
      await normal.locator('.match-build').scrollIntoViewIfNeeded()
      await shot(page, `main-detail-build-${theme}`)
      // One timeline read served both tabs.
      await expect(page.evaluate(() => window.marrowquill.calls('MatchTimeline').length)).resolves.toBe(1)
      await normal.locator('.match-main').click()

      const arena = row(page, DOCS.ids.arenaGameId)
      await expect(arena.getAttribute('class')).resolves.toMatch(/won|unknown/)
      await arena.locator('.match-main').click()
      await arena.locator('.arena-board').waitFor()
      await expect(arena.getByRole('tab').count()).resolves.toBe(1)
      await arena.scrollIntoViewIfNeeded()
      await shot(page, `main-arena-${theme}`)
      await checkAxe(page)
      await arena.locator('.match-main').click()

      const remake = row(page, DOCS.ids.remakeGameId)
      await expect(remake.getAttribute('class')).resolves.toContain('remake')
      await expect(remake.locator('.match-outcome strong').textContent()).resolves.toBe('重开')
      await expect(remake.locator('.match-figures').textContent()).resolves.toContain('提前结束')
      await expect(remake.locator('.match-kda small').first().textContent()).resolves.not.toContain('KDA')
      await remake.locator('.match-main').click()
      // Its detail is not available: the saved summary and roster stay, with a retry.
      await remake.getByRole('button', { name: '重新读取计分板' }).waitFor()
      await remake.scrollIntoViewIfNeeded()
      await shot(page, `main-remake-${theme}`)
      await checkAxe(page)
      expect(failures).toEqual([])
    } finally {
      await context.close()
    }
  })
})

describe('keyboard', () => {
  it('moves between detail tabs with the arrows and expands rows with Enter', async () => {
    const { context, page, failures } = await openPage('dark')
    try {
      await openPlayer(page)
      const normal = row(page, DOCS.ids.normalGameId)
      await normal.locator('.match-main').focus()
      await page.keyboard.press('Enter')
      await expect(normal.locator('.match-main').getAttribute('aria-pressed')).resolves.toBe('true')
      const overview = normal.getByRole('tab', { name: '对局概览' })
      await overview.focus()
      await page.keyboard.press('ArrowRight')
      await expect(normal.getByRole('tab', { name: '团队分析' }).getAttribute('aria-selected')).resolves.toBe('true')
      await expect(page.evaluate(() => document.activeElement?.textContent?.trim())).resolves.toBe('团队分析')
      await page.keyboard.press('End')
      await expect(page.evaluate(() => document.activeElement?.textContent?.trim())).resolves.toBe('出装与符文')
      await page.keyboard.press('ArrowRight')
      await expect(page.evaluate(() => document.activeElement?.textContent?.trim())).resolves.toBe('对局概览')
      await normal.locator('.match-main').focus()
      await page.keyboard.press('Space')
      await expect(normal.locator('.match-main').getAttribute('aria-pressed')).resolves.toBe('false')

      // The player tab is one tab stop; Delete closes it and the empty state follows.
      const tab = page.getByRole('tab', { name: DOCS.ids.riotId })
      await expect(tab.getAttribute('tabindex')).resolves.toBe('0')
      await tab.focus()
      await page.keyboard.press('Delete')
      await page.getByRole('heading', { name: '玩家概览' }).waitFor()
      expect(failures).toEqual([])
    } finally {
      await context.close()
    }
  })

  it('the title bar buttons reach the window through the bridge and keep the focus where it was', async () => {
    const { context, page } = await openPage('dark')
    try {
      const search = page.getByRole('textbox', { name: '玩家 ID' })
      await search.focus()
      await page.getByRole('button', { name: '最大化窗口' }).click()
      await page.getByRole('button', { name: '关闭窗口并收起到托盘' }).click()
      await expect(page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).resolves.toBe('玩家 ID')
      const ops = () => page.evaluate(() => window.marrowquill.posted.filter((m) => m.type === 'window').map((m) => m.op))
      expect(await ops()).toEqual(expect.arrayContaining(['toggleMaximise', 'close']))
      // A double click on the bar maximises; one on the navigation or the search does not.
      const count = async () => (await ops()).filter((op) => op === 'toggleMaximise').length
      const before = await count()
      await page.locator('.main-nav').dblclick()
      await page.getByRole('textbox', { name: '玩家 ID' }).dblclick()
      expect(await count()).toBe(before)
      const bar = await page.locator('.title-bar').boundingBox()
      // Between the navigation and the search box lies only the bar.
      await page.mouse.dblclick(bar.x + 530, bar.y + bar.height / 2)
      await expect.poll(count).toBe(before + 1)
      // A press on the bar starts the window move; one on a button does not.
      expect((await ops()).filter((op) => op === 'startDrag').length).toBeGreaterThan(0)
      // The window reports it was maximised and lost focus.
      await page.evaluate(() => {
        window.marrowquill.receive(JSON.stringify({ type: 'window-event', name: 'maximise', sender: 'main' }))
        window.marrowquill.receive(JSON.stringify({ type: 'window-event', name: 'blur', sender: 'main' }))
        window.marrowquill.receive(JSON.stringify({ type: 'window-event', name: 'unmaximise', sender: 'companion' }))
      })
      await page.getByRole('button', { name: '还原窗口' }).waitFor()
      await expect(page.locator('.title-bar').getAttribute('class')).resolves.toContain('window-inactive')
    } finally {
      await context.close()
    }
  })
})

describe('the title bar', () => {
  it('takes one click on each window control while the settings dialog is open', async () => {
    const { context, page } = await openPage('dark')
    try {
      await page.getByRole('button', { name: '设置' }).click()
      const panel = page.locator('.settings-panel')
      await panel.waitFor()
      // Pressed where the player sees them, as a mouse does: whatever lies on top takes it.
      for (const name of ['最小化窗口', '最大化窗口', '关闭窗口并收起到托盘']) {
        const box = await page.getByRole('button', { name }).boundingBox()
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2)
      }
      const ops = await page.evaluate(() => window.marrowquill.posted.filter((m) => m.type === 'window' && m.op !== 'isMaximised' && m.op !== 'isFocused').map((m) => m.op))
      expect(ops).toEqual(['minimise', 'toggleMaximise', 'close'])
      expect(await panel.isVisible()).toBe(true)
    } finally {
      await context.close()
    }
  })

  it('keeps the search box as wide whatever the connection status says, at every window width', async () => {
    const { context, page } = await openPage('dark')
    try {
      await page.getByText('客户端已连接').first().waitFor()
      const shown = { None: '客户端已连接', Lobby: '组队大厅', Matchmaking: '正在排队', ReadyCheck: '确认对局', ChampSelect: '选人', GameStart: '对局载入', InProgress: '对局中', Reconnect: '重连中', WaitingForStats: '等待结算', EndOfGame: '对局结束' }
      let generation = 10
      const changing = {}
      for (const width of [880, 960, 1040, 1150, 1280]) {
        await page.setViewportSize({ width, height: 820 })
        const widths = {}
        for (const [phase, text] of Object.entries(shown)) {
          await page.evaluate(
            ([p, g]) => {
              const seam = window.marrowquill
              seam.emit('marrowquill:snapshot', { ...seam.replies.Snapshot.result, generation: g, phase: p })
            },
            [phase, generation++],
          )
          await expect.poll(() => page.locator('.connection-status').textContent().then((t) => t.trim())).toBe(text)
          widths[text] = Math.round((await page.locator('.global-search').boundingBox()).width)
        }
        if (new Set(Object.values(widths)).size > 1) changing[width] = widths
      }
      expect(changing).toEqual({})
    } finally {
      await context.close()
    }
  })
})
