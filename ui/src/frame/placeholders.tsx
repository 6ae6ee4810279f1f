// Regions of the window whose components come later; each renders nothing until then.
export const SidebarHost = () => null;
export const TabBar = () => null;
export const StatusBar = () => null;
export const CommandPalette = () => null;
