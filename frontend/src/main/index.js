import '../styles/shared.css'
import '../styles/main.css'
import MainApp from './MainApp.vue'

export default MainApp
