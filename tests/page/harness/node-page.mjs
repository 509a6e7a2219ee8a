// What the page's modules read from around them, for importing them under node: the settings
// the build would put into the document, and empty window and document records that a test may
// replace. Import this before any page module.
export const UNIT_SETTINGS = Object.freeze({
  rail: 'http://rail.test',
  ollama: 'http://ollama.test',
  lineSites: { vesk: 'http://vesk.test/' },
  lineWords: ['vesk', 'arlo', 'brisk', 'cove', 'delta', 'ember', 'fjord', 'grove', 'halo', 'iris', 'juno', 'kite', 'lumen'],
});

globalThis.__SETTINGS__ = UNIT_SETTINGS;
globalThis.window = {};
globalThis.document = {};
