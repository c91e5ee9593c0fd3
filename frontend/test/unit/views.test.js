// The main window's views: the order in which the automation and settings drafts reach the
// native side and what a refusal shows, the match room's scope and queue rules, the player
// drawer's focus handling, the tab strip's keyboard rules and the home view's states.
import { afterEach, describe, expect, it } from 'vitest'
import { computed, nextTick, reactive, ref } from 'vue'
import { errorTexts } from '../../src/shared/errors.js'
import { messages } from '../../src/shared/messages.js'
import { automationDraft, saveAutomation } from '../../src/main/settings.js'
import { chooseScope, neighbourKey, roomFacts, sendsQueue } from '../../src/main/room.js'
import { AUTOMATION_STORE } from '../../src/main/keys.js'
import AutomationView from '../../src/main/components/AutomationView.vue'
import SettingsPanel from '../../src/main/components/SettingsPanel.vue'
import MatchRoom from '../../src/main/components/MatchRoom.vue'
import PlayerDrawer from '../../src/main/components/PlayerDrawer.vue'
import PlayerTabs from '../../src/main/components/PlayerTabs.vue'
import HomeView from '../../src/main/components/HomeView.vue'
import ReviewRoom from '../../src/main/components/ReviewRoom.vue'
import { scriptedApi } from './support/scripted-api.js'
import { flush, mount } from './support/mount.js'

const RECORD = {
  autoAnalysisBrief: true,
  analysisAudience: 'team',
  analysisIncludeSelf: true,
  autoSkipHonor: false,
  autoReturnEnabled: false,
  autoQueueEnabled: false,
  autoQueueDelay: 10,
  autoAcceptEnabled: false,
  autoAcceptDelay: 1,
  shortcut: 'Ctrl+Shift+P',
  holdEnabled: true,
  holdKey: 'Backquote',
  sidebarEnabled: true,
  previewEnabled: true,
  sidebarWidth: 320,
  guidesEnabled: true,
}
const refused = (code) => ({ code, message: 'native text never shown' })

// A native side that stores what each configuration call sets, unless told to refuse it.
function nativeSettings(record = RECORD, refuse = {}) {
  const stored = { ...record }
  const set = (method, fields) => () => {
    if (refuse[method]) throw refused(refuse[method])
    Object.assign(stored, fields)
    return { ...stored }
  }
  return {
    stored,
    api: scriptedApi({
      Info: () => ({ ...stored }),
      ConfigureAnalysisBrief: (on, audience, self) => set('ConfigureAnalysisBrief', { autoAnalysisBrief: on, analysisAudience: audience, analysisIncludeSelf: self })(),
      ConfigureAutoAccept: (on, delay) => set('ConfigureAutoAccept', { autoAcceptEnabled: on, autoAcceptDelay: delay })(),
      ConfigurePostGame: (ret, queue, delay, honor) => set('ConfigurePostGame', { autoReturnEnabled: ret, autoQueueEnabled: queue, autoQueueDelay: delay, autoSkipHonor: honor })(),
      ConfigureShortcut: (key) => set('ConfigureShortcut', { shortcut: key })(),
      ConfigureHold: (on, key) => set('ConfigureHold', { holdEnabled: on, holdKey: key })(),
      ConfigureCompanion: (side, preview, width) => set('ConfigureCompanion', { sidebarEnabled: side, previewEnabled: preview, sidebarWidth: width })(),
      ConfigureGuides: (on) => set('ConfigureGuides', { guidesEnabled: on })(),
    }),
  }
}
const methods = (api) => api.calls.map((c) => c.method)

let view
afterEach(() => {
  view?.unmount()
  view = null
  document.body.innerHTML = ''
})

