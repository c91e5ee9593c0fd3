// Mounts a component into the test document with reactive props and optional provides.
import { createApp, h, ref } from 'vue'

export function mount(component, props = {}, provides = {}) {
  const el = document.createElement('div')
  document.body.appendChild(el)
  const instance = ref(null)
  const app = createApp({ render: () => h(component, { ...props, ref: instance }) })
  for (const [key, value] of Object.entries(provides)) app.provide(key, value)
  app.mount(el)
  return {
    el,
    // The component's exposed functions.
    get vm() {
      return instance.value
    },
    text: () => el.textContent.replace(/\s+/g, ' '),
    find: (selector) => el.querySelector(selector),
    findAll: (selector) => [...el.querySelectorAll(selector)],
    unmount() {
      app.unmount()
      el.remove()
    },
  }
}

// Lets promise chains and Vue's scheduler run.
export async function flush(rounds = 10) {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0))
}
