// The hold key as the user presses it: the key below Escape is shown by its symbol.
export function holdKeyText(key) {
  return !key || key === 'Backquote' ? '~' : key
}
