// The local chain of the page tests: chain id 137, every transaction mined at once and a new
// block every 250 ms, so confirmations keep arriving.
module.exports = {
  networks: {
    hardhat: {
      chainId: 137,
      mining: { auto: true, interval: 250 },
    },
  },
  paths: { cache: require('node:os').tmpdir() + '/corvane-hardhat-cache', artifacts: require('node:os').tmpdir() + '/corvane-hardhat-artifacts' },
};
