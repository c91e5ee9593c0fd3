// The screens at the sizes the windows really have, in both themes: the main window at its
// minimum (880 × 620) and maximised on a 1080p screen, the client sidebar at its default and
// narrowest widths, the quick look at its presentation size. On every screen no two controls
// overlap, no control lies outside the window or under another element, no text is wider
// than its box without an ellipsis nor cut to fewer than three characters before one
// (auditLayout), and a sidebar row too narrow for its parts leaves the trailing ones out whole
// (auditSidebarRows). Screenshots go to test-results/layout-*.
import { rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { installFakeSeam } from '../fake-seam.js'
import { buildSession } from '../session.js'
import { CONNECTION, DOCS, nativeSide } from './fixture-native.js'
import { installSeam, shots, startHarness } from './harness.js'
import { auditLayout, auditNames, auditSidebarRows } from './layout-audit.js'

let harness
beforeAll(async () => {
  harness = await startHarness()
})
afterAll(async () => {
  await harness?.close()
})

const session = buildSession()
// The looked-up player's game with a whole build: purchases and eighteen skill points.
const target = DOCS.detail.players.find((p) => p.target).participantId
const SKILLS = [1, 2, 3, 1, 1, 4, 1, 2, 1, 2, 4, 2, 2, 3, 3, 4, 3, 3]
const BUILT = {
  ...DOCS,
  timeline: {
    ...DOCS.timeline,
    events: [
      ...[1055, 2003, 3006, 3031, 3094].map((itemId, i) => ({ type: 'ITEM_PURCHASED', timestamp: 60000 + i * 240000, participantId: target, itemId })),
      ...SKILLS.map((skillSlot, i) => ({ type: 'SKILL_LEVEL_UP', timestamp: 30000 + i * 90000, participantId: target, skillSlot })),
    ],
  },
}
const MAIN_SIZES = [
  { name: 'minimum', width: 880, height: 620 },
  { name: 'maximised', width: 1920, height: 1040 },
]
const THEMES = ['dark', 'light']

async function newPage(context, theme) {
  await context.addInitScript((value) => localStorage.setItem('marrowquill.theme', value), theme)
  const page = await context.newPage()
  const failures = []
  page.on('pageerror', (err) => failures.push(err.message))
  return { page, failures }
}

// Screenshots the screen and collects what the audit finds on it under its name.
// The findings also go to test-results/layout-<prefix>.json, whole, for reading beside the
// screenshots.
function recorder(page, prefix) {
  const found = {}
  const report = join(shots, `layout-${prefix}.json`)
  rmSync(report, { force: true })
  return {
    found,
    async check(name) {
      await page.evaluate(() => document.fonts.ready)
      await page.screenshot({ path: join(shots, `layout-${prefix}-${name}.png`) })
      const list = [...(await page.evaluate(auditLayout)), ...(await page.evaluate(auditNames)), ...(await page.evaluate(auditSidebarRows))]
      if (list.length) {
        found[name] = list
        writeFileSync(report, JSON.stringify(found, null, 1))
      }
    },
  }
}

describe.each(MAIN_SIZES)('main window at $name size', (size) => {
  it.each(THEMES)('a player with a match open, %s theme', async (theme) => {
    const context = await harness.browser.newContext({ viewport: { width: size.width, height: size.height }, colorScheme: theme, reducedMotion: 'reduce' })
    try {
      await context.addInitScript({
        content: `(function(){ var n = (${nativeSide})(${JSON.stringify(BUILT)}, ${CONNECTION}); (${installFakeSeam})(window, n); })()`,
      })
      const { page, failures } = await newPage(context, theme)
      const screens = recorder(page, `main-${size.name}-${theme}`)
      await page.goto(`${harness.server.url}/`)
      await page.getByText('客户端已连接').first().waitFor()
      await screens.check('frame')

      await page.getByRole('textbox', { name: '玩家 ID' }).fill(DOCS.ids.riotId)
      await page.keyboard.press('Enter')
      const row = page.locator(`.match-card[data-game="${DOCS.ids.normalGameId}"]`)
      await row.waitFor()
      await screens.check('player')

      await row.locator('.match-main').click()
      await row.locator('.score-table').first().waitFor()
      await row.locator('.score-table').first().scrollIntoViewIfNeeded()
      await screens.check('scoreboard')
      // The looked-up player's row shows the whole Riot ID beside or above its badge.
      const own = await row.locator('.score-table tr:has(.target-mark) .player-name strong').first().evaluate((el) => ({ text: el.textContent.trim(), cut: el.scrollWidth > el.clientWidth }))
      expect(own).toEqual({ text: DOCS.detail.players.find((p) => p.target).displayName, cut: false })

      await row.getByRole('tab', { name: '出装与符文' }).click()
      await row.locator('.rune-page').waitFor()
      await row.locator('.match-build .skill-order li').first().waitFor()
      await row.locator('.match-build .skill-order').scrollIntoViewIfNeeded()
      await screens.check('build')
      expect(screens.found).toEqual({})
      expect(failures).toEqual([])
    } finally {
      await context.close()
    }
  })

  it.each(THEMES)('home, rooms, automation and settings in a session, %s theme', async (theme) => {
    const context = await harness.browser.newContext({ viewport: { width: size.width, height: size.height }, colorScheme: theme, reducedMotion: 'reduce' })
    try {
      await installSeam(context, { session }, `window.marrowquill.load('home');`)
      const { page, failures } = await newPage(context, theme)
      const screens = recorder(page, `views-${size.name}-${theme}`)
      const play = (step) => page.evaluate((s) => window.marrowquill.step(s), step)
      const nav = (label) => page.locator('.main-nav button', { hasText: label }).click()
      await page.goto(`${harness.server.url}/`)
      await page.locator('[data-workspace="home"] .home-history .match-card').first().waitFor()
      await screens.check('home')

      await play('champ-select')
      await nav('查看当前对局')
      await page.locator('[data-workspace="match"] .room-roster').waitFor()
      await screens.check('champ-select')
      await play('in-game')
      await page.locator('[data-workspace="match"] .roster-column[data-team="enemy"]').waitFor()
      await screens.check('in-game')

      await page.locator('.main-nav button').nth(3).click()
      await page.locator('[data-workspace="automation"] .save-status').waitFor()
      await screens.check('automation')

      await page.locator('.title-bar .icon-button[aria-label="设置"]').click()
      await page.locator('.settings-panel .theme-choices').waitFor()
      await screens.check('settings')
      expect(screens.found).toEqual({})
      expect(failures).toEqual([])
    } finally {
      await context.close()
    }
  })
})

// The sidebar docked beside the client: its default width and the narrowest the settings
// allow; the quick look over the game.
// A step ending in "+guide" shows the sidebar's guide tab.
const AUXILIARY = [
  { name: 'sidebar-320', width: 320, height: 720, steps: ['champ-select-unpicked+guide', 'champ-select-early', 'champ-select', 'champ-select+guide', 'in-game'], overlay: { 'in-game': { mode: 'sidebar' } } },
  { name: 'sidebar-280', width: 280, height: 720, steps: ['champ-select-unpicked+guide', 'champ-select-early', 'champ-select', 'champ-select+guide'] },
  { name: 'quick-look', width: 1180, height: 640, steps: ['game-start', 'hold'] },
]

describe.each(AUXILIARY)('$name', (face) => {
  it.each(THEMES)('%s theme', async (theme) => {
    const context = await harness.browser.newContext({ viewport: { width: face.width, height: face.height }, colorScheme: theme, reducedMotion: 'reduce' })
    try {
      await installSeam(context, { session }, `window.marrowquill.load(${JSON.stringify(face.steps[0].split('+')[0])});`)
      const { page, failures } = await newPage(context, theme)
      const screens = recorder(page, `${face.name}-${theme}`)
      await page.goto(`${harness.server.url}/?view=companion`)
      await page.waitForFunction(() => window.marrowquill.calls('AuxiliaryReady').length === 1)
      let at = face.steps[0].split('+')[0]
      for (const entry of face.steps) {
        const [step, shown] = entry.split('+')
        if (step !== at) await page.evaluate((s) => window.marrowquill.step(s), step)
        at = step
        const tabs = page.locator('.client-sidebar [role="tab"]')
        if (await tabs.count()) await tabs.nth(shown === 'guide' ? 1 : 0).click()
        const fields = face.overlay?.[step]
        if (fields) {
          await page.evaluate((f) => {
            const seam = window.marrowquill
            seam.emit('marrowquill:overlay', { ...seam.state.overlay, ...f, revision: seam.state.overlay.revision + 1 })
          }, fields)
        }
        await page.locator('[data-mode]').first().waitFor()
        if (step === 'champ-select-unpicked') {
          // Before a pick the guide tab says what it waits for.
          await page.locator('.sidebar-guide', { hasText: '确认英雄后准备攻略' }).waitFor({ timeout: 5000 })
        }
        await screens.check(entry.replace('+', '-'))
      }
      expect(screens.found).toEqual({})
      expect(failures).toEqual([])
    } finally {
      await context.close()
    }
  })
})

describe('the title bar', () => {
  it('keeps every control clickable and the connection status whole at every width up to maximised', async () => {
    const context = await harness.browser.newContext({ viewport: { width: 880, height: 620 }, colorScheme: 'dark', reducedMotion: 'reduce' })
    try {
      await context.addInitScript({
        content: `(function(){ var n = (${nativeSide})(${JSON.stringify(DOCS)}, ${CONNECTION}); (${installFakeSeam})(window, n); })()`,
      })
      const { page } = await newPage(context, 'dark')
      await page.goto(`${harness.server.url}/`)
      await page.getByText('客户端已连接').first().waitFor()
      await page.evaluate(() => document.fonts.ready)
      const found = {}
      for (const width of [880, 900, 960, 1000, 1040, 1041, 1100, 1150, 1151, 1280, 1440, 1600, 1920]) {
        await page.setViewportSize({ width, height: 620 })
        const list = await page.evaluate(auditLayout, '.title-bar')
        const status = await page.evaluate(() => {
          const el = document.querySelector('.connection-status')
          const r = el.getBoundingClientRect()
          const box = document.querySelector('.title-content').getBoundingClientRect()
          return r.width > 0 && r.left >= box.left && r.right <= box.right + 0.5 && el.scrollWidth <= el.clientWidth + 1
        })
        if (!status) list.push('the connection status is not shown whole')
        if (list.length) found[width] = list
      }
      expect(found).toEqual({})
    } finally {
      await context.close()
    }
  })
})

// The client's own icon can be a transparent image (the simulated client serves a 1 × 1
// one): the avatar then looks as it does without an icon, never an empty circle.
describe('avatars', () => {
  const TRANSPARENT = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgAAIAAAUAAen63NgAAAAASUVORK5CYII='
  function withOwnIcon(data) {
    const copy = buildSession()
    copy.self.profile.profileIconData = data
    for (const step of copy.steps) for (const p of step.snapshot?.participants ?? []) if (p.key === copy.self.key) p.profile.profileIconData = data
    return copy
  }
  async function avatars(data) {
    const context = await harness.browser.newContext({ viewport: { width: 880, height: 620 }, colorScheme: 'dark', reducedMotion: 'reduce' })
    try {
      await installSeam(context, { session: withOwnIcon(data) }, `window.marrowquill.load('home');`)
      const { page } = await newPage(context, 'dark')
      await page.goto(`${harness.server.url}/`)
      const hero = page.locator('.hero-account .participant-avatar')
      await page.locator('[data-workspace="home"] .home-history .match-card').first().waitFor()
      const shots = { hero: await hero.screenshot({ animations: 'disabled' }) }
      await page.evaluate(() => window.marrowquill.step('champ-select'))
      await page.locator('.main-nav button').nth(1).click()
      const card = page.locator('[data-workspace="match"] [data-player-key="p-1"] .participant-avatar').first()
      await card.waitFor()
      shots.card = await card.screenshot({ animations: 'disabled' })
      const sidebar = await context.newPage()
      await sidebar.goto(`${harness.server.url}/?view=companion`)
      await sidebar.waitForFunction(() => window.marrowquill.calls('OverlayStatus').length === 1)
      await sidebar.evaluate(() => window.marrowquill.step('champ-select'))
      await sidebar.locator('.sidebar-player').first().waitFor()
      shots.sidebar = await sidebar.locator('.sidebar-player .participant-avatar').first().screenshot({ animations: 'disabled' })
      return shots
    } finally {
      await context.close()
    }
  }

  it('a transparent client icon shows the user glyph in the hero, the room card and the first sidebar row', async () => {
    const transparent = await avatars(TRANSPARENT)
    const none = await avatars('')
    for (const place of ['hero', 'card', 'sidebar']) expect(transparent[place].equals(none[place]), place).toBe(true)
  })
})
