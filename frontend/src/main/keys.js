// Injection keys the main window provides to the views below it.
export const AUTOMATION_STORE = 'automation store'
