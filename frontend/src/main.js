// Entry script: picks the app for this window and mounts it on #app. Each app is loaded on
// demand, so a window downloads only its own code and styles.
import { createApp } from 'vue'
import { appFor, viewOf } from './view.js'

const view = viewOf(window.location.search)
const load = appFor(view) === 'auxiliary' ? () => import('./auxiliary/index.js') : () => import('./main/index.js')

load().then(({ default: App }) => {
  createApp(App, { view }).mount('#app')
})
