/*
 * Keeps copies of packets in the order they arrive. Hold clones each packet into memory while the
 * running PacketCost total stays within the bound. From the first packet that would pass the
 * bound, that packet and every later one go to a temporary file, so memory packets always come
 * before spilled ones. Release hands out the memory packets first, then reads the file back from
 * its start in write order, and empties both.
 */
#include "tool/formats/video/held_packets.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace tovrangel::tool {
namespace {

// What FFmpeg and malloc take for a packet besides its bytes: the packet, its
// buffer's two records and the padding after its data, each allocation
// aligned (measured: 2.9 million packets of one byte held 1.7 GB, about 590
// bytes each, of which the vector's pointer and the muxer's own copies).
constexpr std::size_t kPacketOverhead = sizeof(AVPacket) + sizeof(AVBufferRef) + AV_INPUT_BUFFER_PADDING_SIZE + 256;

// A packet's fields in the temporary file, before its data and side data.
struct SpilledPacket {
  int64_t pts;
  int64_t dts;
  int64_t duration;
  int32_t stream_index;
  int32_t flags;
  int32_t size;
  int32_t side_data_elems;
};

struct SpilledSideData {
  int32_t type;
  uint64_t size;
};

[[noreturn]] void ThrowSpillError(const char* doing) {
  throw std::runtime_error(std::string("cannot ") + doing +
                           " the other streams' packets held for the video in a temporary file: " +
                           std::strerror(errno));
}

void WriteBytes(std::FILE* file, const void* data, std::size_t bytes) {
  if (bytes > 0 && std::fwrite(data, 1, bytes, file) != bytes) ThrowSpillError("keep");
}

void ReadBytes(std::FILE* file, void* data, std::size_t bytes) {
  if (bytes > 0 && std::fread(data, 1, bytes, file) != bytes) ThrowSpillError("read back");
}

}  // namespace

std::size_t PacketOverhead() { return kPacketOverhead; }

std::size_t PacketCost(const AVPacket& packet) {
  // A negative size counts as zero, so a one-byte packet with no side data costs kPacketOverhead +
  // 1.
  std::size_t bytes = kPacketOverhead + static_cast<std::size_t>(std::max(packet.size, 0));
  for (int i = 0; i < packet.side_data_elems; ++i) bytes += sizeof(AVPacketSideData) + packet.side_data[i].size;
  return bytes;
}

HeldPackets::HeldPackets(std::size_t memory_bytes) : bound_(memory_bytes) {}

void HeldPackets::Hold(const AVPacket& packet) {
  const std::size_t cost = PacketCost(packet);
  if (spill_ || memory_bytes_ + cost > bound_) {
    Spill(packet);
    return;
  }
  PacketPtr held(av_packet_clone(&packet));
  if (!held) throw std::bad_alloc();
  memory_.push_back(std::move(held));
  memory_bytes_ += cost;
}

void HeldPackets::Spill(const AVPacket& packet) {
  if (!spill_) {
    spill_.reset(std::tmpfile());  // no name: it goes when closed, however the process ends
    if (!spill_) ThrowSpillError("keep");
  }
  // Each record is these fixed fields, then size data bytes, then a header and its bytes for each
  // side data element; Unspill reads them back in exactly this order.
  const SpilledPacket fields{packet.pts,   packet.dts,  packet.duration, packet.stream_index,
                             packet.flags, packet.size, packet.side_data_elems};
  WriteBytes(spill_.get(), &fields, sizeof fields);
  WriteBytes(spill_.get(), packet.data, static_cast<std::size_t>(packet.size));
  for (int i = 0; i < packet.side_data_elems; ++i) {
    const AVPacketSideData& side = packet.side_data[i];
    const SpilledSideData header{side.type, side.size};
    WriteBytes(spill_.get(), &header, sizeof header);
    WriteBytes(spill_.get(), side.data, side.size);
  }
  ++spilled_;
}

PacketPtr HeldPackets::Unspill() {
  SpilledPacket fields{};
  ReadBytes(spill_.get(), &fields, sizeof fields);
  PacketPtr packet = NewPacket();
  // A negative size read back is treated like a failed allocation; av_new_packet also adds
  // FFmpeg's zeroed input padding after the data.
  if (fields.size < 0 || av_new_packet(packet.get(), fields.size) < 0) throw std::bad_alloc();
  ReadBytes(spill_.get(), packet->data, static_cast<std::size_t>(fields.size));
  packet->pts = fields.pts;
  packet->dts = fields.dts;
  packet->duration = fields.duration;
  packet->stream_index = fields.stream_index;
  packet->flags = fields.flags;
  for (int i = 0; i < fields.side_data_elems; ++i) {
    SpilledSideData header{};
    ReadBytes(spill_.get(), &header, sizeof header);
    // The side data buffer belongs to the packet and is filled in place from the file.
    uint8_t* data = av_packet_new_side_data(packet.get(), static_cast<AVPacketSideDataType>(header.type), header.size);
    if (data == nullptr) throw std::bad_alloc();
    ReadBytes(spill_.get(), data, header.size);
  }
  return packet;
}

void HeldPackets::Release(const std::function<void(AVPacket*)>& take) {
  for (PacketPtr& packet : memory_) take(packet.get());
  memory_.clear();
  memory_bytes_ = 0;
  if (!spill_) return;
  // Flushing first reports a failed buffered write here rather than as a short read later; rewind
  // then starts reading at the first spilled record.
  if (std::fflush(spill_.get()) != 0) ThrowSpillError("keep");
  std::rewind(spill_.get());
  // Each packet Unspill returns is freed once take returns, so take must copy or reference
  // whatever it keeps past the call.
  for (; spilled_ > 0; --spilled_) take(Unspill().get());
  // Closing the unnamed file removes it, and the next Hold fills memory again.
  spill_.reset();
}

}  // namespace tovrangel::tool
