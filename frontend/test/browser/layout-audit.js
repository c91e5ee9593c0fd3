// Runs in the page (handed to page.evaluate): what a player would trip over on the screen as
// it is drawn now. Returns a list of findings, each a short line naming the elements:
// - a control that lies partly outside the window, or whose middle is covered by another
//   element so that a click there would not reach it;
// - two controls that overlap (neither holding the other);
// - a text that is wider or taller than its box and neither ends with an ellipsis nor is
//   scrolled by its box; an ellipsis without the whole text as tooltip; an ellipsis that
//   leaves fewer than three characters of its text before it.
// Only what is shown and not inert counts; controls below the fold of a scrolling list are
// not "outside" as long as they lie inside the window sideways. `scope` (a selector) limits
// the audit to one part of the page.
export function auditLayout(scope = 'body') {
  const root = document.querySelector(scope) ?? document.body
  const CONTROLS = 'button, select, input:not([type="hidden"]), textarea, a[href], [role="switch"], [role="tab"], [role="button"], summary'
  const W = document.documentElement.clientWidth
  const H = document.documentElement.clientHeight
  const findings = []

  const describe = (el) => {
    const name = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('title') || '').trim().replace(/\s+/g, ' ').slice(0, 24)
    const cls = typeof el.className === 'string' && el.className ? '.' + el.className.trim().split(/\s+/).slice(0, 2).join('.') : ''
    return `${el.tagName.toLowerCase()}${cls}「${name}」`
  }
  // While a modal dialog is open, only what it holds can be reached.
  const modal = document.querySelector('[aria-modal="true"]')
  const shown = (el) => {
    if (el.closest('[inert], [aria-hidden="true"]')) return false
    if (modal && !modal.contains(el)) return false
    const style = getComputedStyle(el)
    if (style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) return false
    // Text for screen readers only, clipped to a pixel on purpose.
    if (style.clip !== 'auto' || (style.clipPath !== 'none' && style.position === 'absolute')) return false
    const r = el.getBoundingClientRect()
    return r.width > 0 && r.height > 0
  }
  // The part of the element's box that its scrolling or clipping ancestors let through.
  const visibleRect = (el) => {
    let r = el.getBoundingClientRect()
    let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom }
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      const s = getComputedStyle(p)
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue
      const pr = p.getBoundingClientRect()
      box = { left: Math.max(box.left, pr.left), top: Math.max(box.top, pr.top), right: Math.min(box.right, pr.right), bottom: Math.min(box.bottom, pr.bottom) }
    }
    return box
  }
  // A native control (checkbox, radio) drawn under a styled face is not what the player sees.
  const visual = (el) => {
    if (el.tagName === 'INPUT' && /checkbox|radio/.test(el.type)) {
      const r = el.getBoundingClientRect()
      if (r.width <= 2 || r.height <= 2 || Number(getComputedStyle(el).opacity) < 0.05) return false
    }
    return true
  }

  // A card's own button laid under the whole card, with the card's controls above it, is one
  // click target with holes in it, not a control overlapping the others.
  const underlay = (el) => {
    const s = getComputedStyle(el)
    if (s.position !== 'absolute' || !el.parentElement) return false
    const r = el.getBoundingClientRect()
    const pr = el.parentElement.getBoundingClientRect()
    return Math.abs(r.width - pr.width) <= 4 && Math.abs(r.height - pr.height) <= 4
  }
  const controls = [...root.querySelectorAll(CONTROLS)].filter((el) => shown(el) && visual(el))
  const boxes = new Map()
  for (const el of controls) {
    const r = el.getBoundingClientRect()
    boxes.set(el, visibleRect(el))
    if (r.left < -0.5 || r.right > W + 0.5) findings.push(`outside the window sideways: ${describe(el)} ${Math.round(r.left)}–${Math.round(r.right)} of ${W}`)
    const fixedPart = el.closest('.title-bar')
    if (fixedPart && (r.top < -0.5 || r.bottom > H + 0.5)) findings.push(`outside the window: ${describe(el)}`)
    const v = visibleRect(el)
    if (v.right - v.left < 1 || v.bottom - v.top < 1) {
      // Nothing scrolls in the title bar: a control clipped away there is simply gone.
      if (fixedPart) findings.push(`hidden by its box: ${describe(el)}`)
      continue // scrolled away inside its list
    }
    if (underlay(el)) continue
    if ((v.right - v.left) < r.width - 1 && fixedPart) findings.push(`cut by its box: ${describe(el)}`)
    const x = (v.left + v.right) / 2
    const y = (v.top + v.bottom) / 2
    if (x < 0 || y < 0 || x >= W || y >= H) continue
    const hit = document.elementFromPoint(x, y)
    if (hit && hit !== el && !el.contains(hit) && !hit.contains(el) && !(el.labels && [...el.labels].some((l) => l.contains(hit)))) {
      const owner = hit.closest(CONTROLS)
      if (!owner || !owner.contains(el)) findings.push(`covered: ${describe(el)} lies under ${describe(owner ?? hit)}`)
    }
  }
  for (let i = 0; i < controls.length; i++) {
    const a = controls[i]
    const ra = boxes.get(a)
    for (let j = i + 1; j < controls.length; j++) {
      const b = controls[j]
      if (a.contains(b) || b.contains(a)) continue
      if ((underlay(a) && a.parentElement.contains(b)) || (underlay(b) && b.parentElement.contains(a))) continue
      const rb = boxes.get(b)
      const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left)
      const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top)
      if (w > 1 && h > 1) findings.push(`overlap: ${describe(a)} and ${describe(b)} (${Math.round(w)}×${Math.round(h)})`)
    }
  }

  // Text boxes: every shown element with text of its own.
  for (const el of root.querySelectorAll('*')) {
    const texts = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '')
    if (!texts.length || !shown(el)) continue
    const style = getComputedStyle(el)
    // Text cut off by a clipping box further out, where no ellipsis can show.
    const range = document.createRange()
    let right = -Infinity
    for (const n of texts) {
      range.selectNodeContents(n)
      right = Math.max(right, range.getBoundingClientRect().right)
    }
    const own = el.getBoundingClientRect()
    if (style.overflowX !== 'visible') right = Math.min(right, own.right)
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      const ps = getComputedStyle(p)
      if (/^(auto|scroll)$/.test(ps.overflowX)) break
      if (ps.overflowX === 'visible') continue
      // An inline part of a line that ends with an ellipsis is hidden whole, unless it is the
      // first on the line and alone wider than it.
      const inlinePart = style.display.startsWith('inline') && ps.textOverflow === 'ellipsis' && (ps.display === 'block' || ps.display === 'inline-block')
      if (inlinePart && (style.display === 'inline' || own.left > p.getBoundingClientRect().left + parseFloat(ps.paddingLeft || '0') + 1)) break
      const edge = p.getBoundingClientRect().right - parseFloat(ps.borderRightWidth || '0')
      if (right > edge + 1 && own.left < edge) findings.push(`text cut by an outer box without an ellipsis: ${describe(el)} ends at ${Math.round(right)}, box at ${Math.round(edge)}`)
      break
    }
    if (style.display === 'inline' || /^(auto|scroll)$/.test(style.overflowX)) continue
    if (el.matches('input, textarea, select, option, svg *, script, style')) continue
    const wide = el.scrollWidth > el.clientWidth + 1
    const ellipsis = style.textOverflow === 'ellipsis' && style.overflowX !== 'visible'
    if (wide && !ellipsis) {
      findings.push(`text wider than its box without an ellipsis: ${describe(el)} ${el.scrollWidth} > ${el.clientWidth}`)
    } else if (wide && ellipsis) {
      // The whole text, or the element's own tooltip that spells out what it stands for.
      const title = el.closest('[title]')?.getAttribute('title') ?? ''
      const text = el.textContent.trim().replace(/\s+/g, ' ')
      if (!el.getAttribute('title') && !title.replace(/\s+/g, ' ').includes(text)) findings.push(`ellipsis without the whole text as tooltip: ${describe(el)}`)
    }
    // Text that spills below a box that does not grow with it (fixed-height chips).
    if (style.overflowY === 'visible' && el.scrollHeight > el.clientHeight + 2 && el.clientHeight > 0) {
      findings.push(`text taller than its box: ${describe(el)} ${el.scrollHeight} > ${el.clientHeight}`)
    }
  }
  // An ellipsis that leaves fewer than three characters before it says nothing ("2…", "K…"),
  // whatever its tooltip holds: the part should have been left out whole or given room.
  const canvas = document.createElement('canvas').getContext('2d')
  for (const el of root.querySelectorAll('*')) {
    if (!shown(el)) continue
    const style = getComputedStyle(el)
    if (style.textOverflow !== 'ellipsis' || style.overflowX === 'visible' || el.scrollWidth <= el.clientWidth + 1) continue
    const v = visibleRect(el)
    if (v.right - v.left < 1 || v.bottom - v.top < 1) continue
    canvas.font = style.font
    const own = el.getBoundingClientRect()
    const limit = own.right - parseFloat(style.borderRightWidth || '0') - parseFloat(style.paddingRight || '0') - canvas.measureText('…').width + 0.5
    const range = document.createRange()
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT)
    let total = 0
    let before = 0
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const text = n.textContent
      for (let i = 0; i < text.length; i++) {
        if (/\s/.test(text[i])) continue
        range.setStart(n, i)
        range.setEnd(n, i + 1)
        const r = range.getBoundingClientRect()
        if (r.width === 0) continue // not laid out (a part left out)
        total++
        if (r.right <= limit) before++
      }
    }
    if (total > before && before < 3) findings.push(`cut to ${before} characters before its ellipsis: ${describe(el)}`)
  }
  return [...new Set(findings)]
}

