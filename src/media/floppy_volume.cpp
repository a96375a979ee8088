// QL floppy disks (QL5A, QL5B): sector 0 starts the map, which gives each group the file it
// belongs to and its block within that file; the root directory is file 0, a root file's number
// is its slot, a sub-directory's file carries its number in its entry. The map is itself a file
// of logical sectors, so every sector past the first is found through the image's own
// logical-to-physical table and skew.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "medium_volume.h"

namespace {

constexpr std::size_t kMapStart = 0x60;
constexpr std::size_t kTableStart = 0x28;
constexpr std::size_t kLongestTable = kMapStart - kTableStart;
constexpr std::uint32_t kMapFile = 0xF80;
constexpr std::uint32_t kFirstNonFile = 0xFD0;
constexpr unsigned char kFreeGroup = 0xFD;
// Locations of deleted files the volume recovered: their groups are in its own list.
constexpr std::uint32_t kRecovered = 0x10000;

// A key that sorts the groups by file (or freed slot), then block, then group.
std::uint64_t groupKey(std::uint32_t file, std::uint32_t block, std::uint32_t group) {
  return std::uint64_t{file} << 28 | std::uint64_t{block} << 16 | group;
}

class FloppyVolume : public MediumVolume {
 public:
  FloppyVolume(std::vector<unsigned char>& image, std::size_t sectorSize) : image_(std::move(image)), sectorSize_(sectorSize) {}

  // The geometry and the map, or why they cannot be used.
  std::string load() override {
    if (image_.size() < std::max(kMapStart, sectorSize_)) return "the image is shorter than its first sector";
    const unsigned char* header = image_.data();
    spt_ = bigEndian16(header + 0x1A);
    spc_ = bigEndian16(header + 0x1C);
    spb_ = bigEndian16(header + 0x20);
    skew_ = bigEndian16(header + 0x26);
    const std::uint32_t total = bigEndian16(header + 0x18);
    if (spt_ == 0 || spt_ > 0x7F || spc_ % spt_ != 0 || spc_ / spt_ < 1 || spc_ / spt_ > 2 || spc_ > kLongestTable)
      return "its geometry (" + std::to_string(spt_) + " sectors a track, " + std::to_string(spc_) +
             " a cylinder) is no floppy's";
    if (spb_ == 0 || total < spb_ || spb_ * sectorSize_ > image_.size())
      return "its groups (" + std::to_string(spb_) + " sectors each) are no floppy's";
    sides_ = spc_ / spt_;
    std::memcpy(table_.data(), header + kTableStart, spc_);
    groups_ = total / spb_;
    groupBytes_ = spb_ * sectorSize_;

    const std::size_t mapLength = kMapStart + 3 * std::size_t{groups_};
    std::vector<unsigned char> map;
    map.reserve(mapLength);
    for (std::uint32_t g = 0; map.size() < mapLength; ++g)
      if (!appendGroup(map, g, std::min(groupBytes_, mapLength - map.size()))) return "its map is not all on the image";
    for (std::uint32_t g = 0; g < groups_; ++g) {
      const unsigned char* entry = map.data() + kMapStart + 3 * std::size_t{g};
      const std::uint32_t file = std::uint32_t{entry[0]} << 4 | entry[1] >> 4;
      const std::uint32_t block = (std::uint32_t{entry[1]} & 0xF) << 8 | entry[2];
      if (file < kFirstNonFile && file != kMapFile) files_.push_back(groupKey(file, block, g));
      // A freed group keeps its block and the low four bits of its file.
      if (entry[0] == kFreeGroup) freed_.push_back(groupKey(entry[1] >> 4, block, g));
    }
    std::sort(files_.begin(), files_.end());
    std::sort(freed_.begin(), freed_.end());
    freedNext_.assign(16 << 12, kNoGroup);
    label_.assign(reinterpret_cast<const char*>(header + 4), 10);
    rootLength_ = std::uint64_t{bigEndian16(header + 0x22)} * sectorSize_ + bigEndian16(header + 0x24);
    return {};
  }

