// The page's error texts against the native catalog, and how failures become texts.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { appError, errorMessage, errorTexts, retryAtOf } from '../../src/shared/errors.js'

const here = dirname(fileURLToPath(import.meta.url))

// The native catalog ships as one JSON document inside src/apperrors/catalog.cc.
function nativeCatalog() {
  const source = readFileSync(join(here, '../../../src/apperrors/catalog.cc'), 'utf8')
  const match = source.match(/R"json\(([\s\S]*?)\)json"/)
  expect(match, 'catalog document in catalog.cc').not.toBeNull()
  return JSON.parse(match[1])
}

const UNEXPECTED = '操作未完成，请重试；若持续出现，可在设置中导出诊断。'
const native = (code, extra = {}) => Object.assign(new Error('x'), { cause: { code, message: '原生文本', ...extra } })

describe('error texts', () => {
  it('agree with the native catalog in codes, order and texts', () => {
    const catalog = nativeCatalog()
    expect(Object.keys(errorTexts)).toEqual(Object.keys(catalog))
    expect(Object.entries(errorTexts)).toEqual(Object.entries(catalog))
    expect(Object.keys(errorTexts)).toHaveLength(43)
  })

  it.each([
    ['a native failure by its code', native('QueryBusy'), '已有查询正在进行，请等待完成后再试。'],
    ['a code the page does not know', native('NoSuchCode'), UNEXPECTED],
    ['a presentation without a code', Object.assign(new Error('x'), { cause: { message: 'm' } }), UNEXPECTED],
    ['an inherited property name as code', native('toString'), UNEXPECTED],
    ['a plain error', new Error('boom'), UNEXPECTED],
    ['a bare presentation', { code: 'StaleData' }, '连接或对局已变化，请重新查询，已有资料保留。'],
    ['nothing', undefined, UNEXPECTED],
    ['a non-string code', native(42), UNEXPECTED],
  ])('errorMessage of %s', (_, error, text) => {
    expect(errorMessage(error)).toBe(text)
  })

  it('never shows the native message text', () => {
    expect(errorMessage(native('RateLimited'))).not.toContain('原生文本')
  })

  it.each([
    ['RateLimited', '2026-01-02T03:04:05Z', Date.UTC(2026, 0, 2, 3, 4, 5)],
    ['NotLoggedIn', '2026-01-02T03:04:05+08:00', Date.UTC(2026, 0, 1, 19, 4, 5)],
    ['ServiceBusy', 'soon', 0],
    ['QueryBusy', '2026-01-02T03:04:05Z', 0],
    ['NetworkUnavailable', undefined, 0],
  ])('retryAtOf %s %s', (code, retryAt, expected) => {
    expect(retryAtOf(native(code, { retryAt }))).toBe(expected)
  })

  it('retryAtOf needs a cause', () => {
    expect(retryAtOf({ code: 'RateLimited', retryAt: '2026-01-02T03:04:05Z' })).toBe(0)
    expect(retryAtOf(null)).toBe(0)
  })

  it('appError reads and classifies like a native failure', () => {
    const err = appError('RequestTimeout')
    expect(err.message).toBe('请求超时，请稍后重试，已有资料保留。')
    expect(err.cause).toEqual({ code: 'RequestTimeout' })
    expect(errorMessage(err)).toBe(err.message)
  })
})