describe('automation save order', () => {
  it.each([
    ['brief off and accept on: the brief goes first', { briefEnabled: false, acceptEnabled: true }, ['ConfigureAnalysisBrief', 'ConfigureAutoAccept'], [false, 'team', true]],
    ['brief audience changed with accept on: the brief goes last', { audience: 'self', acceptEnabled: true }, ['ConfigureAutoAccept', 'ConfigureAnalysisBrief'], [true, 'self', true]],
    ['only the post-game group', { returnEnabled: true, queueDelay: 15 }, ['ConfigurePostGame'], null],
    ['nothing changed', {}, [], null],
  ])('%s', async (_, change, expected, briefArgs) => {
    const { api } = nativeSettings()
    const result = await saveAutomation(api, RECORD, { ...automationDraft(RECORD), ...change })
    expect(methods(api)).toEqual(expected)
    if (briefArgs) expect(api.calls.find((c) => c.method === 'ConfigureAnalysisBrief').args).toEqual(briefArgs)
    expect(result.error).toBe('')
  })

  it('a refusal after a stored call reports the partial save and keeps what was stored', async () => {
    const { api } = nativeSettings(RECORD, { ConfigurePostGame: 'InvalidQueueDelay' })
    const draft = { ...automationDraft(RECORD), acceptEnabled: true, queueDelay: 7 }
    const result = await saveAutomation(api, RECORD, draft)
    expect(methods(api)).toEqual(['ConfigureAutoAccept', 'ConfigurePostGame'])
    expect(result).toMatchObject({ applied: 1, error: messages.common.partiallyApplied + errorTexts.InvalidQueueDelay })
    expect(result.record.autoAcceptEnabled).toBe(true)
    expect(result.record.autoQueueDelay).toBe(10)
  })

  it('a refusal of the first call shows the error alone', async () => {
    const { api } = nativeSettings(RECORD, { ConfigureAutoAccept: 'InvalidAcceptDelay' })
    const result = await saveAutomation(api, RECORD, { ...automationDraft(RECORD), acceptDelay: 2 })
    expect(result.error).toBe(errorTexts.InvalidAcceptDelay)
  })
})

describe('automation view', () => {
  const store = () => ({
    activeCount: ref(0),
    warning: ref(false),
    acceptVisible: ref(true),
    postVisible: ref(false),
    accept: ref({ status: 'countdown' }),
    post: ref(null),
    error: ref(''),
    acceptText: ref('3 秒后接受'),
    postText: ref(''),
    briefText: ref(''),
    refreshed: 0,
    refresh() {
      this.refreshed += 1
    },
    skipAccept() {},
    cancelPost() {},
  })

  it('stop all switches everything off and saves the changed queue delay with it', async () => {
    const { api, stored } = nativeSettings({ ...RECORD, autoAnalysisBrief: false, autoAcceptEnabled: true, autoReturnEnabled: true })
    const fake = store()
    view = mount(AutomationView, { api }, { [AUTOMATION_STORE]: fake })
    await flush()
    const queueDelay = view.findAll('select').find((s) => [...s.options].some((o) => o.value === '20'))
    queueDelay.value = '20'
    queueDelay.dispatchEvent(new Event('change'))
    await nextTick()
    expect(view.text()).toContain(messages.common.unsaved)
    view.findAll('button').find((b) => b.textContent.trim() === messages.automationView.stopAll).click()
    await flush()
    expect(api.calls.slice(1).map((c) => [c.method, c.args])).toEqual([
      ['ConfigureAutoAccept', [false, 1]],
      ['ConfigurePostGame', [false, false, 20, false]],
    ])
    expect(stored).toMatchObject({ autoAcceptEnabled: false, autoReturnEnabled: false, autoQueueDelay: 20 })
    expect(view.find('[role="status"]:not(.state-chip)').textContent).toBe(messages.automationView.disabledAll)
    expect(view.text()).toContain(messages.common.synced)
    expect(fake.refreshed).toBe(1)
  })

  it('after a partial failure the switches show what the native side stored', async () => {
    const { api } = nativeSettings(RECORD, { ConfigurePostGame: 'InvalidQueueDelay' })
    view = mount(AutomationView, { api }, { [AUTOMATION_STORE]: store() })
    await flush()
    const accept = view.find(`input[aria-label="${messages.automationView.acceptEnabled}"]`)
    accept.click()
    const returning = view.findAll('input[type="checkbox"]')[2]
    returning.click()
    await nextTick()
    view.findAll('button').find((b) => b.textContent.trim() === messages.automationView.save).click()
    await flush()
    expect(methods(api)).toEqual(['Info', 'ConfigureAutoAccept', 'ConfigurePostGame'])
    expect(view.find('[role="alert"]').textContent).toBe(messages.common.partiallyApplied + errorTexts.InvalidQueueDelay)
    expect(accept.checked).toBe(true)
    expect(returning.checked).toBe(false)
  })

  it('the skip button shows only in the countdown while the draft keeps accepting', async () => {
    const { api } = nativeSettings({ ...RECORD, autoAcceptEnabled: true })
    const fake = store()
    view = mount(AutomationView, { api }, { [AUTOMATION_STORE]: fake })
    await flush()
    const skip = () => view.findAll('button').some((b) => b.textContent.trim() === messages.common.skipOnce)
    expect(skip()).toBe(true)
    fake.accept.value = { status: 'accepted' }
    await nextTick()
    expect(skip()).toBe(false)
    fake.accept.value = { status: 'countdown' }
    view.find(`input[aria-label="${messages.automationView.acceptEnabled}"]`).click()
    await nextTick()
    expect(skip()).toBe(false)
  })
})

