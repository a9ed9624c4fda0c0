#include "tool/formats/video/container_structure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
}

namespace tovrangel::tool {
namespace {

// The file's bytes wherever they are asked for: read through the context,
// which is put back where it stood, or from the head alone.
class Reader {
 public:
  explicit Reader(const ContainerBytes& file) : file_(file), resume_(file.io != nullptr ? avio_tell(file.io) : 0) {}
  ~Reader() {
    if (file_.io != nullptr) avio_seek(file_.io, resume_, SEEK_SET);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Up to `bytes` bytes from `at`: fewer at the end of the file, or past the
  // head where the file cannot seek.
  std::string Read(uint64_t at, std::size_t bytes) const {
    if (file_.io == nullptr) return at < file_.head.size() ? std::string(file_.head.substr(at, bytes)) : "";
    std::string data(bytes, '\0');
    if (avio_seek(file_.io, static_cast<int64_t>(at), SEEK_SET) < 0) return "";
    const int got = avio_read(file_.io, reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(bytes));
    data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return data;
  }
  bool CanSeek() const { return file_.io != nullptr; }

 private:
  const ContainerBytes& file_;
  int64_t resume_;
};

uint64_t BigEndian(std::string_view bytes) {
  uint64_t value = 0;
  for (const char byte : bytes) value = value << 8 | static_cast<unsigned char>(byte);
  return value;
}

uint64_t LittleEndian(std::string_view bytes) {
  uint64_t value = 0;
  for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte) value = value << 8 | static_cast<unsigned char>(*byte);
  return value;
}

[[noreturn]] void Cut(const ContainerBytes& file, const std::string& where) {
  throw std::runtime_error(file.name + " ends early: " + where + " (is the file cut short?)");
}

// "its 'mdat' box runs from byte 40 to byte 9000, and the file holds 4000 bytes"
std::string RunsPast(const std::string& what, uint64_t from, uint64_t to, uint64_t size) {
  return "its " + what + " runs from byte " + std::to_string(from) + " to byte " + std::to_string(to) +
         ", and the file holds " + std::to_string(size) + " bytes";
}

void CheckDeclaredSize(const ContainerBytes& file, uint64_t declared) {
  if (declared > file.size) {
    Cut(file, "its header gives " + std::to_string(declared) + " bytes, and it holds " + std::to_string(file.size));
  }
}

// --- MP4 and MOV: boxes, each giving its size -------------------------------

struct Box {
  std::string type;
  uint64_t start;
  uint64_t data;  // where its content starts
  uint64_t end;
};

// The boxes within [from, to), as far as they are boxes. A box that runs past
// `to` is cut to it: what is wrong inside the header is the demuxer's to say.
std::vector<Box> Children(const Reader& reader, uint64_t from, uint64_t to) {
  std::vector<Box> boxes;
  for (uint64_t at = from; at < to && to - at >= 8;) {
    const std::string head = reader.Read(at, 16);
    if (head.size() < 8) break;
    uint64_t bytes = BigEndian(head.substr(0, 4));
    uint64_t header = 8;
    if (bytes == 1 && head.size() == 16) {
      bytes = BigEndian(head.substr(8, 8));
      header = 16;
    } else if (bytes == 0) {
      bytes = to - at;
    }
    if (bytes < header) break;
    const uint64_t end = bytes > to - at ? to : at + bytes;
    boxes.push_back({head.substr(4, 4), at, at + header, end});
    at = end;
  }
  return boxes;
}

std::optional<Box> Child(const Reader& reader, const std::optional<Box>& parent, const char* type) {
  if (!parent) return std::nullopt;
  for (const Box& box : Children(reader, parent->data, parent->end)) {
    if (box.type == type) return box;
  }
  return std::nullopt;
}

// The file a data reference names: a URL's text, or an alias record's file name.
std::string ReferencedName(const Reader& reader, const Box& entry) {
  if (entry.end < entry.data + 4) return "";
  const std::string data = reader.Read(entry.data + 4, std::min<std::size_t>(entry.end - entry.data - 4, 1024));
  if (entry.type == "url " || entry.type == "urn ") return data.substr(0, data.find('\0'));
  // A Mac OS alias record: the file name, a Pascal string of up to 63 bytes, at byte 50.
  if (entry.type == "alis" && data.size() > 50) {
    return data.substr(51, std::min<std::size_t>(static_cast<unsigned char>(data[50]), 63));
  }
  return "";
}

// A track whose sample descriptions point at a data reference that is not
// the file itself (its flag 1) keeps its data in another file, which the
// demuxer does not open: it would read the track's offsets in this one.
void CheckDataReferences(const ContainerBytes& file, const Reader& reader, const Box& moov) {
  int track = 0;
  for (const Box& trak : Children(reader, moov.data, moov.end)) {
    if (trak.type != "trak") continue;
    ++track;
    const auto mdia = Child(reader, trak, "mdia");
    const auto minf = Child(reader, mdia, "minf");
    const auto dref = Child(reader, Child(reader, minf, "dinf"), "dref");
    const auto stsd = Child(reader, Child(reader, minf, "stbl"), "stsd");
    if (!dref || !stsd) continue;
    const std::vector<Box> references = Children(reader, dref->data + 8, dref->end);  // after version, flags, count
    for (const Box& entry : Children(reader, stsd->data + 8, stsd->end)) {
      const uint64_t index = BigEndian(reader.Read(entry.data + 6, 2));  // after 6 reserved bytes; from 1
      if (index == 0 || index > references.size()) continue;
      const Box& reference = references[index - 1];
      if ((BigEndian(reader.Read(reference.data, 4)) & 1) != 0) continue;  // the data is in this file
      const auto hdlr = Child(reader, mdia, "hdlr");
      const std::string handler = hdlr ? reader.Read(hdlr->data + 8, 4) : "";
      const std::string kind = handler == "vide" ? "video " : handler == "soun" ? "audio " : "";
      const std::string name = ReferencedName(reader, reference);
      throw std::runtime_error(file.name + " keeps the data of its " + kind + "track (track " + std::to_string(track) +
                               ") in another file" + (name.empty() ? "" : ", '" + name + "'") +
                               ", which its data reference names; tovrangel reads only IN");
    }
  }
}

// An MP4 or MOV file is boxes back to back. Its demuxer reads a header box
// cut short without a word where it can: a stream whose own header was cut
// off becomes a stream of no codec, left out, and the file converts without
// it. So a box that runs past the end of the file is the error, and so are
// boxes that end before the header (which a recording writes last). Only
// where the file can seek: a stream that cannot holds its header first.
void CheckBoxes(const ContainerBytes& file) {
  if (file.io == nullptr) return;
  const Reader reader(file);
  const uint64_t size = file.size;
  std::vector<Box> movies;
  bool header = false;
  bool not_boxes = false;
  for (uint64_t at = 0; at < size && !not_boxes;) {
    if (size - at < 8) Cut(file, "a box at byte " + std::to_string(at) + " is cut inside its size and type");
    const std::string head = reader.Read(at, 16);
    if (head.size() < 8) return;  // a read that failed: the demuxer's context tells
    uint64_t bytes = BigEndian(head.substr(0, 4));
    const std::string type = head.substr(4, 4);
    uint64_t header_bytes = 8;
    if (bytes == 1) {
      if (size - at < 16 || head.size() < 16) {
        Cut(file, "the '" + type + "' box at byte " + std::to_string(at) + " is cut inside its size");
      }
      bytes = BigEndian(head.substr(8, 8));
      header_bytes = 16;
    } else if (bytes == 0) {  // to the end of the file
      bytes = size - at;
    }
    header |= type == "moov" || type == "meta";  // a movie's header, or a still picture's (HEIF)
    not_boxes = bytes < header_bytes;            // the demuxer says what it makes of it
    if (!not_boxes && bytes > size - at) Cut(file, RunsPast("'" + type + "' box", at, at + bytes, size));
    if (type == "moov" && !not_boxes) movies.push_back({type, at, at + header_bytes, at + bytes});
    at += bytes;
  }
  if (!header && !not_boxes) Cut(file, "its boxes end before its header ('moov')");
  for (const Box& moov : movies) CheckDataReferences(file, reader, moov);
}

// --- Matroska and WebM: EBML elements, each an ID and a size ----------------

constexpr uint32_t kEbmlId = 0x1A45DFA3;
constexpr uint32_t kSegmentId = 0x18538067;
constexpr uint32_t kClusterId = 0x1F43B675;
constexpr uint32_t kSimpleBlockId = 0xA3;
constexpr uint32_t kBlockGroupId = 0xA0;
constexpr uint32_t kBlockId = 0xA1;

struct ElementKind {
  uint32_t id;
  const char* name;
};

// Names for messages.
constexpr ElementKind kElements[] = {
    {kEbmlId, "EBML header"},
    {kSegmentId, "Segment"},
    {0x114D9B74, "SeekHead"},
    {0x1549A966, "Info"},
    {0x1654AE6B, "Tracks"},
    {0x1043A770, "Chapters"},
    {kClusterId, "Cluster"},
    {0x1C53BB6B, "Cues"},
    {0x1941A469, "Attachments"},
    {0x1254C367, "Tags"},
    {kSimpleBlockId, "SimpleBlock"},
    {kBlockGroupId, "BlockGroup"},
    {0xE7, "Timestamp"},
    {0xEC, "Void"},
};

std::string ElementName(uint32_t id) {
  for (const ElementKind& kind : kElements) {
    if (kind.id == id) return std::string(kind.name) + " element";
  }
  char text[32];
  std::snprintf(text, sizeof text, "element 0x%X", static_cast<unsigned>(id));
  return text;
}

struct Element {
  uint32_t id;
  uint64_t start;
  uint64_t data;
  std::optional<uint64_t> size;  // none: unknown, to where the next element of its level or above begins
};

// An EBML variable-length integer's length from its first byte; 0 where it is none.
int VintLength(unsigned char first, int most) {
  for (int length = 1; length <= most; ++length) {
    if (first & (0x80 >> (length - 1))) return length;
  }
  return 0;
}

enum class Read { kElement, kCut, kNotElement };

// The element at `at`: its ID (with its length marker, as IDs are written)
// and its size.
Read ReadElement(const Reader& reader, uint64_t at, Element& element) {
  const std::string head = reader.Read(at, 12);
  if (head.empty()) return Read::kCut;
  const int id_length = VintLength(static_cast<unsigned char>(head[0]), 4);
  if (id_length == 0) return Read::kNotElement;
  if (head.size() <= static_cast<std::size_t>(id_length)) return Read::kCut;
  const int size_length = VintLength(static_cast<unsigned char>(head[id_length]), 8);
  if (size_length == 0) return Read::kNotElement;
  if (head.size() < static_cast<std::size_t>(id_length + size_length)) return Read::kCut;
  const uint64_t raw = BigEndian(std::string_view(head).substr(id_length, size_length));
  const uint64_t value_bits = (uint64_t{1} << (7 * size_length)) - 1;
  const uint64_t size = raw & value_bits;
  element = {static_cast<uint32_t>(BigEndian(std::string_view(head).substr(0, id_length))), at,
             at + id_length + size_length, size == value_bits ? std::nullopt : std::optional<uint64_t>(size)};
  return Read::kElement;
}

// The track a block belongs to: the variable-length integer its data starts with.
uint64_t BlockTrack(const Reader& reader, uint64_t at) {
  const std::string head = reader.Read(at, 8);
  const int length = head.empty() ? 0 : VintLength(static_cast<unsigned char>(head[0]), 8);
  if (length == 0 || head.size() < static_cast<std::size_t>(length)) return 0;
  return BigEndian(std::string_view(head).substr(0, length)) & ((uint64_t{1} << (7 * length)) - 1);
}

// An unsigned integer element's value.
uint64_t UnsignedValue(const Reader& reader, const Element& element) {
  return BigEndian(reader.Read(element.data, static_cast<std::size_t>(std::min<uint64_t>(*element.size, 8))));
}

// The place of the track numbered `track` among those of the Segment whose
// content starts at `segment`, in the order of its Tracks, as FFmpeg's
// demuxer makes them streams: video, audio, subtitles and metadata.
std::optional<std::size_t> TrackPlace(const Reader& reader, uint64_t segment, uint64_t track) {
  constexpr uint32_t kTracksId = 0x1654AE6B, kTrackEntryId = 0xAE, kTrackNumberId = 0xD7, kTrackTypeId = 0x83;
  Element element{};
  for (uint64_t at = segment; ReadElement(reader, at, element) == Read::kElement && element.size;
       at = element.data + *element.size) {
    if (element.id == kClusterId) return std::nullopt;  // the tracks come before the blocks
    if (element.id != kTracksId) continue;
    std::size_t place = 0;
    const uint64_t end = element.data + *element.size;
    Element entry{};
    for (uint64_t e = element.data; e < end && ReadElement(reader, e, entry) == Read::kElement && entry.size;
         e = entry.data + *entry.size) {
      if (entry.id != kTrackEntryId) continue;
      uint64_t number = 0, type = 0;
      Element field{};
      for (uint64_t f = entry.data;
           f < entry.data + *entry.size && ReadElement(reader, f, field) == Read::kElement && field.size;
           f = field.data + *field.size) {
        if (field.id == kTrackNumberId) number = UnsignedValue(reader, field);
        if (field.id == kTrackTypeId) type = UnsignedValue(reader, field);
      }
      if (number == track) return place;
      if (type == 1 || type == 2 || type == 0x11 || type == 0x21) ++place;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// A block that runs past the end of the file, named by its stream.
[[noreturn]] void CutBlock(const ContainerBytes& file, const Reader& reader, uint64_t segment, const Element& block) {
  uint64_t track = 0;
  if (block.id == kSimpleBlockId) {
    track = BlockTrack(reader, block.data);
  } else if (Element inner{}; ReadElement(reader, block.data, inner) == Read::kElement && inner.id == kBlockId) {
    track = BlockTrack(reader, inner.data);  // a BlockGroup's Block
  }
  const std::optional<std::size_t> place = TrackPlace(reader, segment, track);
  const std::string stream = place && file.stream_of_track ? file.stream_of_track(*place) : "";
  if (stream.empty()) Cut(file, RunsPast(ElementName(block.id), block.start, block.data + *block.size, file.size));
  throw std::runtime_error(stream + " ends early: its block at byte " + std::to_string(block.start) + " runs to byte " +
                           std::to_string(block.data + *block.size) + ", and the file holds " +
                           std::to_string(file.size) + " bytes (is the file cut short?)");
}

// From `at` within a Segment: the element that runs past the end of the
// file, and within a Cluster that does, or one of unknown size (a live
// recording's), the block that does. Returns where none does, or where an
// element of unknown size that is no Cluster leaves its end untold.
void FindCut(const ContainerBytes& file, const Reader& reader, uint64_t segment) {
  Element element{};
  std::optional<Element> cluster;  // the Cluster that runs past the end, once met
  uint64_t at = segment;
  while (at < file.size) {
    const Read read = ReadElement(reader, at, element);
    if (read == Read::kCut) Cut(file, "an element at byte " + std::to_string(at) + " is cut inside its ID and size");
    if (read == Read::kNotElement) return;  // the demuxer says what it makes of it
    const bool past = element.size && *element.size > file.size - std::min(element.data, file.size);
    if (element.id == kClusterId && (past || !element.size)) {
      if (past) cluster = element;
      at = element.data;  // its children, then what follows it
    } else if (!element.size) {
      return;
    } else if (!past) {
      at = element.data + *element.size;
    } else if (element.id == kSimpleBlockId || element.id == kBlockGroupId) {
      CutBlock(file, reader, segment, element);
    } else {
      Cut(file, RunsPast(ElementName(element.id), at, element.data + *element.size, file.size));
    }
  }
  if (cluster) Cut(file, RunsPast("Cluster element", cluster->start, cluster->data + *cluster->size, file.size));
}

// A Matroska file is the EBML header and a Segment that holds the rest. A
// Segment of known size (any file written where it could seek) must be whole;
// where it is not, or its size is unknown, its elements say what is cut.
// FFmpeg's demuxer drops a block cut short, and the index after it, without
// a word.
void CheckElements(const ContainerBytes& file) {
  const Reader reader(file);
  Element element{};
  if (ReadElement(reader, 0, element) != Read::kElement || element.id != kEbmlId) return;
  for (uint64_t at = 0; at < file.size;) {
    if (!reader.CanSeek() && at + 12 > file.head.size()) return;  // a stream: its head alone
    const Read read = ReadElement(reader, at, element);
    if (read == Read::kCut) Cut(file, "an element at byte " + std::to_string(at) + " is cut inside its ID and size");
    if (read == Read::kNotElement) return;
    const bool past = element.size && *element.size > file.size - std::min(element.data, file.size);
    if (element.id == kSegmentId) {
      if (past || !element.size) {
        if (reader.CanSeek()) FindCut(file, reader, element.data);
        if (past) Cut(file, RunsPast("Segment element", at, element.data + *element.size, file.size));
      }
      return;
    }
    if (!element.size) return;
    if (past) Cut(file, RunsPast(ElementName(element.id), at, element.data + *element.size, file.size));
    at = element.data + *element.size;
  }
}

// --- MPEG transport streams: packets of 188 bytes (192 in M2TS, 204 with
// Reed-Solomon parity), each starting with the sync byte 0x47 ------------------

void CheckTransportPackets(const ContainerBytes& file) {
  constexpr int kPacketsSeen = 4;
  for (const uint64_t packet : {188, 192, 204}) {
    const uint64_t sync = packet == 192 ? 4 : 0;  // M2TS puts a 4-byte timestamp first
    for (uint64_t start = 0; start < packet; ++start) {
      bool synced = start + sync + (kPacketsSeen - 1) * packet < file.head.size();
      for (int k = 0; synced && k < kPacketsSeen; ++k) synced = file.head[start + sync + k * packet] == 0x47;
      if (!synced) continue;
      const uint64_t left = (file.size - start) % packet;
      if (left != 0) {
        Cut(file, "its last transport stream packet holds " + std::to_string(left) + " of its " +
                      std::to_string(packet) + " bytes");
      }
      return;
    }
  }
}

// --- FLV: the size of the file in its onMetaData --------------------------

// AMF0 values, as FLV's script data holds them.
class Amf {
 public:
  explicit Amf(std::string_view data) : data_(data) {}
  bool Take(std::size_t bytes, std::string_view& out) {
    if (data_.size() - at_ < bytes) return false;
    out = data_.substr(at_, bytes);
    at_ += bytes;
    return true;
  }
  bool Number(uint64_t bytes, uint64_t& out) {
    if (data_.size() - at_ < bytes) return false;
    out = 0;
    for (; bytes > 0; --bytes) out = out << 8 | static_cast<unsigned char>(data_[at_++]);
    return true;
  }
  bool String(std::string_view& out) {
    uint64_t length = 0;
    return Number(2, length) && Take(length, out);
  }
  // Skips one value of `type` (read already); false where it is not one.
  bool Skip(int type, int depth) {
    std::string_view ignored;
    uint64_t count = 0;
    switch (type) {
      case 0: return Take(8, ignored);  // number
      case 1: return Take(1, ignored);  // boolean
      case 2: return String(ignored);   // string
      case 5:
      case 6: return true;                                                      // null, undefined
      case 7: return Take(2, ignored);                                          // reference
      case 11: return Take(10, ignored);                                        // date
      case 12: return Number(4, count) && Take(count, ignored);                 // long string
      case 3: return Entries(depth + 1, nullptr, nullptr);                      // object
      case 8: return Number(4, count) && Entries(depth + 1, nullptr, nullptr);  // ECMA array
      case 10:                                                                  // strict array
        if (!Number(4, count)) return false;
        for (uint64_t i = 0; i < count; ++i) {
          uint64_t item = 0;
          if (!Number(1, item) || !Skip(static_cast<int>(item), depth + 1)) return false;
        }
        return true;
      default: return false;
    }
  }
  // An object's entries up to its end marker; where `key` is met with a
  // number, it goes to `value`.
  bool Entries(int depth, const char* key, double* value) {
    if (depth > 16) return false;
    for (;;) {
      std::string_view name;
      uint64_t type = 0;
      if (!String(name) || !Number(1, type)) return false;
      if (name.empty() && type == 9) return true;  // the end marker
      if (key != nullptr && name == key && type == 0) {
        uint64_t bits = 0;
        if (!Number(8, bits)) return false;
        std::memcpy(value, &bits, sizeof bits);
        continue;
      }
      if (!Skip(static_cast<int>(type), depth)) return false;
    }
  }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// The onMetaData of an FLV file written where it could seek gives the
// file's size; FFmpeg's demuxer reads it and keeps nothing of it.
void CheckFlvSize(const ContainerBytes& file) {
  constexpr std::size_t kMostScript = std::size_t{1} << 20;
  const Reader reader(file);
  const std::string header = reader.Read(0, 9);
  if (header.size() < 9 || header.compare(0, 3, "FLV") != 0) return;
  const uint64_t tag = BigEndian(std::string_view(header).substr(5, 4)) + 4;  // after the first PreviousTagSize
  const std::string tag_header = reader.Read(tag, 11);
  if (tag_header.size() < 11 || (tag_header[0] & 0x1F) != 18) return;  // no script data first
  const uint64_t bytes = BigEndian(std::string_view(tag_header).substr(1, 3));
  const std::string script = reader.Read(tag + 11, static_cast<std::size_t>(std::min<uint64_t>(bytes, kMostScript)));
  Amf amf(script);
  std::string_view name;
  uint64_t type = 0, count = 0;
  if (!amf.Number(1, type) || type != 2 || !amf.String(name) || name != "onMetaData" || !amf.Number(1, type)) return;
  if (type != 3 && (type != 8 || !amf.Number(4, count))) return;
  double filesize = 0;
  amf.Entries(0, "filesize", &filesize);  // as far as it reads
  if (filesize >= 1 && filesize < 9e18) CheckDeclaredSize(file, static_cast<uint64_t>(filesize));
}

// --- AVI: the size in its RIFF header ---------------------------------------

// A file of more than one RIFF part (OpenDML) gives its first part's.
void CheckRiffSize(const ContainerBytes& file) {
  const std::string_view head = file.head;
  if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "AVI ") != 0) return;
  const uint64_t bytes = LittleEndian(head.substr(4, 4));
  if (bytes > 0) CheckDeclaredSize(file, bytes + 8);
}

// --- ASF: the size in its File Properties Object ----------------------------

// GUIDs as they lie in the file.
constexpr char kAsfHeader[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
constexpr char kAsfFileProperties[] = "\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65";

// The header object's objects, each a GUID and a size, hold the File
// Properties: the file's size, unless its broadcast flag says none is known.
void CheckAsfSize(const ContainerBytes& file) {
  constexpr std::size_t kGuid = 16, kObjectHeader = 24, kMostHeader = std::size_t{1} << 20;
  const Reader reader(file);
  const std::string header = reader.Read(0, 30);
  if (header.size() < 30 || header.compare(0, kGuid, kAsfHeader, kGuid) != 0) return;
  const uint64_t end = std::min<uint64_t>(LittleEndian(std::string_view(header).substr(kGuid, 8)), kMostHeader);
  for (uint64_t at = 30; at + kObjectHeader <= end;) {
    const std::string object = reader.Read(at, 96);
    const uint64_t bytes = object.size() >= kObjectHeader ? LittleEndian(std::string_view(object).substr(kGuid, 8)) : 0;
    if (bytes < kObjectHeader) return;
    if (object.compare(0, kGuid, kAsfFileProperties, kGuid) == 0) {
      if (object.size() < 92) return;
      const bool broadcast = (LittleEndian(std::string_view(object).substr(88, 4)) & 1) != 0;
      if (!broadcast) CheckDeclaredSize(file, LittleEndian(std::string_view(object).substr(40, 8)));
      return;
    }
    at += bytes;
  }
}

// --- NUT: its index, which ends the file ------------------------------------

// FFmpeg's NUT muxer ends every file with an index, whose last 12 bytes give
// how far back it starts (and a checksum).
void CheckNutIndex(const ContainerBytes& file) {
  constexpr uint64_t kIndexStartcode = 0x4E58DD672F23E64EULL;
  const Reader reader(file);
  if (file.size < 20 || !reader.CanSeek()) return;
  const uint64_t back = BigEndian(reader.Read(file.size - 12, 8));
  if (back >= 8 && back <= file.size && BigEndian(reader.Read(file.size - back, 8)) == kIndexStartcode) return;
  Cut(file, "its index, which ends a NUT file, is not at its end");
}

struct Structure {
  const char* demuxer;  // FFmpeg's name for it
  void (*check)(const ContainerBytes&);
};

constexpr Structure kStructures[] = {
    {"mov,mp4,m4a,3gp,3g2,mj2", &CheckBoxes},
    {"matroska,webm", &CheckElements},
    {"mpegts", &CheckTransportPackets},
    {"flv", &CheckFlvSize},
    {"avi", &CheckRiffSize},
    {"asf", &CheckAsfSize},
    {"nut", &CheckNutIndex},
};

const Structure* StructureOf(const char* demuxer) {
  for (const Structure& structure : kStructures) {
    if (std::strcmp(structure.demuxer, demuxer) == 0) return &structure;
  }
  return nullptr;
}

}  // namespace

bool KnowsStructure(const char* demuxer) { return StructureOf(demuxer) != nullptr; }

void CheckStructure(const char* demuxer, const ContainerBytes& file) {
  if (const Structure* structure = StructureOf(demuxer)) structure->check(file);
}

}  // namespace tovrangel::tool
