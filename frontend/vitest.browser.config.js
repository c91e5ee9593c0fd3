import { defineConfig } from 'vitest/config'

// Browser tests drive Debian's chromium against the built page (npm run build first).
export default defineConfig({
  test: {
    environment: 'node',
    include: ['test/browser/**/*.test.js'],
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
})
