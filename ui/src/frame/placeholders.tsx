// Regions of the window whose components come later; each renders nothing until then.
export const ServerEditor = () => null;
export const PasswordPrompt = () => null;
export const SettingsWindow = () => null;
export const SftpBrowser = () => null;
