// The order of an H.264 stream's first fields, read from headers written
// here bit by bit: the cases that x264 never writes (equal order counts,
// order count types 1 and 2, field pictures) beside those it does.
#include "tool/formats/video/h264_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovrangel::tool {
namespace {

// A NAL unit's payload, bit by bit, as H.264's syntax orders it.
class NalWriter {
 public:
  void U(uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) bits_.push_back((value >> i & 1) != 0);
  }
  void Ue(uint64_t value) {
    int length = 0;
    while ((value + 1) >> (length + 1) != 0) ++length;
    U(0, length);
    U(value + 1, length + 1);
  }
  void Se(int64_t value) { Ue(value > 0 ? 2 * value - 1 : -2 * value); }

  // The payload's bytes, ended by its stop bit.
  std::vector<uint8_t> Bytes() {
    U(1, 1);
    while (bits_.size() % 8 != 0) bits_.push_back(false);
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < bits_.size(); i += 8) {
      uint8_t byte = 0;
      for (int b = 0; b < 8; ++b) byte = static_cast<uint8_t>(byte << 1 | bits_[i + b]);
      bytes.push_back(byte);
    }
    return bytes;
  }

  // The NAL unit of `type`: its header and the payload, with an emulation
  // prevention byte wherever two zeros come before a byte of 3 or less.
  std::vector<uint8_t> Nal(int type) {
    std::vector<uint8_t> nal{static_cast<uint8_t>(0x60 | type)};
    int zeros = 0;
    for (const uint8_t byte : Bytes()) {
      if (zeros >= 2 && byte <= 3) {
        nal.push_back(3);
        zeros = 0;
      }
      nal.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    return nal;
  }

 private:
  std::vector<bool> bits_;
};

// What a case's stream codes.
struct Coded {
  int order_count_type = 0;
  bool fields = true;  // !frame_mbs_only_flag
  bool mbaff = true;
  bool bottom_count = true;      // bottom_field_pic_order_in_frame_present_flag
  int64_t bottom_less_top = -1;  // delta_pic_order_cnt_bottom, or type 1's offset_for_top_to_bottom_field
  int pic_struct = -1;           // -1: no picture timing
  bool hrd = false;              // picture timing holds the HRD's delays first
  bool field_picture = false;
  uint64_t first_mb = 0;  // 1 << 22 makes an emulation prevention byte
};

std::vector<uint8_t> Sps(const Coded& c) {
  NalWriter w;
  w.U(100, 8);  // High: chroma format and scaling lists
  w.U(0, 8);
  w.U(40, 8);
  w.Ue(0);  // seq_parameter_set_id
  w.Ue(1);  // chroma_format_idc
  w.Ue(0);
  w.Ue(0);
  w.U(0, 1);
  w.U(1, 1);  // seq_scaling_matrix_present_flag
  for (int i = 0; i < 8; ++i) {
    w.U(i == 0, 1);
    if (i == 0) {
      for (int j = 0; j < 16; ++j) w.Se(j == 0 ? 8 : 0);  // a flat list of 16s
    }
  }
  w.Ue(0);  // log2_max_frame_num_minus4
  w.Ue(c.order_count_type);
  if (c.order_count_type == 0) w.Ue(2);
  if (c.order_count_type == 1) {
    w.U(1, 1);  // delta_pic_order_always_zero_flag
    w.Se(0);
    w.Se(c.bottom_less_top);
    w.Ue(1);
    w.Se(2);
  }
  w.Ue(4);
  w.U(0, 1);
  w.Ue(3);
  w.Ue(2);
  w.U(!c.fields, 1);
  if (c.fields) w.U(c.mbaff, 1);
  w.U(1, 1);
  w.U(0, 1);  // no cropping
  w.U(1, 1);  // vui_parameters_present_flag
  w.U(1, 1);  // aspect ratio, in full
  w.U(255, 8);
  w.U(4, 16);
  w.U(3, 16);
  w.U(0, 3);  // overscan, video signal, chroma location
  w.U(1, 1);  // timing
  w.U(1, 32);
  w.U(50, 32);
  w.U(1, 1);
  w.U(c.hrd, 1);  // NAL HRD
  if (c.hrd) {
    w.Ue(1);  // two schedules
    w.U(0, 8);
    for (int i = 0; i < 2; ++i) {
      w.Ue(1000);
      w.Ue(2000);
      w.U(0, 1);
    }
    w.U(23, 5);
    w.U(13, 5);  // cpb_removal_delay_length_minus1
    w.U(5, 5);   // dpb_output_delay_length_minus1
    w.U(24, 5);
  }
  w.U(0, 1);  // no VCL HRD
  if (c.hrd) w.U(0, 1);
  w.U(c.pic_struct >= 0, 1);
  w.U(0, 1);  // no bitstream restriction
  return w.Nal(7);
}

