#include "tool/formats/video/h264_fields.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tovrangel::tool {
namespace {

// NAL unit types (ITU-T H.264 table 7-1).
constexpr int kNonIdrSlice = 1;
constexpr int kIdrSlice = 5;
constexpr int kSei = 6;
constexpr int kSequenceParameters = 7;
constexpr int kPictureParameters = 8;

constexpr int kPictureTimingMessage = 1;  // SEI payloadType
// A picture timing message is a few bytes (at most two delays, pic_struct and
// three clock timestamps); one longer is not one.
constexpr std::size_t kMaxPictureTiming = 64;

// Profiles whose sequence parameter sets carry the chroma format, the bit
// depths and the scaling lists (7.3.2.1.1).
constexpr int kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
constexpr int kExtendedSarIdc = 255;  // aspect_ratio_idc of a sample aspect ratio given in full

// pic_struct (table D-1): how a frame is shown.
constexpr AVFieldOrder kShownAs[] = {
    AV_FIELD_PROGRESSIVE,  // 0 frame
    AV_FIELD_UNKNOWN,      // 1 top field alone
    AV_FIELD_UNKNOWN,      // 2 bottom field alone
    AV_FIELD_TT,           // 3 top field, bottom field
    AV_FIELD_BB,           // 4 bottom field, top field
    AV_FIELD_TT,           // 5 top, bottom, top repeated
    AV_FIELD_BB,           // 6 bottom, top, bottom repeated
    AV_FIELD_PROGRESSIVE,  // 7 frame doubling
    AV_FIELD_PROGRESSIVE,  // 8 frame tripling
};

// The bits of a NAL unit's payload, its emulation prevention bytes skipped
// where `escaped` (7.4.1). Past the end it reads zeros and is no longer Ok().
class Bits {
 public:
  Bits(std::span<const uint8_t> bytes, bool escaped) : bytes_(bytes), escaped_(escaped) {}

  bool Ok() const { return ok_; }
  // What was read makes no sense: the rest is not read.
  uint32_t Damaged() {
    ok_ = false;
    return 0;
  }

  uint32_t U(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = value << 1 | Bit();
    return value;
  }
  bool Flag() { return Bit() != 0; }
  // ue(v), up to 2^32 - 2; longer codes are damage.
  uint32_t Ue() {
    int zeros = 0;
    while (Bit() == 0) {
      if (!ok_ || ++zeros > 31) return Damaged();
    }
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + U(zeros));
  }
  int64_t Se() {
    const uint32_t code = Ue();
    return code % 2 == 1 ? int64_t{code / 2} + 1 : -int64_t{code / 2};
  }
  // The next whole byte; the reader is at a byte's start.
  uint32_t Byte() { return U(8); }

 private:
  uint32_t Bit() {
    if (left_ == 0 && !NextByte()) return Damaged();
    --left_;
    return byte_ >> left_ & 1;
  }
  bool NextByte() {
    if (escaped_ && zeros_ >= 2 && next_ < bytes_.size() && bytes_[next_] == 3) {
      ++next_;
      zeros_ = 0;
    }
    if (next_ >= bytes_.size()) return false;
    byte_ = bytes_[next_++];
    zeros_ = byte_ == 0 ? zeros_ + 1 : 0;
    left_ = 8;
    return true;
  }

  std::span<const uint8_t> bytes_;
  bool escaped_;
  std::size_t next_ = 0;
  int zeros_ = 0;  // zero bytes just read
  uint32_t byte_ = 0;
  int left_ = 0;  // bits of byte_ not yet read
  bool ok_ = true;
};

// scaling_list() (7.3.2.1.1.1), read past.
void SkipScalingList(Bits& bits, int size) {
  int64_t last = 8;
  int64_t next = 8;
  for (int i = 0; i < size && next != 0 && bits.Ok(); ++i) {
    next = (last + bits.Se() + 256) % 256;
    if (next != 0) last = next;
  }
}