  std::string label() const override { return label_; }

  std::optional<FilePlace> root(std::string&) const override { return FilePlace{0, rootLength_}; }

  std::optional<std::uint32_t> locate(const unsigned char* slot, std::size_t slotIndex, bool inRoot) const override {
    const std::uint32_t file = inRoot ? static_cast<std::uint32_t>(std::min<std::size_t>(slotIndex, kFirstNonFile))
                                      : bigEndian16(slot + 0x3A) - 1;
    if (file >= kFirstNonFile || file == kMapFile) return std::nullopt;
    return file;
  }

  FileRead read(std::uint32_t location, std::uint64_t length) const override {
    FileRead result;
    if (length > capacity()) return stopped(result, MediumFailure::BeyondMedium, "its length is more than the medium holds");
    const std::size_t blocks = static_cast<std::size_t>((length + groupBytes_ - 1) / groupBytes_);
    std::vector<std::uint32_t> groups = location >= kRecovered ? recovered_[location - kRecovered] : groupsOf(location, blocks);
    result.Bytes.reserve(static_cast<std::size_t>(length));
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(groupBytes_, length - result.Bytes.size()));
      const std::string block = "block " + std::to_string(b) + " of " + std::to_string(blocks);
      if (b >= groups.size() || groups[b] == kNoGroup) return stopped(result, MediumFailure::Hole, block + " is missing from the map");
      if (!appendGroup(result.Bytes, groups[b], part))
        return stopped(result, MediumFailure::Hole, block + " lies beyond the end of the image");
    }
    return result;
  }

  std::optional<FilePlace> recover(const unsigned char* slot, std::size_t slotIndex, bool inRoot) override {
    const std::uint32_t file = inRoot ? static_cast<std::uint32_t>(slotIndex) : bigEndian16(slot + 0x3A) - 1;
    const std::uint32_t nibble = file & 0xF;
    if (!starts_) findStarts();
    // Block 0 is a freed group whose header copy still holds the slot's name; each later block
    // the next freed group left with the same four bits of the file and that block. Each group
    // is given out once, in order, so that the free slots together take time linear in the map.
    const auto start = starts_->find(startKey(nibble, slot + 16));
    if (start == starts_->end() || start->second.Next == start->second.Groups.size()) return std::nullopt;
    std::vector<std::uint32_t> groups{start->second.Groups[start->second.Next++]};
    for (std::uint32_t block = 1; block < 0x1000; ++block) {
      const std::uint64_t key = groupKey(nibble, block, 0);
      std::uint32_t& next = freedNext_[nibble << 12 | block];
      if (next == kNoGroup)
        next = static_cast<std::uint32_t>(std::lower_bound(freed_.begin(), freed_.end(), key) - freed_.begin());
      if (next >= freed_.size() || freed_[next] >> 16 != key >> 16) break;
      groups.push_back(static_cast<std::uint32_t>(freed_[next++] & 0xFFFF));
    }
    const std::uint64_t length = groups.size() * std::uint64_t{groupBytes_};
    recovered_.push_back(std::move(groups));
    return FilePlace{kRecovered + static_cast<std::uint32_t>(recovered_.size() - 1), length};
  }

  std::uint64_t capacity() const override { return std::min<std::uint64_t>(std::uint64_t{groups_} * groupBytes_, image_.size()); }

 private:
  static constexpr std::uint32_t kNoGroup = 0xFFFFFFFF;

  // Four bits of a file and a name up to its first zero byte.
  static std::string startKey(std::uint32_t nibble, const unsigned char* name) {
    const std::size_t length = static_cast<std::size_t>(std::find(name, name + 36, 0) - name);
    return static_cast<char>(nibble) + std::string(reinterpret_cast<const char*>(name), length);
  }

  // Every freed block 0 by the name in its header copy, read once for all the free slots.
  void findStarts() {
    starts_.emplace();
    for (auto it = freed_.begin(); it != freed_.end(); ++it) {
      if ((*it >> 16 & 0xFFF) != 0) continue;
      const std::uint32_t group = static_cast<std::uint32_t>(*it & 0xFFFF);
      std::vector<unsigned char> copy;
      if (appendGroup(copy, group, kQdosHeaderSize)) (*starts_)[startKey(static_cast<std::uint32_t>(*it >> 28), copy.data() + 16)].Groups.push_back(group);
    }
  }

  // The groups of `file`'s first `blocks` blocks, kNoGroup where the map has none. When the map
  // gives a block twice, the lower group is taken.
  std::vector<std::uint32_t> groupsOf(std::uint32_t file, std::size_t blocks) const {
    std::vector<std::uint32_t> groups(blocks, kNoGroup);
    const auto end = std::lower_bound(files_.begin(), files_.end(), groupKey(file, static_cast<std::uint32_t>(std::min<std::size_t>(blocks, 0x1000)), 0));
    for (auto it = std::lower_bound(files_.begin(), files_.end(), groupKey(file, 0, 0)); it != end; ++it) {
      const std::size_t block = static_cast<std::size_t>(*it >> 16 & 0xFFF);
      if (block < blocks && groups[block] == kNoGroup) groups[block] = static_cast<std::uint32_t>(*it & 0xFFFF);
    }
    return groups;
  }

  // The image offset of logical sector `sector`, or nothing when it lies beyond the image.
  std::optional<std::size_t> sectorOffset(std::uint64_t sector) const {
    const std::uint64_t cylinder = sector / spc_;
    const unsigned char place = table_[sector % spc_];
    const std::uint64_t side = place >> 7;
    if (side >= sides_) return std::nullopt;
    const std::uint64_t physical = ((place & 0x7F) + cylinder * skew_) % spt_;
    const std::uint64_t offset = ((cylinder * sides_ + side) * spt_ + physical) * sectorSize_;
    if (offset + sectorSize_ > image_.size()) return std::nullopt;
    return static_cast<std::size_t>(offset);
  }

  // Appends the first `count` bytes of group `group` (at most a group); false when part of it
  // lies beyond the image.
  bool appendGroup(std::vector<unsigned char>& out, std::uint32_t group, std::size_t count) const {
    for (std::size_t k = 0; k < spb_ && count > 0; ++k) {
      const std::optional<std::size_t> offset = sectorOffset(std::uint64_t{group} * spb_ + k);
      if (!offset) return false;
      const std::size_t part = std::min(count, sectorSize_);
      out.insert(out.end(), image_.begin() + static_cast<std::ptrdiff_t>(*offset),
                 image_.begin() + static_cast<std::ptrdiff_t>(*offset + part));
      count -= part;
    }
    return true;
  }

  std::vector<unsigned char> image_;
  std::size_t sectorSize_;
  std::size_t spt_ = 0, spc_ = 0, sides_ = 0, spb_ = 0, skew_ = 0, groupBytes_ = 0;
  std::uint32_t groups_ = 0;
  std::array<unsigned char, kLongestTable> table_{};
  std::vector<std::uint64_t> files_, freed_;
  // For each four bits and block, the next of its freed groups not yet given to a deleted file.
  std::vector<std::uint32_t> freedNext_;
  std::vector<std::vector<std::uint32_t>> recovered_;
  struct Starts {
    std::vector<std::uint32_t> Groups;
    std::size_t Next = 0;
  };
  std::optional<std::map<std::string, Starts>> starts_;
  std::string label_;
  std::uint64_t rootLength_ = 0;
};

}  // namespace

std::unique_ptr<MediumVolume> makeFloppyVolume(std::vector<unsigned char>& image, MediumKind kind) {
  return std::make_unique<FloppyVolume>(image, kind == MediumKind::FloppyED ? 2048 : 512);
}