// Runs in the page (needs chromium's ComputedAccessibilityInfo): every shown switch, select,
// checkbox and button whose accessible name is not its visible Chinese label. The visible
// label is the text of the control's <label> (without the choices of a select), else the
// button's own text; an icon button needs a Chinese name of its own.
export function auditNames(scope = 'body') {
  const root = document.querySelector(scope) ?? document.body
  const modal = document.querySelector('[aria-modal="true"]')
  const clean = (text) => (text ?? '').replace(/\s+/g, ' ').trim()
  const chinese = /[\u3400-\u9fff]/
  const findings = []
  for (const el of root.querySelectorAll('button, select, [role="switch"], input[type="checkbox"], input[type="radio"]')) {
    if (el.closest('[inert], [aria-hidden="true"]') || (modal && !modal.contains(el))) continue
    const box = el.closest('label') ?? el
    const r = box.getBoundingClientRect()
    if (r.width === 0 || r.height === 0 || getComputedStyle(box).visibility === 'hidden') continue
    let visible = ''
    const label = el.closest('label') ?? (el.id ? document.querySelector(`label[for="${CSS.escape(el.id)}"]`) : null)
    if (label) {
      const copy = label.cloneNode(true)
      copy.querySelectorAll('select, option, input, textarea').forEach((n) => n.remove())
      visible = clean(copy.textContent)
    } else if (el.tagName === 'BUTTON') {
      visible = clean(el.innerText)
    }
    // A row or card that is one button takes its name from its parts; only plain labels count.
    if (el.tagName === 'BUTTON' && !label && (visible.length > 16 || el.querySelector('img, .game-icon, .participant-avatar'))) continue
    // Asking chromium for the name is slow; it is asked only for the controls that count.
    const name = clean(el.computedName)
    const what = `${el.computedRole}「${visible || name}」`
    const bare = (text) => text.replace(/\s+/g, '')
    // A shorter name that the visible label holds ("延迟" under "接受延迟") still says it.
    const says = bare(name).includes(bare(visible)) || (chinese.test(name) && bare(visible).includes(bare(name)))
    // A switch or select names itself: the name a browser makes from a label's content
    // differs between engines (a checkbox's value "on", a select's value "top").
    if (label && (el.tagName === 'SELECT' || el.type === 'checkbox') && !el.hasAttribute('aria-label') && !el.hasAttribute('aria-labelledby')) {
      findings.push(`${what} takes its name from its label's content`)
    }
    if (!name) findings.push(`${what} has no accessible name`)
    else if (visible && chinese.test(visible) && !says) findings.push(`${what} is named "${name}"`)
    else if (!visible && !chinese.test(name) && !/#|^\d+$/.test(name)) findings.push(`${what} is named "${name}", not a Chinese label`)
  }
  return findings
}

// Runs in the page: in every client-sidebar row, the parts of the name line's badge and of
// the rank line that are shown are the leading ones, each whole, except a first part shown
// alone (which may end with its ellipsis). Returns the rows that break this.
export function auditSidebarRows() {
  const findings = []
  const check = (row, line, parts) => {
    const shown = parts.map((p) => p.getClientRects().length > 0)
    const last = shown.lastIndexOf(true)
    if (parts.length && !shown[0]) findings.push(`${row}: the ${line}'s first part is left out`)
    if (shown.slice(0, last + 1).includes(false)) findings.push(`${row}: the ${line} leaves out a part before one it shows`)
    if (last > 0) for (const p of parts.slice(0, last + 1)) if (p.scrollWidth > p.clientWidth + 1) findings.push(`${row}: the ${line}'s part「${p.textContent.trim()}」is cut`)
  }
  for (const row of document.querySelectorAll('.sidebar-player')) {
    const name = row.querySelector('.player-name')?.textContent.trim()
    const badge = row.querySelector('.name-line .rating-badge')
    if (badge) check(name, 'badge', [...badge.children])
    const line = row.querySelector('.rank-line')
    if (line) check(name, 'rank line', [...line.children])
  }
  return findings
}