describe('settings panel', () => {
  const open = async (api) => {
    view = mount(SettingsPanel, { api, theme: 'dark', resolvedTheme: 'dark' })
    await flush()
    view.find('#settings-tab-appearance').focus()
    view.find('#settings-tab-appearance').dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))
    await flush(2)
  }
  const choose = (label, value) => {
    const select = [...view.el.querySelectorAll('label.field')].find((l) => l.textContent.includes(label)).querySelector('select')
    select.value = value
    select.dispatchEvent(new Event('change'))
  }
  const save = async () => {
    view.find('form').dispatchEvent(new Event('submit', { cancelable: true }))
    await flush()
  }

  it.each([
    ['a refused width', { ConfigureCompanion: 'InvalidSidebarWidth' }, () => choose('侧栏宽度', '420'), ['ConfigureCompanion'], errorTexts.InvalidSidebarWidth],
    ['hold before the app is ready, after the shortcut went through', { ConfigureHold: 'AppNotReady' }, () => (choose('快览快捷键', 'Ctrl+Shift+K'), choose('按住键', 'F9')), ['ConfigureShortcut', 'ConfigureHold'], messages.common.partiallyApplied + errorTexts.AppNotReady],
    ['a taken shortcut', { ConfigureShortcut: 'ShortcutUnavailable' }, () => choose('快览快捷键', 'Ctrl+Shift+Z'), ['ConfigureShortcut'], errorTexts.ShortcutUnavailable],
  ])('%s shows its code’s text and keeps the draft', async (_, refuse, edit, calledAfterInfo, text) => {
    const { api } = nativeSettings(RECORD, refuse)
    await open(api)
    edit()
    await nextTick()
    await save()
    expect(methods(api).slice(1)).toEqual(calledAfterInfo)
    expect(view.find('[role="alert"]').textContent).toBe(text)
    expect(view.find('#settings-tab-game').textContent).toContain(' ·')
  })

  it('saves in order shortcut, hold, companion, guides; restoring defaults only marks the draft', async () => {
    const { api } = nativeSettings({ ...RECORD, holdKey: '', sidebarWidth: 0 })
    await open(api)
    expect(document.activeElement?.id).toBe('settings-tab-game')
    expect(view.find('.applied-line').textContent).toBe('当前生效：~ · Ctrl+Shift+P')
    expect(view.find('#settings-tab-game').textContent).not.toContain('·')
    choose('侧栏宽度', '280')
    choose('按住键', 'F10')
    choose('快览快捷键', 'Ctrl+Shift+B')
    await nextTick()
    await save()
    expect(methods(api).slice(1)).toEqual(['ConfigureShortcut', 'ConfigureHold', 'ConfigureCompanion'])
    expect(view.find('[role="status"]').textContent).toBe(messages.settingsPanel.saved)
    view.findAll('button').find((b) => b.textContent.trim() === messages.settingsPanel.restore).click()
    await nextTick()
    expect(methods(api)).toHaveLength(4)
    expect(view.find('#settings-tab-game').textContent).toContain(' ·')
    expect(view.text()).toContain(messages.settingsPanel.defaults)
  })

  it('tabs wrap with the arrows and Home/End reach the ends', async () => {
    const { api } = nativeSettings()
    await open(api)
    const key = async (k) => {
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }))
      await flush(2)
      return document.activeElement.id
    }
    expect(await key('ArrowRight')).toBe('settings-tab-diagnostics')
    expect(await key('ArrowRight')).toBe('settings-tab-appearance')
    expect(await key('ArrowLeft')).toBe('settings-tab-diagnostics')
    expect(await key('Home')).toBe('settings-tab-appearance')
    expect(await key('End')).toBe('settings-tab-diagnostics')
  })
})