std::vector<uint8_t> Pps(const Coded& c) {
  NalWriter w;
  w.Ue(3);  // pic_parameter_set_id
  w.Ue(0);
  w.U(1, 1);
  w.U(c.bottom_count, 1);
  w.Ue(0);
  return w.Nal(8);
}

// A buffering period message (skipped), then the picture timing.
std::vector<uint8_t> Sei(const Coded& c) {
  NalWriter w;
  w.U(0, 8);
  w.U(2, 8);
  w.U(0xA5A5, 16);
  NalWriter timing;
  if (c.hrd) {
    timing.U(2, 14);
    timing.U(0, 6);
  }
  timing.U(c.pic_struct, 4);
  timing.U(0, 1);                                       // no clock timestamp
  const std::vector<uint8_t> payload = timing.Bytes();  // the stop bit is the payload's alignment
  w.U(1, 8);
  w.U(payload.size(), 8);
  for (const uint8_t byte : payload) w.U(byte, 8);
  return w.Nal(6);
}

std::vector<uint8_t> IdrSlice(const Coded& c) {
  NalWriter w;
  w.Ue(c.first_mb);
  w.Ue(7);  // I
  w.Ue(3);
  w.U(0, 4);  // frame_num
  if (c.fields) {
    w.U(c.field_picture, 1);
    if (c.field_picture) w.U(0, 1);
  }
  w.Ue(0);  // idr_pic_id
  if (c.order_count_type == 0) {
    w.U(0, 6);
    if (c.bottom_count && !c.field_picture) w.Se(c.bottom_less_top);
  }
  w.U(0, 16);  // the rest of the slice, not read
  return w.Nal(5);
}

std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& nals) {
  std::vector<uint8_t> bytes;
  for (const auto& nal : nals) {
    bytes.insert(bytes.end(), {0, 0, 0, 1});
    bytes.insert(bytes.end(), nal.begin(), nal.end());
  }
  return bytes;
}

std::vector<uint8_t> Lengths(const std::vector<std::vector<uint8_t>>& nals) {
  std::vector<uint8_t> bytes;
  for (const auto& nal : nals) {
    bytes.insert(bytes.end(), {0, 0, static_cast<uint8_t>(nal.size() >> 8), static_cast<uint8_t>(nal.size())});
    bytes.insert(bytes.end(), nal.begin(), nal.end());
  }
  return bytes;
}

// Parameter sets as an avcC record, with four-byte lengths in the packets.
std::vector<uint8_t> Avcc(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps) {
  std::vector<uint8_t> record{1, 100, 0, 40, 0xFF, 0xE1};
  for (const auto* nal : {&sps, &pps}) {
    if (nal == &pps) record.push_back(1);
    record.push_back(static_cast<uint8_t>(nal->size() >> 8));
    record.push_back(static_cast<uint8_t>(nal->size()));
    record.insert(record.end(), nal->begin(), nal->end());
  }
  return record;
}