// hrd_parameters() (E.1.2): the lengths of the delays that picture timing
// messages hold.
void ReadHrd(Bits& bits, H264FieldOrder::Sequence& sequence) {
  const uint32_t cpbs = bits.Ue() + 1;
  if (cpbs > 32) {
    bits.Damaged();
    return;
  }
  bits.U(8);  // bit_rate_scale, cpb_size_scale
  for (uint32_t i = 0; i < cpbs; ++i) {
    bits.Ue();
    bits.Ue();
    bits.Flag();
  }
  bits.U(5);  // initial_cpb_removal_delay_length_minus1
  sequence.cpb_removal_delay_bits = static_cast<int>(bits.U(5)) + 1;
  sequence.dpb_output_delay_bits = static_cast<int>(bits.U(5)) + 1;
  bits.U(5);  // time_offset_length
  sequence.timing_delays = true;
}

// vui_parameters() (E.1.1), up to pic_struct_present_flag.
void ReadVui(Bits& bits, H264FieldOrder::Sequence& sequence) {
  if (bits.Flag() && bits.U(8) == kExtendedSarIdc) bits.U(32);
  if (bits.Flag()) bits.Flag();  // overscan
  if (bits.Flag()) {             // video signal type
    bits.U(4);
    if (bits.Flag()) bits.U(24);  // colour description
  }
  if (bits.Flag()) {  // chroma location
    bits.Ue();
    bits.Ue();
  }
  if (bits.Flag()) {  // timing
    bits.U(32);
    bits.U(32);
    bits.Flag();
  }
  const bool nal_hrd = bits.Flag();
  if (nal_hrd) ReadHrd(bits, sequence);
  const bool vcl_hrd = bits.Flag();
  if (vcl_hrd) ReadHrd(bits, sequence);
  if (nal_hrd || vcl_hrd) bits.Flag();  // low_delay_hrd_flag
  sequence.pic_struct_present = bits.Flag();
}

// seq_parameter_set_rbsp() (7.3.2.1.1), as far as the order needs.
void ReadSequence(Bits& bits, std::array<std::optional<H264FieldOrder::Sequence>, 32>& sequences) {
  H264FieldOrder::Sequence sequence;
  const auto profile = static_cast<int>(bits.U(8));
  bits.U(16);  // constraint flags, level_idc
  const uint32_t id = bits.Ue();
  if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) != std::end(kHighProfiles)) {
    const uint32_t chroma_format = bits.Ue();
    if (chroma_format == 3) sequence.separate_colour_planes = bits.Flag();
    bits.Ue();    // bit_depth_luma_minus8
    bits.Ue();    // bit_depth_chroma_minus8
    bits.Flag();  // qpprime_y_zero_transform_bypass_flag
    if (bits.Flag()) {
      for (int i = 0; i < (chroma_format != 3 ? 8 : 12); ++i) {
        if (bits.Flag()) SkipScalingList(bits, i < 6 ? 16 : 64);
      }
    }
  }
  const uint32_t frame_num_bits = bits.Ue() + 4;
  sequence.order_count_type = static_cast<int>(bits.Ue());
  if (sequence.order_count_type == 0) {
    sequence.order_count_lsb_bits = static_cast<int>(bits.Ue()) + 4;
  } else if (sequence.order_count_type == 1) {
    sequence.order_count_deltas_zero = bits.Flag();
    bits.Se();  // offset_for_non_ref_pic: the same for both fields
    sequence.offset_for_top_to_bottom_field = bits.Se();
    const uint32_t cycle = bits.Ue();
    if (cycle > 255) bits.Damaged();
    for (uint32_t i = 0; i < cycle; ++i) bits.Se();
  }
  bits.Ue();    // max_num_ref_frames
  bits.Flag();  // gaps_in_frame_num_value_allowed_flag
  bits.Ue();    // pic_width_in_mbs_minus1
  bits.Ue();    // pic_height_in_map_units_minus1
  sequence.frame_mbs_only = bits.Flag();
  if (!sequence.frame_mbs_only) sequence.mbaff = bits.Flag();
  bits.Flag();  // direct_8x8_inference_flag
  if (bits.Flag()) {
    for (int i = 0; i < 4; ++i) bits.Ue();  // cropping
  }
  if (bits.Flag()) ReadVui(bits, sequence);
  if (!bits.Ok() || id >= sequences.size() || frame_num_bits > 16 || sequence.order_count_type > 2 ||
      sequence.order_count_lsb_bits > 16) {
    return;
  }
  sequence.frame_num_bits = static_cast<int>(frame_num_bits);
  sequences[id] = sequence;
}