describe('match room rules', () => {
  it.each([
    ['another queue', 440, { inFlight: false, connected: true, current: 420 }, true],
    ['the queue in effect', 420, { inFlight: false, connected: true, current: 420 }, false],
    ['automatic always', 0, { inFlight: false, connected: true, current: 0 }, true],
    ['while a change is in flight', 440, { inFlight: true, connected: true, current: 420 }, false],
    ['without the client', 0, { inFlight: false, connected: false, current: 420 }, false],
  ])('queue switch: %s', (_, queue, state, sent) => {
    expect(sendsQueue(queue, state)).toBe(sent)
  })

  it.each([
    ['champ select', { phase: 'ChampSelect', connected: true, review: {} }, 'current'],
    ['game over with a review', { phase: 'EndOfGame', connected: true, review: {} }, 'review'],
    ['game over without one', { phase: 'EndOfGame', connected: true }, 'current'],
    ['cut off in game but still holding players', { phase: 'InProgress', connected: false, participants: [{}], review: {} }, 'current'],
    ['cut off with nobody', { phase: 'InProgress', connected: false, participants: [], review: {} }, 'review'],
  ])('scope: %s', (_, snapshot, scope) => {
    expect(chooseScope(snapshot)).toBe(scope)
  })

  it('shows allies only before the game and names the room by phase', () => {
    const participants = [{ key: 'a', team: 'ally' }, { key: 'e', team: 'enemy' }]
    expect(roomFacts({ phase: 'ChampSelect', connected: true, connectionId: 3, selfKey: 'a', gameId: 0, participants })).toMatchObject({ shown: [participants[0]], roomKey: '3:a:selection:0' })
    expect(roomFacts({ phase: 'GameStart', connected: true, connectionId: 3, selfKey: 'a', gameId: 9, participants })).toMatchObject({ shown: participants, roomKey: '3:a:game:9' })
    expect(roomFacts({ phase: 'Lobby', connected: true, connectionId: 3, selfKey: 'a', participants }).roomKey).toBe('3:a:party')
  })

  it('previous and next go round the ends', () => {
    const players = [{ key: 'a' }, { key: 'b' }, { key: 'c' }]
    expect(neighbourKey(players, 'c', 1)).toBe('a')
    expect(neighbourKey(players, 'a', -1)).toBe('c')
  })

  it('the room sends automatic even when it is already in effect and ignores the queue in effect', async () => {
    const api = scriptedApi({ SetScoutQueue: (q) => ({ scoutQueue: q }) })
    const snapshot = { connected: true, connectionId: 3, selfKey: 'a', phase: 'ChampSelect', stage: 'preparing', queueId: 420, scoutQueue: 420, actualScoutQueue: 420, participants: [] }
    view = mount(MatchRoom, { snapshot, active: true, api })
    await flush()
    const select = view.find('.queue-switch select')
    for (const value of ['420', '0', '440']) {
      select.value = value
      select.dispatchEvent(new Event('change'))
      await flush()
    }
    expect(api.calls.map((c) => c.args)).toEqual([[0], [440]])
  })
})

