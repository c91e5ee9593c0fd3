import '../styles/shared.css'
import MainApp from './MainApp.vue'

export default MainApp
