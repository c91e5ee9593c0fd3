import '../styles/shared.css'
import '../styles/main.css'
import '../styles/views.css'
import MainApp from './MainApp.vue'

export default MainApp
