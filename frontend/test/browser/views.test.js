// The main window's views in Debian's chromium while the fake native side plays a session:
// the home view without and with a client, the match room in champ select and in game with
// the player drawer, the review before and after its settlement is read, a player's full
// view with its Riot ID copied, the automation view saving in order, and the settings
// panel's three tabs. One page
// per theme walks through them all; every screen is screenshotted and checked by axe-core.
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
const play = (page, step) => page.evaluate((s) => window.marrowquill.step(s), step)
const calls = (page, method) => page.evaluate((m) => window.marrowquill.calls(m).map((c) => c.args), method)
const callOrder = (page) => page.evaluate(() => window.marrowquill.posted.filter((m) => m.type === 'call' && m.method.startsWith('Configure')).map((m) => m.method))
const nav = (page, label) => page.locator('.main-nav button', { hasText: label }).click()
const activeInfo = (page) => page.evaluate(() => ({ cls: document.activeElement?.className ?? '', key: document.activeElement?.closest('[data-player-key]')?.dataset.playerKey ?? '' }))

describe.each(['dark', 'light'])('main window views in the %s theme', (theme) => {
  it('home, rooms, review, player view, automation and settings', async () => {
    const context = await harness.browser.newContext({ viewport: { width: 1280, height: 820 }, colorScheme: theme, reducedMotion: 'reduce' })
    await installSeam(context, { session }, `window.marrowquill.load('offline');`)
    await context.addInitScript((value) => localStorage.setItem('marrowquill.theme', value), theme)
    await context.grantPermissions(['clipboard-read', 'clipboard-write'])
    const page = await context.newPage()
    const failures = []
    page.on('pageerror', (err) => failures.push(err.message))
    const shot = async (name) => {
      await page.screenshot({ path: join(shots, `view-${name}-${theme}.png`) })
      expect(await accessibilityProblems(page), name).toEqual([])
    }
    try {
      await page.goto(`${harness.server.url}/`)
      const home = page.locator('[data-workspace="home"]')
      await home.locator('.connection-guide').waitFor()

      // Without a client: the guide, the waiting caption and the offline line.
      expect(await home.locator('.hero-account .caption').textContent()).toBe('等待客户端')
      expect(await home.locator('.hero-name').textContent()).toBe('登录账号')
      expect(await home.locator('.home-history .empty-state').textContent()).toContain('客户端未连接')
      await shot('home-offline')

      // Connected and idle: the frame loads the own player and the home view fills.
      await play(page, 'home')
      await home.locator('.home-history .match-card').first().waitFor()
      expect(await home.locator('.connection-guide').count()).toBe(0)
      expect(await home.locator('.hero-name').textContent()).toBe('星夜拾光#1001')
      expect(await home.locator('.history-toolbar').textContent()).toContain('20 / 20 场')
      await shot('home')

      // A row opens the game drawer; Escape closes it.
      await home.locator('.home-history .match-card button').first().click()
      const gameDrawer = page.locator('.player-drawer[role="dialog"]')
      await gameDrawer.waitFor()
      await page.waitForFunction(() => document.activeElement?.closest('.player-drawer'))
      await gameDrawer.locator('.scoreboard').waitFor()
      expect(await calls(page, 'MatchDetail')).toHaveLength(1)
      await shot('home-game')
      await page.keyboard.press('Escape')
      await gameDrawer.waitFor({ state: 'detached' })

      // Champ select: only the own team, one column.
      await play(page, 'champ-select')
      await nav(page, '查看当前对局')
      const room = page.locator('[data-workspace="match"]')
      await room.locator('.room-roster').waitFor()
      expect(await room.locator('.roster-column').count()).toBe(1)
      expect(await room.locator('.player-row').count()).toBe(5)
      expect(await room.locator('.phase-line').textContent()).toContain('选人阶段')
      await shot('match-champ-select')

      // In game: both teams, ten rows; a row opens the prepared player and the focus comes
      // back to that row's button when the drawer closes.
      await play(page, 'in-game')
      await room.locator('.roster-column[data-team="enemy"]').waitFor()
      expect(await room.locator('.player-row').count()).toBe(10)
      await shot('match-in-game')
      await room.locator('[data-player-key="p-7"] .player-row-preview').click()
      const drawer = page.locator('.player-drawer[role="dialog"]')
      await drawer.locator('.profile-header').waitFor()
      expect(await drawer.locator('.profile-header h2').textContent()).toBe('北境的风#5201')
      await shot('match-drawer')
      await drawer.getByRole('button', { name: '下一位玩家' }).click()
      expect(await drawer.locator('.profile-header h2').textContent()).toBe('小蘑菇#6666')
      await page.keyboard.press('Escape')
      await drawer.waitFor({ state: 'detached' })
      await page.waitForFunction(() => document.activeElement?.classList.contains('player-row-preview'))
      expect(await activeInfo(page)).toEqual({ cls: 'player-row-preview', key: 'p-8' })

      // The game ended: the review opens, its settlement not yet read; syncing reads it.
      await play(page, 'post-game')
      const review = room.locator('.review-room')
      await review.waitFor()
      expect(await review.locator('.settlement').textContent()).toBe('结算尚未同步，可保留赛前资料稍后重试')
      await shot('review-before')
      await review.getByRole('button', { name: '同步结算' }).click()
      await review.locator('.settlement.ready').waitFor()
      expect(await calls(page, 'RefreshReview')).toEqual([[session.settledReview.gameId]])
      expect(await review.locator('.settlement').textContent()).toBe('本局结果已同步')
      await review.locator('.match-details').first().waitFor()
      await shot('review-after')
      await review.getByRole('button', { name: '赛前资料' }).click()
      await review.locator('.player-row').first().waitFor()
      expect(await review.locator('.player-row').count()).toBe(10)
      await shot('review-pregame')

      // The own player's full view, opened from the home view.
      await nav(page, '首页')
      await home.getByRole('button', { name: '完整战绩' }).click()
      const players = page.locator('[data-workspace="players"]')
      await players.locator('.player-view .match-card').first().waitFor()
      await players.locator('.analysis-summary summary').click()
      await players.locator('.player-view .stat-column').waitFor()
      await shot('player-view')
      // The Riot ID copies through the asynchronous clipboard of the secure context.
      await players.getByRole('button', { name: '复制玩家 ID' }).click()
      await players.locator('.copy-status', { hasText: '已复制' }).waitFor()
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('星夜拾光#1001')

      // Automation: accept on and the brief on in one save: accept first, the brief last.
      await nav(page, '游戏辅助')
      const automation = page.locator('[data-workspace="automation"]')
      await automation.locator('.save-status', { hasText: '已同步' }).waitFor()
      await shot('automation')
      await automation.getByRole('switch', { name: '启用自动接受' }).check()
      await automation.getByRole('switch', { name: '自动发送简报' }).check()
      await automation.getByRole('button', { name: '保存' }).click()
      await automation.locator('[role="status"]', { hasText: '设置已保存并生效' }).waitFor()
      expect(await callOrder(page)).toEqual(['ConfigureAutoAccept', 'ConfigureAnalysisBrief'])
      await shot('automation-saved')

      // Settings: opened from the title bar, three tabs, a shortcut saved, an export.
      const opener = page.locator('.title-bar .icon-button[aria-label="设置"]')
      await opener.click()
      const panel = page.locator('.settings-panel')
      await panel.locator('.theme-choices').waitFor()
      await shot('settings-appearance')
      await panel.locator('#settings-tab-appearance').focus()
      await page.keyboard.press('ArrowRight')
      await panel.locator('#settings-area-game').waitFor()
      expect(await page.evaluate(() => document.activeElement?.id)).toBe('settings-tab-game')
      expect(await panel.locator('.applied-line').textContent()).toBe('当前生效：~ · Ctrl+Shift+P')
      await panel.getByLabel('快览快捷键').selectOption('Ctrl+Shift+K')
      await panel.getByRole('button', { name: '保存', exact: true }).click()
      await panel.locator('[role="status"]', { hasText: '设置已保存' }).waitFor()
      expect(await calls(page, 'ConfigureShortcut')).toEqual([['Ctrl+Shift+K']])
      await shot('settings-game')
      await page.keyboard.press('End')
      await panel.locator('#settings-tab-diagnostics').focus()
      await page.keyboard.press('End')
      await panel.locator('#settings-area-diagnostics .request-table').waitFor()
      await panel.getByRole('button', { name: '导出诊断' }).click()
      await panel.locator('[role="status"]', { hasText: 'marrowquill-20261216-100000.json' }).waitFor()
      await shot('settings-diagnostics')
      await page.keyboard.press('Escape')
      await panel.waitFor({ state: 'detached' })
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === '设置')

      expect(failures).toEqual([])
    } finally {
      await context.close()
    }
  })
})
