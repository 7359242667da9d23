#pragma once
// How much the node serves at once.

namespace zv::node {

inline constexpr int kTransferSlots = 100;   // downloads served over UDP at the same time
inline constexpr int kTransferSlotsPerAddress = 20; // of them from one address
inline constexpr int kRelayLinks = 100;      // relay links kept at the same time

} // namespace zv::node
