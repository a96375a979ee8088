#pragma once
// Images of QL media made from a list of files, for the media reader's tests, fuzz seeds and
// benchmarks: QL floppy disks (DD, HD, ED), QXL.WIN containers and QLAY microdrive cartridges,
// laid out as the QL's own file systems lay them out. Each image is a model first (its map, its
// groups or sectors) that a test may damage in the medium's own terms (a hole in the map, a
// chain that loops, a sector that fails its checksum) before it asks for the bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ql_media_builder {

// A file to put on a medium; a directory (type 0xFF) holds `Files`. Names are stored in full,
// their directory's prefix included.
struct FileSpec {
  std::string Name;
  std::string Data;
  unsigned char Type = 0;
  std::uint32_t DataSpace = 0;
  std::uint32_t QlDate = 0;
  std::vector<FileSpec> Files;
};

FileSpec file(std::string name, std::string data, std::uint32_t qlDate = 0);
FileSpec directory(std::string name, std::vector<FileSpec> files);

// Where a file went: the place its directory entry names (floppy: the map's file number; QXL.WIN:
// its first group; microdrive: its file number) and its groups (sectors on a microdrive) in block order.
struct Placed {
  std::string Name;
  std::uint32_t Location = 0;
  std::vector<std::uint32_t> Groups;
};

class Image {
 public:
  virtual ~Image() = default;
  virtual std::vector<unsigned char> bytes() const = 0;
  const Placed& placed(std::string_view name) const;
  // The 64-byte directory entry of `name`, to change before bytes().
  unsigned char* entry(std::string_view name);

 protected:
  struct Slot {
    std::uint32_t Group = 0;
    std::size_t Offset = 0;
  };
  std::vector<Placed> placed_;
  std::vector<Slot> slots_;  // beside placed_
  virtual unsigned char* groupData(std::uint32_t group) = 0;
};

enum class Density { DD, HD, ED };

class FloppyImage : public Image {
 public:
  FloppyImage(Density density, const std::vector<FileSpec>& root, std::string label = "BUILT");
  std::vector<unsigned char> bytes() const override;

  // The map entry of `group`, as file and block.
  void setMap(std::uint32_t group, std::uint32_t file, std::uint32_t block);
  // Deletes `name` as qltools does: its entry's length, name length and type cleared, the first 16
  // bytes of its header copy too, its groups freed with their block and four bits of the file left.
  void remove(std::string_view name);
  std::uint32_t groups() const { return static_cast<std::uint32_t>(map_.size()); }
  std::size_t groupBytes() const { return groupBytes_; }
  std::uint32_t RootLength = 0;  // the header's end of the directory, in bytes

 protected:
  unsigned char* groupData(std::uint32_t group) override { return data_.data() + group * groupBytes_; }

 private:
  Density density_;
  std::string label_;
  std::size_t groupBytes_ = 0, sectorSize_ = 0;
  std::vector<std::array<unsigned char, 3>> map_;
  std::vector<unsigned char> data_;  // every group's bytes in logical order
};

class QxlImage : public Image {
 public:
  QxlImage(unsigned sectorsPerGroup, std::uint32_t groups, const std::vector<FileSpec>& root, std::string label = "BUILT");
  std::vector<unsigned char> bytes() const override;

  std::vector<std::uint16_t> Next;  // the map: the next group of each group's file, 0 for the last
  std::uint32_t RootGroup = 0, RootLength = 0;
  std::size_t groupBytes() const { return groupBytes_; }

 protected:
  unsigned char* groupData(std::uint32_t group) override { return data_.data() + group * groupBytes_; }

 private:
  std::string label_;
  std::size_t groupBytes_ = 0;
  std::uint32_t firstFree_ = 0, freeGroups_ = 0, mapSectors_ = 0;
  std::vector<unsigned char> data_;
};

class MicrodriveImage : public Image {
 public:
  explicit MicrodriveImage(const std::vector<FileSpec>& root, std::string label = "BUILT");
  std::vector<unsigned char> bytes() const override;

  static constexpr std::size_t kSectors = 255;
  struct Sector {
    std::array<unsigned char, 2> Map{0xFD, 0};  // what sector 0's map says of it
    std::array<unsigned char, 2> Own{0xFD, 0};  // what its own block header says
    std::array<unsigned char, 512> Data{};
    bool Present = true;    // on the tape at all
    bool BadData = false;   // its data checksum wrong
  };
  std::array<Sector, kSectors> Sectors;
  std::uint32_t FirstOnTape = 68;  // tape order runs down from here

 protected:
  unsigned char* groupData(std::uint32_t group) override { return Sectors[group].Data.data(); }

 private:
  std::string label_;
};

}  // namespace ql_media_builder