describe('player drawer focus', () => {
  it('takes the focus, keeps Tab inside, closes on Escape and gives the focus back to the row', async () => {
    const row = document.createElement('div')
    row.dataset.playerKey = 'p-2'
    row.innerHTML = '<button class="player-row-preview">row</button>'
    document.body.appendChild(row)
    row.querySelector('button').focus()
    const closed = ref([])
    const props = reactive({ modal: true, active: true, playerKey: 'p-2', onClose: () => closed.value.push(true) })
    const Host = {
      components: { PlayerDrawer },
      setup: () => ({ props, shown: computed(() => closed.value.length === 0) }),
      template: `<PlayerDrawer v-if="shown" v-bind="props"><button id="first">a</button><button id="last">b</button></PlayerDrawer>`,
    }
    view = mount(Host)
    await flush(2)
    const dialog = document.querySelector('[role="dialog"]')
    expect(dialog.contains(document.activeElement)).toBe(true)
    document.getElementById('last').focus()
    const tab = (shiftKey) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true }))
    tab(false)
    expect(document.activeElement.id).toBe('first')
    tab(true)
    expect(document.activeElement.id).toBe('last')
    let outer = 0
    window.addEventListener('keydown', () => (outer += 1), { once: true })
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(outer).toBe(0)
    await flush(2)
    expect(closed.value).toEqual([true])
    expect(document.querySelector('[role="dialog"]')).toBe(null)
    expect(document.activeElement).toBe(row.querySelector('button'))
  })

  it('with nothing focusable inside, Tab keeps the focus on the drawer', async () => {
    view = mount(PlayerDrawer, { modal: true, active: true, playerKey: 'x' })
    await flush(2)
    const dialog = document.querySelector('[role="dialog"]')
    const event = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })
    dialog.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
    expect(document.activeElement).toBe(dialog)
  })
})

describe('player tabs', () => {
  it('closing the only tab sends the focus to the search field; Home selects the first', async () => {
    const search = document.createElement('input')
    search.setAttribute('aria-label', '玩家 ID')
    document.body.appendChild(search)
    const props = reactive({
      players: [{ key: 'a', displayName: 'A#1' }, { key: 'b', displayName: 'B#1' }],
      activeKey: 'b',
      onSelect: (k) => (props.activeKey = k),
      onClose: (k) => {
        props.players = props.players.filter((p) => p.key !== k)
        props.activeKey = props.players[0]?.key ?? ''
      },
    })
    view = mount(PlayerTabs, props)
    const tabs = () => view.findAll('[role="tab"]')
    tabs()[1].focus()
    tabs()[1].dispatchEvent(new KeyboardEvent('keydown', { key: 'Home', bubbles: true }))
    await flush(2)
    expect(document.activeElement).toBe(tabs()[0])
    tabs()[0].dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }))
    await flush(2)
    expect(document.activeElement).toBe(tabs()[0])
    expect(tabs()[0].textContent.trim()).toBe('B#1')
    tabs()[0].dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }))
    await flush(2)
    expect(document.activeElement).toBe(search)
  })
})