// pic_parameter_set_rbsp() (7.3.2.2), as far as the order needs.
void ReadPictureParameters(Bits& bits, std::array<std::optional<H264FieldOrder::PictureParameters>, 256>& pictures) {
  const uint32_t id = bits.Ue();
  const uint32_t sequence = bits.Ue();
  bits.Flag();  // entropy_coding_mode_flag
  const bool bottom_field_order_count = bits.Flag();
  if (!bits.Ok() || id >= pictures.size() || sequence >= 32) return;
  pictures[id] = H264FieldOrder::PictureParameters{static_cast<int>(sequence), bottom_field_order_count};
}

// sei_rbsp() (7.3.2.3): the payload of its picture timing message, escapes
// removed; empty where it has none.
std::vector<uint8_t> PictureTiming(Bits& bits) {
  // payloadType and payloadSize: bytes of 255 added up to the first that is not.
  const auto sized = [&bits] {
    uint32_t value = 0;
    uint32_t byte = 0;
    while ((byte = bits.Byte()) == 0xFF && bits.Ok() && value < (1u << 24)) value += byte;
    return value + byte;
  };
  while (bits.Ok()) {
    const uint32_t type = sized();
    const uint32_t size = sized();
    if (!bits.Ok()) break;
    if (type == kPictureTimingMessage) {
      if (size > kMaxPictureTiming) break;
      std::vector<uint8_t> payload(size);
      for (uint8_t& byte : payload) byte = static_cast<uint8_t>(bits.Byte());
      if (bits.Ok()) return payload;
      break;
    }
    for (uint32_t i = 0; i < size && bits.Ok(); ++i) bits.Byte();
  }
  return {};
}

// pic_timing() (D.1.3): how the frame is shown, by its pic_struct; unknown
// where the sequence has no pic_struct or it is not one of table D-1's.
AVFieldOrder ShownAs(const std::vector<uint8_t>& timing, const H264FieldOrder::Sequence& sequence) {
  if (!sequence.pic_struct_present || timing.empty()) return AV_FIELD_UNKNOWN;
  Bits bits(timing, false);
  if (sequence.timing_delays) {
    bits.U(sequence.cpb_removal_delay_bits);
    bits.U(sequence.dpb_output_delay_bits);
  }
  const uint32_t pic_struct = bits.U(4);
  if (!bits.Ok() || pic_struct >= std::size(kShownAs)) return AV_FIELD_UNKNOWN;
  return kShownAs[pic_struct];
}

}  // namespace

H264FieldOrder::H264FieldOrder(std::span<const uint8_t> extradata) {
  constexpr std::size_t kRecordHeader = 6;  // avcC: version, profile, compatibility, level, lengths, SPS count
  if (extradata.size() >= kRecordHeader && extradata[0] == 1) {
    length_bytes_ = (extradata[4] & 3) + 1;
    std::size_t at = kRecordHeader - 1;
    for (const uint8_t mask : {uint8_t{0x1F}, uint8_t{0xFF}}) {  // the sequence, then the picture parameter sets
      if (at >= extradata.size()) return;
      const int count = extradata[at++] & mask;
      for (int i = 0; i < count; ++i) {
        if (extradata.size() - at < 2) return;
        const std::size_t size = std::size_t{extradata[at]} << 8 | extradata[at + 1];
        at += 2;
        if (extradata.size() - at < size) return;
        ReadNal(extradata.subspan(at, size));
        at += size;
      }
    }
    return;
  }
  Read(extradata);
}

