// Microdrive cartridges as QLAY images: 255 slots of 686 bytes in tape order, each a sector's
// header, its file and block bytes and 512 bytes of data, every part with its own checksum.
// Sector 0's data is the map, the (file, block) of every sector; the directory is file 0 and a
// file's number is its directory slot. A sector is taken for a block only when its header and
// data are sound and its own file and block bytes agree with the map, so that filler left in a
// freed sector is never read as a directory.
#include <algorithm>
#include <array>

#include "medium_volume.h"

namespace {

constexpr std::size_t kSlot = 686;
constexpr std::size_t kSectors = 255;
constexpr std::size_t kData = 512;
constexpr std::size_t kHeaderAt = 12, kHeaderLength = 14, kHeaderSum = 26;
constexpr std::size_t kBlockAt = 40, kBlockSum = 42, kDataAt = 52, kDataSum = 564;
constexpr std::uint32_t kLastFile = 0xEF;

// $0F0F and the sum of the bytes, stored low byte first.
bool checksumHolds(const unsigned char* bytes, std::size_t count, const unsigned char* sum) {
  unsigned total = 0x0F0F;
  for (std::size_t i = 0; i < count; ++i) total += bytes[i];
  return (total & 0xFFFF) == (unsigned{sum[0]} | unsigned{sum[1]} << 8);
}

class MicrodriveVolume : public MediumVolume {
 public:
  explicit MicrodriveVolume(std::vector<unsigned char>& image) : image_(std::move(image)) {}

  std::string load() override {
    slots_.fill(kNone);
    for (std::size_t i = 0; i < image_.size() / kSlot && i < kSectors; ++i) {
      const unsigned char* slot = image_.data() + i * kSlot;
      if (slot[kHeaderAt] != 0xFF || !checksumHolds(slot + kHeaderAt, kHeaderLength, slot + kHeaderSum)) continue;
      const unsigned sector = slot[kHeaderAt + 1];
      if (sector >= kSectors || slots_[sector] != kNone) continue;
      slots_[sector] = static_cast<std::uint16_t>(i);
      if (label_.empty()) label_.assign(reinterpret_cast<const char*>(slot + kHeaderAt + 2), 10);
    }
    if (!sound(0)) return "its map (sector 0) is not on the image or fails its checksum";
    const unsigned char* map = image_.data() + slots_[0] * kSlot + kDataAt;
    for (std::size_t s = 0; s < kSectors; ++s) {
      map_[s][0] = map[2 * s];
      map_[s][1] = map[2 * s + 1];
    }
    return {};
  }

  std::string label() const override { return label_; }

  std::optional<FilePlace> root(std::string& why) const override {
    FileRead start = read(0, 4);
    if (start.Failure != MediumFailure::None) {
      why = "its directory cannot be read: " + start.Reason;
      return std::nullopt;
    }
    const std::uint32_t length = bigEndian32(start.Bytes.data());
    if (length < kQdosHeaderSize || length > kSectors * kData || length % kQdosHeaderSize != 0) {
      why = "its directory's length (" + std::to_string(length) + " bytes) cannot be a cartridge's";
      return std::nullopt;
    }
    return FilePlace{0, length};
  }

  std::optional<std::uint32_t> locate(const unsigned char*, std::size_t slotIndex, bool) const override {
    if (slotIndex == 0 || slotIndex > kLastFile) return std::nullopt;
    return static_cast<std::uint32_t>(slotIndex);
  }

  FileRead read(std::uint32_t location, std::uint64_t length) const override {
    FileRead result;
    if (length > capacity()) return stopped(result, MediumFailure::BeyondMedium, "its length is more than the medium holds");
    const std::size_t blocks = static_cast<std::size_t>((length + kData - 1) / kData);
    std::array<int, kSectors> sectorOf;
    sectorOf.fill(-1);
    for (std::size_t s = 0; s < kSectors; ++s)
      if (map_[s][0] == location && map_[s][1] < blocks && sectorOf[map_[s][1]] < 0) sectorOf[map_[s][1]] = static_cast<int>(s);
    result.Bytes.reserve(static_cast<std::size_t>(length));
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::string block = "block " + std::to_string(b) + " of " + std::to_string(blocks);
      const int sector = sectorOf[b];
      if (sector < 0) return stopped(result, MediumFailure::Hole, block + " is missing from the map");
      if (!sound(static_cast<std::size_t>(sector)))
        return stopped(result, MediumFailure::Hole, block + " is in sector " + std::to_string(sector) + ", which is not on the image or fails its checksum");
      const unsigned char* slot = image_.data() + slots_[sector] * kSlot;
      if (slot[kBlockAt] != location || slot[kBlockAt + 1] != b)
        return stopped(result, MediumFailure::Hole, block + " is in sector " + std::to_string(sector) + ", which says it holds another block");
      const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(kData, length - result.Bytes.size()));
      result.Bytes.insert(result.Bytes.end(), slot + kDataAt, slot + kDataAt + part);
    }
    return result;
  }

  std::uint64_t capacity() const override { return kSectors * kData; }

 private:
  static constexpr std::uint16_t kNone = 0xFFFF;

  // Whether the image holds sector `sector` with sound block bytes and data.
  bool sound(std::size_t sector) const {
    if (slots_[sector] == kNone) return false;
    const unsigned char* slot = image_.data() + slots_[sector] * kSlot;
    return checksumHolds(slot + kBlockAt, 2, slot + kBlockSum) && checksumHolds(slot + kDataAt, kData, slot + kDataSum);
  }

  std::vector<unsigned char> image_;
  std::array<std::uint16_t, kSectors> slots_{};
  std::array<std::array<unsigned char, 2>, kSectors> map_{};
  std::string label_;
};

}  // namespace

std::unique_ptr<MediumVolume> makeMicrodriveVolume(std::vector<unsigned char>& image) {
  return std::make_unique<MicrodriveVolume>(image);
}
