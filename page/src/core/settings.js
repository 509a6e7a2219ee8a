// The settings the build puts into the document (`__SETTINGS__` is replaced by their JSON), and
// the rail's base address taken from them.
export const SETTINGS = Object.freeze(__SETTINGS__);

export const RAIL = String(SETTINGS.rail || '').replace(/\/+$/, '');
