// The key under which the main window provides player-history navigation to the shared
// components: { available(target), open(target), busy, error }.
export const NAVIGATION_KEY = 'player history navigation'
