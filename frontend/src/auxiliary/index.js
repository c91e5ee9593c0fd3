import '../styles/shared.css'
import '../styles/auxiliary.css'
import AuxiliaryApp from './AuxiliaryApp.vue'

export default AuxiliaryApp
