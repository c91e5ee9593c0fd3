// The shared components and the auxiliary window's views, mounted in happy-dom against
// the fake native side: timing reports, the augment limit, the queue switch, the sidebar
// row texts, the quick-look modes and the window's start-up order.
import { createApp, h, nextTick } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeSeam } from '../fake-seam.js'
import { buildSession, guideState, overlayState, participant } from '../session.js'
import { errorTexts } from '../../src/shared/errors.js'
import RatingBadge from '../../src/shared/components/RatingBadge.vue'
import MayhemAugments from '../../src/shared/components/MayhemAugments.vue'
import QueueSwitch from '../../src/shared/components/QueueSwitch.vue'
import SidebarPlayer from '../../src/auxiliary/SidebarPlayer.vue'
import ClientSidebar from '../../src/auxiliary/ClientSidebar.vue'
import OverlayView from '../../src/auxiliary/OverlayView.vue'
import AuxiliaryApp from '../../src/auxiliary/AuxiliaryApp.vue'
import { acceptGuideState, resetGuideStateForTest } from '../../src/shared/stores/useGuideState.js'

const seam = installFakeSeam(window)
const settle = async () => {
  for (let i = 0; i < 6; i++) await vi.advanceTimersByTimeAsync(20)
}
let apps = []
function mount(component, props) {
  const el = document.createElement('div')
  document.body.append(el)
  const state = { props: { ...props } }
  const app = createApp({ render: () => h(component, state.props) })
  app.mount(el)
  apps.push(app)
  return { el, app }
}

beforeEach(() => {
  vi.useFakeTimers()
  seam.posted.length = 0
  seam.replies = {}
  seam.handlers = {}
  resetGuideStateForTest()
})
afterEach(() => {
  apps.splice(0).forEach((app) => app.unmount())
  document.body.innerHTML = ''
  vi.useRealTimers()
})

describe('rating badge timing', () => {
  const analysis = (score) => ({ score, scoredGames: 9, games: 12, basis: 'comparative', confidence: 'high', metrics: [] })

  it('reports the rating render once drawn and acknowledges its response', async () => {
    const { el } = mount(RatingBadge, { analysis: analysis(6.8), responseId: 41 })
    expect(el.textContent).toBe('6.8 / 10')
    await settle()
    expect(seam.calls('RecordUIResponse').map((m) => m.args[0])).toEqual(['rating-render'])
    expect(seam.calls('AcknowledgeResponse').map((m) => m.args[0])).toEqual([41])
  })

  it.each([
    ['no score', { analysis: analysis(null), pending: true }, '正在准备玩家分析…'],
    ['no analysis', { analysis: null }, '样本不足'],
  ])('%s: no report, shows %s', async (_, props, text) => {
    const { el } = mount(RatingBadge, props)
    await settle()
    expect(el.textContent).toBe(text)
    expect(seam.posted).toEqual([])
  })

  it('a score replaced before it was drawn is not reported for the old score', async () => {
    const state = { props: { analysis: analysis(5), responseId: 7 } }
    const el = document.createElement('div')
    const app = createApp({ render: () => h(RatingBadge, state.props) })
    app.mount(el)
    apps.push(app)
    state.props = { analysis: analysis(6), responseId: 8 }
    app._instance.proxy.$forceUpdate()
    await settle()
    expect(seam.calls('AcknowledgeResponse').map((m) => m.args[0])).toEqual([8])
    expect(seam.calls('RecordUIResponse')).toHaveLength(1)
  })

  it('with a team rating shows its label and place', () => {
    const { el } = mount(RatingBadge, { analysis: { ...analysis(7), provisional: true }, rating: { label: '亮眼', place: 2, rated: 5 } })
    expect(el.textContent).toBe('亮眼 · 2/5 · 9 场 · 暂定')
  })
})

