// A one-line row of parts that leaves its trailing parts out whole when the row is too
// narrow for all of them, instead of squeezing every part to a letter and an ellipsis.
// Used as a directive on the row: `v-fit-parts="selector"` names the parts that may be left
// out, in order (the selector is run on the row; `:scope` is the row itself). Parts are left
// out from the last one back while any child of the row is cut (wider than its box); what is
// never left out gives up width with its own ellipsis, as the last resort.
// The row is fitted again when its text changes and when its width changes.
const LEFT_OUT = 'data-left-out'
const fitted = new WeakMap() // row → { selector, text, width }
let observer = null

const cut = (el) => el.scrollWidth > el.clientWidth + 1
const overflows = (row) => cut(row) || [...row.children].some(cut)

function fit(row) {
  const state = fitted.get(row)
  if (!state) return
  const parts = [...row.querySelectorAll(state.selector)]
  for (const part of parts) part.removeAttribute(LEFT_OUT)
  for (let i = parts.length - 1; i >= 0 && overflows(row); i--) parts[i].setAttribute(LEFT_OUT, '')
  state.text = row.textContent
  state.width = row.clientWidth
}

function watchWidth(row) {
  if (typeof ResizeObserver === 'undefined') return
  observer ??= new ResizeObserver((entries) => {
    for (const { target } of entries) {
      // Leaving parts out does not change the row's own width, so this does not loop.
      if (target.isConnected && fitted.get(target)?.width !== target.clientWidth) fit(target)
    }
  })
  observer.observe(row)
}

export const vFitParts = {
  mounted(row, binding) {
    fitted.set(row, { selector: binding.value, text: null, width: -1 })
    fit(row)
    watchWidth(row)
  },
  updated(row, binding) {
    const state = fitted.get(row)
    if (!state) return
    if (state.selector === binding.value && state.text === row.textContent) return
    state.selector = binding.value
    fit(row)
  },
  unmounted(row) {
    fitted.delete(row)
    observer?.unobserve(row)
  },
}
