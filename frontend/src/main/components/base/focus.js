// Where keyboard focus may go inside a dialog, and where it goes back when a dialog closes.
import { messages } from '../../../shared/messages.js'

const FOCUSABLE = 'button:not([disabled]), select:not([disabled]), input:not([disabled]), textarea:not([disabled]), summary, [tabindex="0"], a[href]'

// Rendered and outside any inert region: an element Tab can actually reach.
export function usable(el) {
  if (!el || !el.isConnected || el.disabled) return false
  if (el.closest('[inert]')) return false
  for (let at = el; at; at = at.parentElement) if (at.hidden || at.style?.display === 'none') return false
  return true
}

export function focusableIn(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter(usable)
}

// Back to the row of the player the drawer showed, else to where the user was, else to the
// nearest sensible place in the workspace.
export function returnFocus(playerKey, remembered) {
  const row = playerKey ? document.querySelector(`[data-player-key="${CSS.escape(playerKey)}"]`) : null
  const candidates = [
    row?.querySelector('.player-row-preview'),
    row,
    remembered,
    document.querySelector('[data-workspace="players"] [role="tab"][aria-selected="true"]'),
    document.querySelector('.roster-toolbar button'),
    document.querySelector(messages.playerDrawer.playerIdSelector),
  ]
  const target = candidates.find(usable)
  target?.focus({ preventScroll: true })
  return target ?? null
}
