// H.264 coded as field pictures (PAFF), as broadcasters' encoders write it:
// each frame two field pictures, top then bottom, each an access unit of its
// own. No encoder in Debian writes them (x264 codes fields only within
// frames, MBAFF), so they are made here from x264's own stream of
// half-height intra pictures, coded with CAVLC, whose syntax does not depend
// on the picture's structure: the sequence parameters say that the pictures
// are fields of frames twice as high, and each slice header says which field
// it is. Every pair of pictures becomes one frame of an IDR field and a
// second, non-IDR field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrangel {

class BitReader {
 public:
  explicit BitReader(const std::string& bytes) : bytes_(bytes) {}
  uint32_t Bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++at_) {
      if (at_ >= bytes_.size() * 8) throw std::runtime_error("field pictures: a NAL unit ends early");
      value = value << 1 | ((static_cast<unsigned char>(bytes_[at_ >> 3]) >> (7 - (at_ & 7))) & 1);
    }
    return value;
  }
  uint32_t Unsigned() {  // ue(v)
    int zeros = 0;
    while (Bits(1) == 0) ++zeros;
    return (1u << zeros) - 1 + Bits(zeros);
  }
  int32_t Signed() {  // se(v)
    const uint32_t code = Unsigned();
    return code & 1 ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
  }
  // The bits left before the RBSP's stop bit.
  std::size_t Left() const {
    std::size_t last = bytes_.size() * 8 - 1;
    while (((static_cast<unsigned char>(bytes_[last >> 3]) >> (7 - (last & 7))) & 1) == 0) --last;
    return last - at_;
  }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

class BitWriter {
 public:
  void Bits(int count, uint32_t value) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back((value >> i) & 1);
  }
  void Unsigned(uint32_t value) {
    const uint32_t coded = value + 1;
    int length = 0;
    while ((coded >> length) > 1) ++length;
    Bits(length, 0);
    Bits(length + 1, coded);
  }
  void Signed(int32_t value) { Unsigned(value > 0 ? 2 * value - 1 : -2 * value); }
  void Copy(BitReader& reader, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bits_.push_back(reader.Bits(1));
  }
  // With its stop bit, to a whole byte.
  std::string Rbsp() {
    bits_.push_back(1);
    while (bits_.size() % 8 != 0) bits_.push_back(0);
    std::string bytes(bits_.size() / 8, '\0');
    for (std::size_t i = 0; i < bits_.size(); ++i)
      bytes[i / 8] = static_cast<char>(bytes[i / 8] | bits_[i] << (7 - i % 8));
    return bytes;
  }

 private:
  std::vector<int> bits_;
};

