// NUVUSD amounts, exactly: typed and rail-named decimals read digit by digit into smallest units
// (18 decimals), and smallest units written back as decimal texts.

// A typed decimal number split into its digits, exactly: sign, whole digits and fraction digits
// (leading and trailing zeros dropped), with an optional exponent applied; null when the text is
// no plain number.
export function decimalParts(text) {
  const m = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d{1,4}))?$/.exec(String(text === null || text === undefined ? '' : text).trim());
  if (!m || (m[2] === '' && !m[3])) return null;
  const digits = m[2] + (m[3] || '');
  const point = m[2].length + Number(m[4] || 0);
  const padded = point < 0 ? '0'.repeat(-point) + digits : digits.padEnd(point, '0');
  const at = Math.max(point, 0);
  const whole = padded.slice(0, at).replace(/^0+/, '');
  const frac = padded.slice(at).replace(/0+$/, '');
  return { negative: m[1] === '-' && (whole !== '' || frac !== ''), whole: whole || '0', frac };
}

export const AMOUNT_TOO_FINE = 'NUVUSD has 18 decimals at most';

// A positive typed NUVUSD amount in smallest units, read from its text with no floating point:
// {units, text} (`text` its exact plain decimal), {tooFine: true} with more than 18 decimals,
// null for no number, zero or a negative amount.
export function typedAmount(text) {
  const d = decimalParts(text);
  if (!d || d.negative) return null;
  const u = partsUnits(d);
  if (u.tooFine) return u;
  return u.units > 0n ? { units: u.units, text: unitsText(u.units) } : null;
}

// Decimal parts as smallest units at 18 decimals, the sign kept; {tooFine: true} beyond 18.
function partsUnits(d) {
  if (d.frac.length > 18) return { tooFine: true };
  const units = BigInt(d.whole) * 10n ** 18n + BigInt(d.frac.padEnd(18, '0'));
  return { units: d.negative ? -units : units };
}

// A decimal a rail's JSON names, as a text or a number (read from its own text: String(1e-7)
// is "1e-7"), split exactly into its parts; null for anything else.
export function railDecimal(v) {
  const readable = typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v));
  return readable ? decimalParts(v) : null;
}

// A rail's decimal (railDecimal) as its exact plain text, with no exponent; anything else as it is.
export function plainDecimal(v) {
  const d = railDecimal(v);
  return d ? (d.negative ? '-' : '') + d.whole + (d.frac ? '.' + d.frac : '') : v;
}

// An amount of NUVUSD in smallest units, exactly: whole units (a bigint) as they are; a rail's
// decimal (railDecimal) digit by digit at 18 decimals. Throws for anything else and for a finer
// amount.
export function toUnits(amount) {
  if (typeof amount === 'bigint') return amount;
  const d = railDecimal(amount);
  if (!d) throw new Error('no amount of NUVUSD: ' + JSON.stringify(amount === undefined ? null : amount));
  const u = partsUnits(d);
  if (u.tooFine) throw new Error(AMOUNT_TOO_FINE);
  return u.units;
}

// Decimal parts rounded to a whole number, halves upward, on the digits themselves.
export function wholeHalfUp(d) {
  return BigInt(d.whole) + (d.frac[0] >= '5' ? 1n : 0n);
}

// A held amount of smallest units as a decimal text with exactly `shown` decimals, the rest cut
// off (never rounded up): what the device holds is never shown as more than it is.
export function cutUnits(units, shown, decimals = 18) {
  const u = BigInt(units);
  const kept = (u < 0n ? -u : u) / 10n ** BigInt(decimals - shown);
  const one = 10n ** BigInt(shown);
  const frac = shown > 0 ? '.' + (kept % one).toString().padStart(shown, '0') : '';
  return (u < 0n ? '-' : '') + (kept / one).toString() + frac;
}

// Smallest units as their exact plain decimal, without trailing zeros.
export function unitsText(units, decimals = 18) {
  return cutUnits(units, decimals, decimals).replace(/\.?0+$/, '');
}

// A held amount as the page shows it: a decimal point, no grouping, at most two decimals cut off
// (never rounded up), no trailing zeros; the same form typed and paid amounts are shown in.
export function heldText(units) {
  return cutUnits(units, 2).replace(/\.?0+$/, '');
}
