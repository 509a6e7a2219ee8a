// SPDX-License-Identifier: MIT
pragma solidity 0.8.26;

// The agents contract of the test chain: chips (handles under a parent name's token id).
contract TestAgents {
    struct Agent {
        uint256 domainTokenId;
        string subdomain;
        address owner;
        string metadataURI;
        bool active;
    }

    uint256 public nextId = 1;
    mapping(uint256 => Agent) public agents;
    mapping(uint256 => mapping(bytes32 => uint256)) private ids;

    event AgentMinted(uint256 indexed agentId, uint256 domainTokenId, string subdomain, address owner);
    event AgentOwnershipTransferred(uint256 indexed agentId, address from, address to);

    function mint(uint256 domainTokenId, string calldata subdomain, address owner, string calldata uri)
        external returns (uint256 id)
    {
        bytes32 k = keccak256(bytes(subdomain));
        require(ids[domainTokenId][k] == 0, "taken");
        id = nextId++;
        ids[domainTokenId][k] = id;
        agents[id] = Agent(domainTokenId, subdomain, owner, uri, true);
        emit AgentMinted(id, domainTokenId, subdomain, owner);
    }

    function agentIdOf(uint256 domainTokenId, string calldata subdomain) external view returns (uint256) {
        return ids[domainTokenId][keccak256(bytes(subdomain))];
    }

    function transferAgentOwnership(uint256 agentId, address to) external {
        Agent storage a = agents[agentId];
        require(a.owner == msg.sender, "not the holder");
        require(to != address(0), "zero recipient");
        a.owner = to;
        emit AgentOwnershipTransferred(agentId, msg.sender, to);
    }
}