inline std::string Unescaped(const std::string& nal) {
  std::string rbsp;
  int zeros = 0;
  for (const char byte : nal) {
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    rbsp += byte;
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return rbsp;
}

inline std::string Escaped(const std::string& rbsp) {
  std::string nal;
  int zeros = 0;
  for (const char byte : rbsp) {
    if (zeros >= 2 && static_cast<unsigned char>(byte) <= 3) {
      nal += '\3';
      zeros = 0;
    }
    nal += byte;
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return nal;
}

// `h264`: an Annex B stream from x264 with keyint=1:cabac=0:bframes=0, of an
// even number of pictures a multiple of 16 pixels high, at the frame rate
// wanted: x264's tick, half a frame, is a field picture's duration.
inline std::string FieldPictures(const std::string& h264) {
  std::vector<std::string> nals;
  for (std::size_t at = h264.find(std::string("\0\0\1", 3)); at != std::string::npos;) {
    const std::size_t next = h264.find(std::string("\0\0\1", 3), at + 3);
    std::string nal = h264.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3);
    while (!nal.empty() && nal.back() == '\0') nal.pop_back();
    nals.push_back(nal);
    at = next;
  }
  int frame_num_bits = 0, poc_bits = 0, poc_type = 0;
  bool bottom_poc = false, deblocking = false, redundant = false;
  int field = 0;
  std::string out;
  for (const std::string& nal : nals) {
    const int type = nal[0] & 0x1f;
    const std::string rbsp = Unescaped(nal.substr(1));
    BitReader in(rbsp);
    BitWriter w;
    char header = nal[0];
    if (type == 7) {  // sequence parameters: pictures become fields
      const uint32_t profile = in.Bits(8);
      w.Bits(8, profile);
      w.Bits(8, in.Bits(8));
      w.Bits(8, in.Bits(8));
      w.Unsigned(in.Unsigned());
      if (profile == 100 || profile == 110 || profile == 122 || profile == 244) {
        const uint32_t chroma = in.Unsigned();
        w.Unsigned(chroma);
        if (chroma == 3) w.Bits(1, in.Bits(1));
        w.Unsigned(in.Unsigned());
        w.Unsigned(in.Unsigned());
        w.Bits(1, in.Bits(1));
        if (in.Bits(1) != 0) throw std::runtime_error("field pictures: scaling matrices are not handled");
        w.Bits(1, 0);
      }
      const uint32_t log2_frame_num = in.Unsigned();
      w.Unsigned(log2_frame_num);
      frame_num_bits = static_cast<int>(log2_frame_num) + 4;
      poc_type = static_cast<int>(in.Unsigned());
      const uint32_t log2_poc = poc_type == 0 ? in.Unsigned() : 4;
      if (poc_type == 1) throw std::runtime_error("field pictures: picture order count type 1 is not handled");
      w.Unsigned(0);  // order counts in the slice headers, one for each field
      w.Unsigned(log2_poc);
      poc_bits = static_cast<int>(log2_poc) + 4;
      w.Unsigned(std::max<uint32_t>(in.Unsigned(), 1));  // the first field is a reference for the second
      w.Bits(1, in.Bits(1));
      w.Unsigned(in.Unsigned());
      w.Unsigned(in.Unsigned());  // height in map units: a field's macroblock rows
      if (in.Bits(1) != 1) throw std::runtime_error("field pictures: the pictures are fields already");
      w.Bits(1, 0);  // frame_mbs_only_flag
      w.Bits(1, 0);  // mb_adaptive_frame_field_flag
      w.Copy(in, in.Left());
    } else if (type == 8) {  // picture parameters, read for the slice headers
      w.Unsigned(in.Unsigned());
      w.Unsigned(in.Unsigned());
      if (in.Bits(1) != 0) throw std::runtime_error("field pictures: CABAC is not handled");
      w.Bits(1, 0);
      bottom_poc = in.Bits(1) != 0;
      w.Bits(1, bottom_poc);
      if (in.Unsigned() != 0) throw std::runtime_error("field pictures: slice groups are not handled");
      w.Unsigned(0);
      w.Unsigned(in.Unsigned());
      w.Unsigned(in.Unsigned());
      w.Bits(1, in.Bits(1));
      w.Bits(2, in.Bits(2));
      w.Signed(in.Signed());
      w.Signed(in.Signed());
      w.Signed(in.Signed());
      deblocking = in.Bits(1) != 0;
      w.Bits(1, deblocking);
      w.Bits(1, in.Bits(1));
      redundant = in.Bits(1) != 0;
      w.Bits(1, redundant);
      w.Copy(in, in.Left());
    } else if (type == 5) {  // an IDR picture: the top field of an IDR frame, or the bottom one after it
      const uint32_t first_mb = in.Unsigned();
      if (first_mb == 0) ++field;
      const bool bottom = (field - 1) % 2 == 1;
      const auto pair = static_cast<uint32_t>((field - 1) / 2);
      w.Unsigned(first_mb);
      w.Unsigned(in.Unsigned());  // slice_type
      w.Unsigned(in.Unsigned());  // pic_parameter_set_id
      in.Bits(frame_num_bits);
      w.Bits(frame_num_bits, 0);
      w.Bits(1, 1);  // field_pic_flag
      w.Bits(1, bottom);
      in.Unsigned();  // idr_pic_id
      if (!bottom) w.Unsigned(pair % 2);
      if (poc_type == 0) {
        in.Bits(poc_bits);
        if (bottom_poc) in.Signed();
      }
      w.Bits(poc_bits, (2 * pair + bottom) % (1u << poc_bits));
      if (redundant) w.Unsigned(in.Unsigned());
      in.Bits(2);                 // no_output_of_prior_pics_flag, long_term_reference_flag
      w.Bits(bottom ? 1 : 2, 0);  // adaptive_ref_pic_marking_mode_flag, or the IDR's two
      w.Signed(in.Signed());      // slice_qp_delta
      if (deblocking) {
        const uint32_t idc = in.Unsigned();
        w.Unsigned(idc);
        if (idc != 1) {
          w.Signed(in.Signed());
          w.Signed(in.Signed());
        }
      }
      w.Copy(in, in.Left());
      header = static_cast<char>(0x60 | (bottom ? 1 : 5));
    } else {
      out += std::string("\0\0\0\1", 4) + nal;
      continue;
    }
    out += std::string("\0\0\0\1", 4) + header + Escaped(w.Rbsp());
  }
  return out;
}

}  // namespace tovrangel
