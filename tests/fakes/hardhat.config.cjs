// The local chain of the page tests: chain id 137, every transaction mined at once and a new
// block every 250 ms so confirmations keep arriving; a zero base fee keeps the node's gas price
// steady, and a reverted transaction is mined with a failed receipt instead of being refused.
const os = require('node:os');
module.exports = {
  networks: {
    hardhat: {
      chainId: 137,
      mining: { auto: true, interval: 250 },
      initialBaseFeePerGas: 0,
      throwOnTransactionFailures: false,
    },
  },
  paths: { cache: os.tmpdir() + '/corvane-hardhat-cache', artifacts: os.tmpdir() + '/corvane-hardhat-artifacts' },
};