describe('home view', () => {
  const game = (gameId) => ({ gameId, queueId: 420, mapId: 11, championId: 1, win: true, kills: 1, deaths: 1, assists: 1, duration: 1500, playedAt: '2026-12-15T12:00:00Z', roster: [] })
  const own = (key) => ({
    connectionId: 5,
    key,
    displayName: `${key}#1`,
    identityState: 'known',
    historyState: 'ready',
    history: [game(11), game(12)],
    historyMeta: { returned: 2, parsed: 2, excluded: 0, fetchedAt: '2026-12-15T12:00:00Z' },
  })
  const snapshot = { connected: true, connectionId: 5, selfKey: 'me', stage: 'idle', phase: 'None', participants: [] }

  it('without a client shows the guide, the waiting caption and the offline line', async () => {
    view = mount(HomeView, { player: null, snapshot: { connected: false, connectionId: 0, participants: [] }, status: '等待客户端' })
    await flush(2)
    expect(view.find('.hero-account .caption').textContent).toBe(messages.homeView.waitingClient)
    expect(view.find('.hero-name').textContent).toBe(messages.homeView.login)
    expect(view.find('.connection-guide')).not.toBe(null)
    expect(view.find('.home-history .empty-state').textContent).toContain(messages.homeView.offline)
    expect(view.text()).toContain(messages.homeView.waitingHistory)
  })

  it('a row opens the game drawer unless the own player loads; another account closes it', async () => {
    const modal = []
    const props = reactive({ player: own('me'), snapshot, loading: true, onModal: (open) => modal.push(open) })
    view = mount(HomeView, props)
    await flush(2)
    const row = () => view.find('.match-card button')
    row().click()
    await flush(2)
    expect(document.querySelector('.player-drawer')).toBe(null)
    props.loading = false
    await nextTick()
    row().click()
    await flush(2)
    expect(document.querySelector('.player-drawer[role="dialog"]')).not.toBe(null)
    props.player = own('other')
    props.snapshot = { ...snapshot, selfKey: 'other' }
    await flush(2)
    expect(document.querySelector('.player-drawer')).toBe(null)
    expect(modal).toEqual([true, false])
  })
})

describe('review room', () => {
  const captured = [{ key: 'p-1', displayName: 'Me#1', team: 'ally', identityState: 'known', connectionId: 5 }, { key: 'p-6', displayName: 'Foe#6', team: 'enemy', identityState: 'known', connectionId: 5 }]
  const review = (state) => ({ connectionId: 5, gameId: 77, selfKey: 'p-1', queueId: 420, scoutQueue: 420, capturedAt: '2026-12-16T09:00:00Z', state, participants: captured })

  it.each([
    ['waiting', true, '正在同步本局结算…'],
    ['ready', false, '本局结果已同步'],
    ['partial', false, '结算资料部分返回'],
    ['unavailable', false, '结算尚未同步，可保留赛前资料稍后重试'],
  ])('settlement %s', async (state, disabled, text) => {
    view = mount(ReviewRoom, { review: review(state), connected: true, active: true, api: scriptedApi() })
    await flush(2)
    expect(view.find('.settlement').textContent).toBe(text)
    expect(view.findAll('button').find((b) => b.textContent.trim() === messages.reviewRoom.sync).disabled).toBe(disabled)
  })

  it('a failed re-read shows its text; the pregame queue switch calls nothing', async () => {
    const api = scriptedApi({ RefreshReview: () => Promise.reject(refused('MatchNotReady')) })
    view = mount(ReviewRoom, { review: review('unavailable'), connected: true, active: true, api })
    await flush(2)
    view.findAll('button').find((b) => b.textContent.trim() === messages.reviewRoom.sync).click()
    await flush()
    expect(api.calls.map((c) => [c.method, c.args])).toEqual([['RefreshReview', [77]]])
    expect(view.find('.quality-warning').textContent).toBe(errorTexts.MatchNotReady)
    view.findAll('button').find((b) => b.textContent.trim() === messages.reviewRoom.pregame).click()
    await flush(2)
    const select = view.find('.queue-switch select')
    select.value = '440'
    select.dispatchEvent(new Event('change'))
    await flush(2)
    expect(api.calls).toHaveLength(1)
    expect(view.findAll('.player-row')).toHaveLength(2)
  })
})