std::vector<std::vector<uint8_t>> Picture(const Coded& c) {
  std::vector<std::vector<uint8_t>> nals;
  if (c.pic_struct >= 0) nals.push_back(Sei(c));
  nals.push_back(IdrSlice(c));
  return nals;
}

struct FieldCase {
  const char* what;
  Coded coded;
  AVFieldOrder expected;
};

TEST(H264FieldsTest, OrderCountsThenPictureTimingThenMbaffTopFirst) {
  const FieldCase cases[] = {
      {"bottom first by the order counts, over picture timing's top first", {.pic_struct = 3}, AV_FIELD_BB},
      {"top first by the order counts", {.bottom_less_top = 2}, AV_FIELD_TT},
      {"equal order counts: picture timing, after the HRD's delays",
       {.bottom_less_top = 0, .pic_struct = 4, .hrd = true},
       AV_FIELD_BB},
      {"equal order counts, shown as a frame", {.bottom_less_top = 0, .pic_struct = 0}, AV_FIELD_PROGRESSIVE},
      {"no bottom count and no picture timing: MBAFF top first", {.bottom_count = false}, AV_FIELD_TT},
      {"the same, not MBAFF: a frame", {.mbaff = false, .bottom_count = false}, AV_FIELD_PROGRESSIVE},
      {"order count type 1: the offset between the fields",
       {.order_count_type = 1, .bottom_less_top = -1},
       AV_FIELD_BB},
      {"order count type 2: equal counts, picture timing", {.order_count_type = 2, .pic_struct = 6}, AV_FIELD_BB},
      {"a stream without fields, shown as a frame", {.fields = false, .mbaff = false}, AV_FIELD_PROGRESSIVE},
      {"a field picture: its pair tells", {.field_picture = true}, AV_FIELD_UNKNOWN},
      {"an emulation prevention byte in the slice header", {.first_mb = uint64_t{1} << 22}, AV_FIELD_BB},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<uint8_t>> nals{Sps(c.coded), Pps(c.coded)};
    for (auto& nal : Picture(c.coded)) nals.push_back(std::move(nal));
    // Parameter sets in the packet, after start codes, as MPEG-TS carries them.
    H264FieldOrder annex_b({});
    annex_b.Read(AnnexB(nals));
    EXPECT_TRUE(annex_b.Done());
    EXPECT_EQ(annex_b.Order(), c.expected);
    // In an avcC record, with lengths in the packet, as Matroska and MP4 carry them.
    H264FieldOrder avcc(Avcc(Sps(c.coded), Pps(c.coded)));
    avcc.Read(Lengths(Picture(c.coded)));
    EXPECT_EQ(avcc.Order(), c.expected);
  }
}

// A slice before its parameter sets is passed over, and its picture timing
// with it; the first picture read is the first whose sets have come.
TEST(H264FieldsTest, WaitsForTheParameterSets) {
  const Coded bottom{.bottom_less_top = 0, .pic_struct = 4};
  H264FieldOrder order({});
  order.Read(AnnexB(Picture(bottom)));
  EXPECT_FALSE(order.Done());
  order.Read(AnnexB({Sps(bottom), Pps(bottom), IdrSlice(bottom)}));
  EXPECT_EQ(order.Order(), AV_FIELD_TT);  // MBAFF, no timing of its own: the first picture's is not carried over
  // Cut anywhere, the headers read nothing, or what the whole says; nothing
  // past their end (AddressSanitizer).
  const std::vector<uint8_t> whole = AnnexB({Sps(bottom), Pps(bottom), Sei(bottom), IdrSlice(bottom)});
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    H264FieldOrder cut({});
    cut.Read(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
    EXPECT_TRUE(!cut.Done() || cut.Order() == AV_FIELD_BB) << size << " of " << whole.size() << " bytes";
  }
}

}  // namespace
}  // namespace tovrangel::tool
