// What an H.264 stream's own syntax says of the order of its first frame's
// fields, read by the tool from the stream's bytes: its parameter sets, the
// first slice header and the picture timing message before it.
//
// A frame's two fields are output in the order of their order counts (ITU-T
// H.264 8.2.1), so that where these differ they decide, in a stream that
// codes fields. Where they are equal, the picture timing's pic_struct says
// how the frame is shown (D.2.2). Where the stream has neither, H.264 puts
// neither field first: a frame whose macroblock pairs may be coded as fields
// (MBAFF) is taken top field first, as FFmpeg's decoder takes it, and any
// other frame is shown as a frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace tovrangel::tool {

class H264FieldOrder {
 public:
  // `extradata`: the stream's decoder configuration, an avcC record (whose
  // packets are NAL units each after its length) or parameter sets after
  // start codes (whose packets have start codes too); it may be empty.
  explicit H264FieldOrder(std::span<const uint8_t> extradata);

  // Reads the next packet of the stream, up to the first slice whose
  // parameter sets have come.
  void Read(std::span<const uint8_t> packet);

  // What the sequence parameter sets hold that the order needs.
  struct Sequence {
    bool separate_colour_planes = false;
    int frame_num_bits = 0;
    int order_count_type = 0;
    int order_count_lsb_bits = 0;
    bool order_count_deltas_zero = false;        // type 1: delta_pic_order_always_zero_flag
    int64_t offset_for_top_to_bottom_field = 0;  // type 1
    bool frame_mbs_only = true;                  // codes no fields
    bool mbaff = false;                          // macroblock pairs coded as fields where it pays
    bool timing_delays = false;                  // picture timing holds the HRD's two delays
    int cpb_removal_delay_bits = 0;
    int dpb_output_delay_bits = 0;
    bool pic_struct_present = false;
  };
  struct PictureParameters {
    int sequence = 0;
    bool bottom_field_order_count = false;  // bottom_field_pic_order_in_frame_present_flag
  };

  // Whether the first picture has been read.
  bool Done() const { return order_.has_value(); }

  // AV_FIELD_TT or AV_FIELD_BB for a first frame whose fields the stream
  // orders, AV_FIELD_PROGRESSIVE for one shown as a frame. AV_FIELD_UNKNOWN
  // before the first picture has been read, and where it is a field of its
  // own (its pair's order counts come with the next picture: the decoder
  // pairs them) or shown as a single field.
  AVFieldOrder Order() const { return order_.value_or(AV_FIELD_UNKNOWN); }

 private:
  void ReadNal(std::span<const uint8_t> nal);
  void ReadSlice(std::span<const uint8_t> nal, bool idr);

  int length_bytes_ = 0;  // of each NAL unit's length in a packet; 0 where start codes part them
  std::array<std::optional<Sequence>, 32> sequences_;
  std::array<std::optional<PictureParameters>, 256> pictures_;
  std::vector<uint8_t> picture_timing_;  // the last message's payload, escapes removed
  std::optional<AVFieldOrder> order_;
};

}  // namespace tovrangel::tool