void H264FieldOrder::Read(std::span<const uint8_t> packet) {
  if (Done()) return;
  if (length_bytes_ > 0) {
    std::size_t at = 0;
    while (!Done() && packet.size() - at > static_cast<std::size_t>(length_bytes_)) {
      std::size_t size = 0;
      for (int i = 0; i < length_bytes_; ++i) size = size << 8 | packet[at++];
      if (packet.size() - at < size) return;
      ReadNal(packet.subspan(at, size));
      at += size;
    }
    return;
  }
  // Start codes 0 0 1: a NAL unit runs to the next, or to the zeros before it.
  std::optional<std::size_t> start;
  for (std::size_t i = 0; i + 2 < packet.size() && !Done(); ++i) {
    if (packet[i] != 0 || packet[i + 1] != 0 || packet[i + 2] != 1) continue;
    if (start) {
      std::size_t end = i;
      while (end > *start && packet[end - 1] == 0) --end;
      ReadNal(packet.subspan(*start, end - *start));
    }
    start = i + 3;
    i += 2;
  }
  if (start && !Done()) ReadNal(packet.subspan(*start));
}

void H264FieldOrder::ReadNal(std::span<const uint8_t> nal) {
  if (nal.empty() || Done()) return;
  const int type = nal[0] & 0x1F;
  Bits bits(nal.subspan(1), true);
  switch (type) {
    case kSequenceParameters: ReadSequence(bits, sequences_); break;
    case kPictureParameters: ReadPictureParameters(bits, pictures_); break;
    case kSei: {
      std::vector<uint8_t> timing = PictureTiming(bits);
      if (!timing.empty()) picture_timing_ = std::move(timing);
      break;
    }
    case kNonIdrSlice:
    case kIdrSlice: ReadSlice(nal.subspan(1), type == kIdrSlice); break;
    default: break;
  }
}

// slice_header() (7.3.3) up to the order counts, and the order of the fields
// they give (8.2.1.1 to 8.2.1.3): the bottom field's count less the top's.
void H264FieldOrder::ReadSlice(std::span<const uint8_t> payload, bool idr) {
  Bits bits(payload, true);
  bits.Ue();  // first_mb_in_slice
  bits.Ue();  // slice_type
  const uint32_t picture_id = bits.Ue();
  std::vector<uint8_t> timing = std::move(picture_timing_);  // it was this picture's
  picture_timing_.clear();
  if (!bits.Ok() || picture_id >= pictures_.size() || !pictures_[picture_id]) return;
  const PictureParameters& picture = *pictures_[picture_id];
  if (!sequences_[picture.sequence]) return;
  const Sequence& sequence = *sequences_[picture.sequence];
  if (sequence.separate_colour_planes) bits.U(2);
  bits.U(sequence.frame_num_bits);
  const bool field = !sequence.frame_mbs_only && bits.Flag();
  if (!bits.Ok()) return;
  if (field) {
    order_ = AV_FIELD_UNKNOWN;
    return;
  }
  if (idr) bits.Ue();  // idr_pic_id
  int64_t bottom_less_top = 0;
  if (sequence.order_count_type == 0) {
    bits.U(sequence.order_count_lsb_bits);
    if (picture.bottom_field_order_count) bottom_less_top = bits.Se();
  } else if (sequence.order_count_type == 1) {
    bottom_less_top = sequence.offset_for_top_to_bottom_field;
    if (!sequence.order_count_deltas_zero) {
      bits.Se();  // delta_pic_order_cnt[0], the same for both fields
      if (picture.bottom_field_order_count) bottom_less_top += bits.Se();
    }
  }
  if (!bits.Ok()) return;
  if (!sequence.frame_mbs_only && bottom_less_top != 0) {
    order_ = bottom_less_top > 0 ? AV_FIELD_TT : AV_FIELD_BB;
  } else if (const AVFieldOrder shown = ShownAs(timing, sequence); shown != AV_FIELD_UNKNOWN) {
    order_ = shown;
  } else {
    order_ = sequence.mbaff ? AV_FIELD_TT : AV_FIELD_PROGRESSIVE;
  }
}

}  // namespace tovrangel::tool
