// The page dump (developer variable MARROWQUILL_DEV_PAGE_DUMP): each window's page writes
// what it shows to a file, so a test driving the real program can read the screen as a user
// does.
#pragma once

namespace mq::platform::gtk {

// Developer variable MARROWQUILL_DEV_PAGE_DUMP: a folder where each window's page writes what
// it shows, so a test driving the real program can read the screen as a user does. The page
// rewrites "<window name>.txt" there shortly after each change: one line per visible control
// ("control<TAB>kind<TAB>name<TAB>state<TAB>x<TAB>y<TAB>width<TAB>height", page pixels; the
// state holds "focused" for the focused one, "offscreen" for one scrolled out of sight, "covered"
// for one that something else hides, such as a dialog or its scroll box's edge), then "text" and
// the page's rendered text. Never set by default; the page's text lands on disk.
inline constexpr const char* kDumpHandlerName = "marrowquilldump";
inline constexpr const char* kDumpScript = R"js((() => {
  const channel = window.webkit.messageHandlers.marrowquilldump;
  const controls = 'button, a[href], input, select, textarea, summary, [role=tab], [role=button], [role=switch], [role=checkbox], [role=radio], [role=option], [tabindex="0"]';
  const clean = (s) => String(s ?? '').replace(/\s+/g, ' ').trim().slice(0, 80);
  function dump() {
    const lines = [];
    for (const el of document.querySelectorAll(controls)) {
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) continue;
      const away = r.bottom < 0 || r.right < 0 || r.top > innerHeight || r.left > innerWidth;
      const hit = away ? null : document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      const covered = !away && !(hit && (hit === el || el.contains(hit) || hit.contains(el)));
      if (getComputedStyle(el).visibility === 'hidden') continue;
      const kind = el.getAttribute('role') || el.tagName.toLowerCase();
      const name = clean(el.getAttribute('aria-label') || el.innerText || el.placeholder || el.title || el.value);
      const state = [
        (el.checked || el.getAttribute('aria-checked') === 'true' || el.getAttribute('aria-pressed') === 'true') && 'on',
        el.getAttribute('aria-selected') === 'true' && 'selected',
        el.getAttribute('aria-expanded') === 'true' && 'expanded',
        (el.disabled || el.getAttribute('aria-disabled') === 'true') && 'disabled',
        document.activeElement === el && 'focused',
        away && 'offscreen',
        covered && 'covered',
        'value' in el && el.tagName !== 'BUTTON' && el.type !== 'checkbox' ? 'value=' + clean(el.value) : '',
      ].filter(Boolean).join(',');
      lines.push(['control', kind, name, state, Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)].join('\t'));
    }
    lines.push('text', document.body ? document.body.innerText : '');
    channel.postMessage(lines.join('\n'));
  }
  let timer = 0;
  const soon = () => { if (!timer) timer = setTimeout(() => { timer = 0; dump(); }, 150); };
  new MutationObserver(soon).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  addEventListener('resize', soon);
  addEventListener('scroll', soon, true);
  addEventListener('focusin', soon, true);
  soon();
})();)js";

}  // namespace mq::platform::gtk
