// SPDX-License-Identifier: MIT
pragma solidity 0.8.26;

// The name registry of the test chain: names with token ids and owners.
contract TestRegistry {
    uint256 public nextId = 1;
    mapping(bytes32 => uint256) private ids;
    mapping(uint256 => address) public ownerOf;

    event Registered(string name, uint256 tokenId, address owner);

    function register(string calldata name, address owner) external returns (uint256 id) {
        bytes32 k = keccak256(bytes(name));
        require(ids[k] == 0, "taken");
        id = nextId++;
        ids[k] = id;
        ownerOf[id] = owner;
        emit Registered(name, id, owner);
    }

    function tokenIdOf(string calldata name) external view returns (uint256) {
        return ids[keccak256(bytes(name))];
    }

    function ownerOfName(string calldata name) external view returns (address) {
        return ownerOf[ids[keccak256(bytes(name))]];
    }
}