describe('augment candidates', () => {
  const augments = Array.from({ length: 8 }, (_, i) => ({ id: 100 + i, name: `强化${i}`, description: `说明${i}`, tier: i % 3, rarity: [1, 4, 8][i % 3], performance: 1.25, popularity: 0.5 }))
  const state = (candidates) => ({ ...guideState(3), query: { mode: 'aram-mayhem', champion: 1 }, base: { augments, augmentsOmitted: 2 }, candidates })
  const boxes = (el) => [...el.querySelectorAll('.augments-list input[type="checkbox"]')]

  it('with three chosen a fourth cannot be ticked, and unticking one sends the other two', async () => {
    seam.handlers = { GuideCandidates: (scope, champion, ids) => ({ ...state(ids), revision: 4 }) }
    const { el } = mount(MayhemAugments, { state: state([100, 101, 102]) })
    expect(boxes(el).map((b) => b.disabled)).toEqual([false, false, false, true, true, true])
    expect(el.querySelector('.mayhem-augments').textContent).toContain('来源有 2 项缺少名称或说明')
    boxes(el)[1].dispatchEvent(new Event('change'))
    await settle()
    expect(seam.calls('GuideCandidates').map((m) => m.args)).toEqual([[state([]).scope, 1, [100, 102]]])
  })

  it('shows six until expanded, filters by search and quality, and clears', async () => {
    seam.handlers = { GuideCandidates: () => ({ ...state([]), revision: 5 }) }
    const { el } = mount(MayhemAugments, { state: state([104]) })
    expect(boxes(el)).toHaveLength(6)
    el.querySelector('.augments-list + p + button, .mayhem-augments > button.link-button')?.click()
    await nextTick()
    expect(boxes(el)).toHaveLength(8)
    const input = el.querySelector('input[type="search"]')
    input.value = ' 强化7 '
    input.dispatchEvent(new Event('input'))
    await nextTick()
    expect(boxes(el)).toHaveLength(1)
    input.value = '没有'
    input.dispatchEvent(new Event('input'))
    await nextTick()
    expect(el.textContent).toContain('没有匹配的强化符文')
    el.querySelector('.comparison-title button').click()
    await settle()
    expect(seam.calls('GuideCandidates').at(-1).args[2]).toEqual([])
  })

  it('a failure shows its text and keeps the shown state', async () => {
    seam.handlers = {
      GuideCandidates: () => {
        throw { code: 'InvalidCandidates' }
      },
    }
    const { el } = mount(MayhemAugments, { state: state([]) })
    boxes(el)[0].dispatchEvent(new Event('change'))
    await settle()
    expect(el.querySelector('[role="alert"]').textContent).toBe(errorTexts.InvalidCandidates)
  })
})

describe('queue switch', () => {
  it('without a current mode offers solo and flex; with one a select that follows the value', async () => {
    const changes = []
    const { el } = mount(QueueSwitch, { value: 420, current: 0, onChange: (id) => changes.push(id) })
    const [solo, flex] = el.querySelectorAll('button')
    expect([solo.getAttribute('aria-pressed'), flex.getAttribute('aria-pressed')]).toEqual(['true', 'false'])
    flex.click()
    const second = mount(QueueSwitch, { value: 450, current: 450, onChange: (id) => changes.push(id) })
    const select = second.el.querySelector('select')
    expect(select.value).toBe('0')
    expect(select.options[0].textContent).toBe('本局：极地大乱斗 · 自动')
    select.value = '1700'
    select.dispatchEvent(new Event('change'))
    await nextTick()
    expect(changes).toEqual([440, 1700])
    expect(select.value).toBe('0')
  })
})

describe('sidebar rows', () => {
  it('names the reason and the retry time, rounded up, of an incomplete report', () => {
    vi.setSystemTime(Date.parse('2026-12-16T10:00:00Z'))
    const player = participant(0)
    Object.assign(player.scout, { complete30: false, read: 0, reason: 'RateLimited', retryAt: '2026-12-16T10:00:09.200Z' })
    player.scout.queues[0].coverage = null
    const { el } = mount(SidebarPlayer, { player, queue: 420 })
    expect(el.querySelector('.summary-coverage').textContent).toBe('战绩服务请求过多，约 10 秒后自动重试')
  })

  it.each([
    ['an unknown reason', { reason: 'Odd' }, '战绩数据暂不可用'],
    ['no reason', { reason: '' }, '统计尚未读全，可在主程序刷新数据'],
    ['something read', { read: 3 }, '部分范围'],
  ])('%s', (_, fields, text) => {
    const player = participant(0)
    Object.assign(player.scout, { complete30: false, read: 0 }, fields)
    player.scout.queues[0].coverage = null
    const { el } = mount(SidebarPlayer, { player, queue: 420 })
    expect(el.querySelector('.summary-coverage').textContent).toBe(text)
  })

  it('the rail reads the selection stage and the number of allies', () => {
    const snapshot = { phase: 'ChampSelect', stage: 'preparing', participants: [participant(0), participant(1), participant(5)] }
    const { el } = mount(ClientSidebar, { snapshot, state: overlayState('rail'), status: '' })
    expect(el.querySelector('.rail-label').textContent).toBe('选人阶段')
    expect(el.querySelector('.rail-count').textContent).toBe('2')
  })
})

