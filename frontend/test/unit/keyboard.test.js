// Keyboard use of the player tabs and of a game's roster toolbar.
import { afterEach, describe, expect, it } from 'vitest'
import { nextTick, reactive } from 'vue'
import { NAVIGATION_KEY } from '../../src/shared/navigation.js'
import PlayerTabs from '../../src/main/components/PlayerTabs.vue'
import MatchHistoryRoster from '../../src/main/components/MatchHistoryRoster.vue'
import { mount } from './support/mount.js'

const press = (el, key) => el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }))
let view
afterEach(() => view?.unmount())

describe('player tabs', () => {
  it('arrows select and focus the next tab with wrap-around; Delete closes', async () => {
    const events = []
    const props = reactive({
      players: ['a', 'b', 'c'].map((k) => ({ key: k, displayName: `${k}#1`, identityState: 'known' })),
      activeKey: 'c',
      onSelect: (k) => {
        events.push(['select', k])
        props.activeKey = k
      },
      onClose: (k) => events.push(['close', k]),
    })
    view = mount(PlayerTabs, props)
    const tabs = () => view.findAll('[role="tab"]')
    expect(tabs().map((t) => t.getAttribute('tabindex'))).toEqual(['-1', '-1', '0'])
    tabs()[2].focus()
    press(tabs()[2], 'ArrowRight')
    await nextTick()
    await nextTick()
    expect(props.activeKey).toBe('a')
    expect(document.activeElement).toBe(tabs()[0])
    press(tabs()[0], 'End')
    await nextTick()
    press(tabs()[0], 'Delete')
    expect(events).toEqual([['select', 'a'], ['select', 'c'], ['close', 'c']])
  })
})

describe('roster toolbar', () => {
  const peer = (participantId, teamId, displayName) => ({ participantId, teamId, championId: 1, displayName, target: participantId === 1 })
  const groups = [
    { teamId: 100, opposing: false, peers: [peer(1, 100, 'Me#1'), peer(2, 100, 'NoTag'), peer(3, 100, 'Ally#3')] },
    { teamId: 200, opposing: true, peers: [peer(6, 200, 'Foe#6')] },
  ]

  it('one reachable player is in the tab order and the arrows move between reachable ones', async () => {
    const nav = { available: (t) => t.connectionId === 5, open: () => {}, busy: false, error: '' }
    view = mount(MatchHistoryRoster, { groups, connectionId: 5 }, { [NAVIGATION_KEY]: nav })
    expect(view.find('.roster').getAttribute('role')).toBe('toolbar')
    const links = () => view.findAll('button.player-history-action')
    expect(links().map((b) => b.querySelector('.peer-name').textContent)).toEqual(['Me', 'Ally', 'Foe'])
    expect(links().map((b) => b.getAttribute('tabindex'))).toEqual(['0', '-1', '-1'])
    links()[0].focus()
    press(links()[0], 'ArrowLeft')
    expect(document.activeElement).toBe(links()[2])
    press(links()[2], 'Home')
    expect(document.activeElement).toBe(links()[0])
    links()[1].focus()
    links()[1].dispatchEvent(new FocusEvent('focusin', { bubbles: true }))
    await nextTick()
    expect(links().map((b) => b.getAttribute('tabindex'))).toEqual(['-1', '0', '-1'])
  })

  it('without a reachable player the roster is a plain group', () => {
    view = mount(MatchHistoryRoster, { groups, connectionId: 5 })
    expect(view.find('.roster').getAttribute('role')).toBe('group')
    expect(view.findAll('button')).toHaveLength(0)
  })
})
