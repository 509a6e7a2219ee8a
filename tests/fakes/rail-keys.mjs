// The fake rail's API-key helpers, shared by its route modules.

// The token of an "Authorization: Bearer <token>" header, or null.
export function bearer(req) {
  const h = req && req.headers ? String(req.headers.authorization || '') : '';
  return h.startsWith('Bearer ') ? h.slice(7) : null;
}

// The name whose rail API key is `key`, or null.
export function nameOfKey(apiKeys, key) {
  if (!key) return null;
  const hit = Object.entries(apiKeys).find(([, k]) => k === key);
  return hit ? hit[0] : null;
}
