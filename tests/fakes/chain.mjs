// Test contracts on the local node: compiled with solc-js, deployed from the node's first
// funded account, with helpers to fund addresses and set up names and chips.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { ethers } from 'ethers';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

const SOURCES = ['TestNuvusd.sol', 'TestRegistry.sol', 'TestAgents.sol'];

export function compileContracts() {
  const solc = require('solc');
  const sources = {};
  for (const f of SOURCES) sources[f] = { content: fs.readFileSync(path.join(here, 'contracts', f), 'utf8') };
  const input = {
    language: 'Solidity',
    sources,
    settings: { optimizer: { enabled: true, runs: 200 }, outputSelection: { '*': { '*': ['abi', 'evm.bytecode.object'] } } },
  };
  const out = JSON.parse(solc.compile(JSON.stringify(input)));
  const errors = (out.errors || []).filter((e) => e.severity === 'error');
  if (errors.length) throw new Error(errors.map((e) => e.formattedMessage).join('\n'));
  const get = (file) => {
    const name = file.replace(/\.sol$/, '');
    const c = out.contracts[file][name];
    return { abi: c.abi, bytecode: '0x' + c.evm.bytecode.object };
  };
  return { token: get('TestNuvusd.sol'), registry: get('TestRegistry.sol'), agents: get('TestAgents.sol') };
}

// A provider for the test side, with the same plain network the page uses.
export function testProvider(rpcUrl) {
  const net = new ethers.Network('test-chain', 137);
  return new ethers.JsonRpcProvider(rpcUrl, net, { staticNetwork: net, pollingInterval: 100, cacheTimeout: -1 });
}

export async function deployChain(rpcUrl) {
  const provider = testProvider(rpcUrl);
  const deployer = await provider.getSigner(0);
  const built = compileContracts();
  const deploy = async (c) => {
    const f = new ethers.ContractFactory(c.abi, c.bytecode, deployer);
    const k = await f.deploy();
    await k.waitForDeployment();
    return k;
  };
  const token = await deploy(built.token);
  const registry = await deploy(built.registry);
  const agents = await deploy(built.agents);
  const treasury = ethers.Wallet.createRandom().address;
  const chain = {
    rpcUrl,
    chainId: 137,
    provider,
    deployer,
    token,
    registry,
    agents,
    treasury,
    addresses: {
      nuvusd: await token.getAddress(),
      registry: await registry.getAddress(),
      agentsV2_2: await agents.getAddress(),
    },
    // native coin for gas
    async fundGas(address, wei) {
      await provider.send('hardhat_setBalance', [address, ethers.toQuantity(wei)]);
    },
    async mint(address, amount) {
      const tx = await token.mint(address, typeof amount === 'bigint' ? amount : ethers.parseUnits(String(amount), 18));
      await tx.wait();
    },
    async balance(address) {
      return token.balanceOf(address);
    },
    // Brings a wallet's NUVUSD to exactly `amount`: minted up to it, or the excess sent to `sink`.
    async holdExactly(wallet, amount, sink) {
      const have = await token.balanceOf(wallet.address);
      if (have < amount) await chain.mint(wallet.address, amount - have);
      if (have > amount) await (await token.connect(wallet.connect(provider)).transfer(sink, have - amount)).wait();
    },
    async registerName(name, owner) {
      const tx = await registry.register(name, owner);
      await tx.wait();
      return registry.tokenIdOf(name);
    },
  };
  return chain;
}
