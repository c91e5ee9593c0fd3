// Which app a window loads, and the rule that outside text never becomes markup.
import { readFileSync, readdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { appFor, viewOf } from '../../src/view.js'

const src = join(dirname(fileURLToPath(import.meta.url)), '../../src')

describe('view choice', () => {
  it.each([
    ['', 'main'],
    ['?view=companion', 'auxiliary'],
    ['?view=overlay', 'auxiliary'],
    ['?view=Companion', 'main'],
    ['?view=settings', 'main'],
    ['?other=1&view=overlay', 'auxiliary'],
  ])('%s loads the %s app', (search, app) => {
    expect(appFor(viewOf(search))).toBe(app)
  })
})

describe('outside text', () => {
  // Texts from the native side (player names, guide tips, warnings) are shown through text
  // interpolation only; none of these may appear in the page's own code.
  const sinks = /v-html|innerHTML|outerHTML|insertAdjacentHTML|document\.write|createContextualFragment/

  it('is never written as markup', () => {
    const files = readdirSync(src, { recursive: true }).filter((f) => /\.(js|vue)$/.test(f))
    expect(files.length).toBeGreaterThan(5)
    const offenders = files.filter((f) => sinks.test(readFileSync(join(src, f), 'utf8')))
    expect(offenders).toEqual([])
  })
})
