// The filter table and the per-frame record as the host lays them out for
// 32-bit Windows: 32-bit little-endian slots at byte offsets. This is the
// stand-in host's own description, apart from the module's declarations,
// so that it checks them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace tovrangel::host {

inline constexpr int kSlotBytes = 4;

// The filter table that GetFilterTable returns.
inline constexpr int kTableBytes = 140;
inline constexpr int kTableFilterName = 12;
inline constexpr int kTableProcess = 48;
inline constexpr int kTableInit = 52;
inline constexpr int kTableInformation = 84;

// The record ProcessFrame gets. The host's record goes on well past the
// fields the filter reads.
inline constexpr int kFrameRecordBytes = 256;
inline constexpr int kFramePixels = 4;
inline constexpr int kFrameWidth = 12;
inline constexpr int kFrameHeight = 16;
inline constexpr int kFramePitch = 20;

inline uint32_t ReadSlot(const void* record, int offset) {
  uint32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
  return value;
}

inline void WriteSlot(void* record, int offset, uint32_t value) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof value);
}

using TableImage = std::array<uint8_t, kTableBytes>;

inline TableImage CopyTable(const void* table) {
  TableImage image;
  std::memcpy(image.data(), table, image.size());
  return image;
}

}  // namespace tovrangel::host
