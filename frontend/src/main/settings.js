// The settings drafts of the automation view and the settings panel, and the order in which
// a draft is sent to the native side. Each configuration call validates and saves one group
// and returns the record as stored, so a save is a chain of calls; a failure part-way leaves
// the earlier groups stored, which the caller must report as such.
import { errorMessage } from '../shared/errors.js'
import { messages } from '../shared/messages.js'

export const ACCEPT_DELAYS = Object.freeze([0, 1, 3, 5])
export const QUEUE_DELAYS = Object.freeze([5, 10, 15, 20])
export const SIDEBAR_WIDTHS = Object.freeze([280, 300, 320, 340, 360, 380, 400, 420])
export const HOLD_KEYS = Object.freeze(['Backquote', 'F8', 'F9', 'F10'])
export const SHORTCUTS = Object.freeze(Array.from({ length: 26 }, (_, i) => `Ctrl+Shift+${String.fromCharCode(65 + i)}`))

const bool = (v, d) => (typeof v === 'boolean' ? v : d)
const int = (v, d) => (Number.isInteger(v) ? v : d)

export function automationDraft(record) {
  const r = record ?? {}
  return {
    acceptEnabled: bool(r.autoAcceptEnabled, false),
    acceptDelay: int(r.autoAcceptDelay, 1),
    skipHonor: bool(r.autoSkipHonor, false),
    returnEnabled: bool(r.autoReturnEnabled, false),
    queueEnabled: bool(r.autoQueueEnabled, false),
    queueDelay: int(r.autoQueueDelay, 10),
    briefEnabled: bool(r.autoAnalysisBrief, false),
    audience: r.analysisAudience === 'self' || r.analysisAudience === 'team' ? r.analysisAudience : 'team',
    includeSelf: bool(r.analysisIncludeSelf, true),
  }
}

export const DEFAULT_GAME_SETTINGS = Object.freeze({
  shortcut: 'Ctrl+Shift+P',
  holdEnabled: true,
  holdKey: 'Backquote',
  sidebarEnabled: true,
  previewEnabled: true,
  sidebarWidth: 320,
  guidesEnabled: true,
})

export function gameDraft(record) {
  const r = record ?? {}
  const d = DEFAULT_GAME_SETTINGS
  return {
    shortcut: typeof r.shortcut === 'string' && r.shortcut ? r.shortcut : d.shortcut,
    holdEnabled: bool(r.holdEnabled, d.holdEnabled),
    holdKey: typeof r.holdKey === 'string' && r.holdKey ? r.holdKey : d.holdKey,
    sidebarEnabled: bool(r.sidebarEnabled, d.sidebarEnabled),
    previewEnabled: bool(r.previewEnabled, d.previewEnabled),
    sidebarWidth: int(r.sidebarWidth, 0) || d.sidebarWidth,
    guidesEnabled: bool(r.guidesEnabled, d.guidesEnabled),
  }
}

const differs = (a, b, fields) => fields.some((f) => a[f] !== b[f])
export const draftDiffers = (draft, record, read) => Object.keys(draft).some((f) => draft[f] !== read(record)[f])

const BRIEF = ['briefEnabled', 'audience', 'includeSelf']
const ACCEPT = ['acceptEnabled', 'acceptDelay']
const POST = ['skipHonor', 'returnEnabled', 'queueEnabled', 'queueDelay']

// The calls a draft needs, in order. Switching the brief off goes first and switching it
// on last, so the brief never runs on automation settings that are about to change.
function automationSteps(draft) {
  return [
    { when: (r) => differs(draft, automationDraft(r), BRIEF) && !draft.briefEnabled, method: 'ConfigureAnalysisBrief', args: [false, draft.audience, draft.includeSelf] },
    { when: (r) => differs(draft, automationDraft(r), ACCEPT), method: 'ConfigureAutoAccept', args: [draft.acceptEnabled, draft.acceptDelay] },
    { when: (r) => differs(draft, automationDraft(r), POST), method: 'ConfigurePostGame', args: [draft.returnEnabled, draft.queueEnabled, draft.queueDelay, draft.skipHonor] },
    { when: (r) => differs(draft, automationDraft(r), BRIEF), method: 'ConfigureAnalysisBrief', args: [draft.briefEnabled, draft.audience, draft.includeSelf] },
  ]
}

function gameSteps(draft) {
  return [
    { when: (r) => differs(draft, gameDraft(r), ['shortcut']), method: 'ConfigureShortcut', args: [draft.shortcut] },
    { when: (r) => differs(draft, gameDraft(r), ['holdEnabled', 'holdKey']), method: 'ConfigureHold', args: [draft.holdEnabled, draft.holdKey] },
    { when: (r) => differs(draft, gameDraft(r), ['sidebarEnabled', 'previewEnabled', 'sidebarWidth']), method: 'ConfigureCompanion', args: [draft.sidebarEnabled, draft.previewEnabled, draft.sidebarWidth] },
    { when: (r) => differs(draft, gameDraft(r), ['guidesEnabled']), method: 'ConfigureGuides', args: [draft.guidesEnabled] },
  ]
}

// Runs the steps from `record`. Resolves to { record, applied, error }: `record` is the last
// one stored, `applied` how many calls succeeded, `error` the page text of a failure (with
// the partial-success prefix when an earlier call went through), or ''.
async function runSteps(api, record, steps) {
  let current = record
  let applied = 0
  for (const step of steps) {
    if (!step.when(current)) continue
    try {
      current = await api.call(step.method, ...step.args)
      applied += 1
    } catch (err) {
      const text = errorMessage(err)
      return { record: current, applied, error: applied > 0 ? messages.common.partiallyApplied + text : text }
    }
  }
  return { record: current, applied, error: '' }
}

export const saveAutomation = (api, record, draft) => runSteps(api, record, automationSteps(draft))
export const saveGameSettings = (api, record, draft) => runSteps(api, record, gameSteps(draft))

export const holdKeyLabel = (key) => (key === 'Backquote' ? '~' : key)
