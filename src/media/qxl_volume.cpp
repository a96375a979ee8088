// QXL.WIN containers (QLWA): one partition of 512-byte sectors in groups; the map after the
// header gives each group the next group of its file, 0 for the last. A file starts at the group
// its directory entry names (the root's in the header), and its chain is followed for as many
// groups as its length needs, never further and never twice through one group.
#include <algorithm>

#include "medium_volume.h"

namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kMapStart = 0x40;

class QxlVolume : public MediumVolume {
 public:
  explicit QxlVolume(ImageBytes image) : image_(std::move(image)) {}

  // The header and the map are kept in memory; the groups are read as files need them.
  std::string load() override {
    if (!image_.append(head_, 0, kMapStart)) return "the image is shorter than its header";
    const unsigned char* header = head_.data();
    groupBytes_ = std::size_t{bigEndian16(header + 0x22)} * kSector;
    groups_ = bigEndian16(header + 0x2A);
    if (groupBytes_ == 0) return "its groups have no sectors";
    if (groups_ == 0) return "it has no groups";
    if (!image_.append(head_, kMapStart, 2 * std::size_t{groups_})) return "its map is not all on the image";
    header = head_.data();
    const std::size_t nameLength = std::min<std::size_t>(bigEndian16(header + 4), 20);
    label_.assign(reinterpret_cast<const char*>(header + 6), nameLength);
    return {};
  }

  std::string label() const override { return label_; }

  std::optional<FilePlace> root(std::string& why) const override {
    const std::uint32_t first = bigEndian16(head_.data() + 0x34);
    if (first == 0 || first >= groups_) {
      why = "its root directory starts at group " + std::to_string(first) + ", which is not one of its files' groups";
      return std::nullopt;
    }
    return FilePlace{first, bigEndian32(head_.data() + 0x36)};
  }

  std::optional<std::uint32_t> locate(const unsigned char* slot, std::size_t, bool) const override {
    // Group 0 holds the header and the map, no file.
    const std::uint32_t first = bigEndian16(slot + 0x3A);
    if (first == 0 || first >= groups_) return std::nullopt;
    return first;
  }

  FileRead read(std::uint32_t location, std::uint64_t length) const override {
    FileRead result;
    if (length > capacity()) return stopped(result, MediumFailure::BeyondMedium, "its length is more than the medium holds");
    const std::uint64_t needed = (length + groupBytes_ - 1) / groupBytes_;
    result.Bytes.reserve(static_cast<std::size_t>(length));
    // The groups passed, to tell a chain that comes back to one of them: kept in a list as long
    // as the file's, not in a set of every group of the medium, so that reading a small file
    // costs what the file does.
    std::vector<std::uint32_t> passed;
    passed.reserve(static_cast<std::size_t>(needed));
    // Groups that follow one another on the medium are read together, as a file written in one
    // go mostly lies; `run` groups from `runStart` wait to be read.
    std::uint32_t group = location, runStart = location, run = 0;
    std::uint64_t runLength = 0;
    const auto readRun = [&]() -> bool {
      if (image_.append(result.Bytes, std::uint64_t{runStart} * groupBytes_, static_cast<std::size_t>(runLength))) return true;
      // Which group it was that lies beyond the image, read one at a time.
      for (std::uint32_t g = runStart; g < runStart + run; ++g) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(groupBytes_, length - result.Bytes.size()));
        if (!image_.append(result.Bytes, std::uint64_t{g} * groupBytes_, part)) {
          group = g;
          return false;
        }
      }
      return true;
    };
    const auto beyond = [&] {
      return stopped(result, MediumFailure::BrokenChain, "group " + std::to_string(group) + " lies beyond the end of the image");
    };
    for (std::uint64_t block = 0; block < needed; ++block) {
      if (block > 0) {
        const std::uint32_t next = bigEndian16(head_.data() + kMapStart + 2 * std::size_t{group});
        if (next == 0 || next >= groups_) {
          if (!readRun()) return beyond();
          const std::string where = " after " + std::to_string(block) + " of its " + std::to_string(needed) + " groups";
          return stopped(result, MediumFailure::BrokenChain,
                         next == 0 ? "the chain of its groups ends" + where : "the chain of its groups leaves the medium" + where);
        }
        group = next;
      }
      passed.push_back(group);
      if (run > 0 && group != runStart + run) {
        if (!readRun()) return beyond();
        runStart = group, run = 0, runLength = 0;
      }
      ++run;
      runLength += std::min<std::uint64_t>(groupBytes_, length - block * groupBytes_);
    }
    if (!readRun()) return beyond();
    std::sort(passed.begin(), passed.end());
    if (std::adjacent_find(passed.begin(), passed.end()) != passed.end()) {
      result.Bytes.clear();
      return stopped(result, MediumFailure::BrokenChain, "the chain of its groups comes back to a group it has passed");
    }
    return result;
  }

  std::uint64_t capacity() const override { return std::min<std::uint64_t>(std::uint64_t{groups_} * groupBytes_, image_.size()); }

 private:
  ImageBytes image_;
  std::vector<unsigned char> head_;  // the header and the map
  std::size_t groupBytes_ = 0;
  std::uint32_t groups_ = 0;
  std::string label_;
};

}  // namespace

std::unique_ptr<MediumVolume> makeQxlVolume(ImageBytes image) { return std::make_unique<QxlVolume>(std::move(image)); }
