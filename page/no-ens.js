// Stands in for ethers' ENS name normalisation when the page is bundled: the page resolves no
// ENS names (network names go through the registry contract), so the 36 kB table stays out of
// the document. A call that reached it would be a fault, and says so.
export function ens_normalize() {
  throw new Error('ENS names are not resolved by this wallet');
}
