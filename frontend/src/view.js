// Which app a window loads: the auxiliary window asks for "companion" (or "overlay");
// every other value, or none, is the main window.
const AUXILIARY_VIEWS = new Set(['companion', 'overlay'])

export function viewOf(search) {
  return new URLSearchParams(search).get('view') ?? ''
}

export function appFor(view) {
  return AUXILIARY_VIEWS.has(view) ? 'auxiliary' : 'main'
}