describe('quick look modes', () => {
  const session = buildSession()
  const inGame = session.steps.find((s) => s.name === 'in-game').snapshot

  it.each([
    ['hold', overlayState('hold'), 0, '松开 ~ 隐藏 · 鼠标操作传给游戏'],
    ['hold with F9', overlayState('hold', { holdKey: 'F9' }), 0, '松开 F9 隐藏 · 鼠标操作传给游戏'],
    ['manual without a shortcut', overlayState('persistent', { shortcut: '' }), 2, 'Ctrl+Shift+P 显示方式 · Esc 隐藏'],
    ['manual, shortcut not registered', overlayState('persistent', { shortcutAvailable: false }), 2, 'Ctrl+Shift+P 快捷键未注册 · Esc 隐藏'],
    ['preview in game', overlayState('preview'), 0, '开局预览 · 6 秒后收起 · 按住 ~ 随时查看'],
  ])('%s', (_, state, buttons, footer) => {
    const { el } = mount(OverlayView, { snapshot: inGame, state, status: '对局中' })
    expect(el.querySelectorAll('button')).toHaveLength(buttons)
    expect(el.querySelector('.footer-help').textContent).toBe(footer)
  })

  it.each([
    ['the own game and champion', (g) => g, 3],
    ['another game', (g) => ({ ...g, scope: '7:p-1:1' }), 2],
    ['another champion', (g) => ({ ...g, query: { ...g.query, champion: 22 } }), 2],
  ])('a guide for %s', async (_, change, buttons) => {
    acceptGuideState(change(guideState(9)))
    const { el } = mount(OverlayView, { snapshot: inGame, state: overlayState('persistent'), status: '' })
    await nextTick()
    expect(el.querySelectorAll('.overlay-actions button')).toHaveLength(buttons)
  })
})

describe('auxiliary window start-up', () => {
  it('an event that overtakes the start-up reads is kept, and the companion reports ready once', async () => {
    const late = { revision: 1, mode: 'sidebar' }
    let answerOverlay
    seam.handlers = {
      Snapshot: () => ({ generation: 1, connected: true, phase: 'Lobby', stage: 'party', participants: [] }),
      OverlayStatus: () => new Promise((resolve) => (answerOverlay = () => resolve(late))),
      AuxiliaryReady: () => undefined,
    }
    const { el } = mount(AuxiliaryApp, { view: 'companion' })
    await settle()
    seam.emit('marrowquill:overlay', { revision: 2, mode: 'rail' })
    answerOverlay()
    await settle()
    expect(el.querySelector('[data-mode]').dataset.mode).toBe('rail')
    expect(seam.calls('AuxiliaryReady')).toHaveLength(1)
    const order = seam.posted.filter((m) => m.type === 'call').map((m) => m.method)
    expect(order.indexOf('Snapshot')).toBeLessThan(order.indexOf('AuxiliaryReady'))
  })

  it('start-up failures show as one text; the overlay view never reports ready', async () => {
    seam.replies = { Snapshot: { error: { code: 'AppNotReady' } }, OverlayStatus: { result: { revision: 1, mode: 'persistent' } } }
    const { el } = mount(AuxiliaryApp, { view: 'overlay' })
    await settle()
    expect(el.querySelector('.overlay-banner').textContent).toBe(errorTexts.AppNotReady)
    expect(seam.calls('AuxiliaryReady')).toHaveLength(0)
  })
})
