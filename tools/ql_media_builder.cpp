/*
 * Builds each image in two stages. A constructor sets aside the groups of the map, gives the root
 * directory its groups and lets layOut walk the tree of FileSpecs, with an Allocation supplying
 * what differs between the media. bytes() then puts header, map and checksums around a copy of the
 * model, so changes made to the model between the two stages reach the result. placed_ and slots_
 * are filled in step, one element per file, and lookups by name depend on that.
 */
#include "ql_media_builder.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace ql_media_builder {

namespace {

// Size in bytes of a directory entry, and also of the header that stands before a file's data.
constexpr std::size_t kSlot = 64;

// High byte first, whatever the host's byte order; bits above the low 16 are dropped.
void put16(unsigned char* at, std::uint32_t value) {
  at[0] = static_cast<unsigned char>(value >> 8);
  at[1] = static_cast<unsigned char>(value);
}
void put32(unsigned char* at, std::uint32_t value) {
  put16(at, value >> 16);
  put16(at + 2, value);
}

// The length counts the file's own header: 100 bytes of data give 164, a directory of three files
// 64 + 3 * 64 = 256. Data given to a directory is ignored.
std::size_t storedLength(const FileSpec& spec) {
  return kSlot + (spec.Type == 0xFF ? kSlot * spec.Files.size() : spec.Data.size());
}

// Fields not set here stay zero. A name is cut at 36 bytes because it starts at 16 and the date
// follows at 0x34, which is 52.
std::array<unsigned char, kSlot> entryOf(const FileSpec& spec, std::uint32_t id) {
  std::array<unsigned char, kSlot> entry{};
  put32(entry.data(), static_cast<std::uint32_t>(storedLength(spec)));
  entry[5] = spec.Type;
  put32(entry.data() + 6, spec.DataSpace);
  const std::size_t nameLength = std::min<std::size_t>(spec.Name.size(), 36);
  put16(entry.data() + 14, static_cast<std::uint32_t>(nameLength));
  std::memcpy(entry.data() + 16, spec.Name.data(), nameLength);
  put32(entry.data() + 0x34, spec.QlDate);
  put16(entry.data() + 0x3A, id);
  return entry;
}

// How one medium gives out groups and numbers its files; the directories are laid out alike.
struct Allocation {
  std::size_t GroupBytes = 0;
  // Gives out at least one group, even for zero bytes, so that front() and back() of the result
  // are valid; throws std::length_error when the medium is full.
  std::function<std::vector<std::uint32_t>(std::size_t bytes)> allocate;
  // The number recorded in Placed and passed on to `claim` and `id`; a medium uses either the slot
  // or the first group, or both.
  std::function<std::uint32_t(bool inRoot, std::size_t slot, std::uint32_t firstGroup)> location;
  // Records in the medium's map that `groups`, in block order, belong to the file.
  std::function<void(const std::vector<std::uint32_t>& groups, std::uint32_t location)> claim;
  // The number stored at 0x3A of the directory entry, derived from the location.
  std::function<std::uint32_t(std::uint32_t location)> id;
  bool HeaderCopies = true;  // QXL.WIN's tool writes zeros where the header copy goes
};

}  // namespace

FileSpec file(std::string name, std::string data, std::uint32_t qlDate) {
  FileSpec spec;
  spec.Name = std::move(name);
  spec.Data = std::move(data);
  spec.QlDate = qlDate;
  return spec;
}

// Type 0xFF is what makes storedLength and layOut look at Files instead of Data. The directory's
// name is not put in front of the names in `files`.
FileSpec directory(std::string name, std::vector<FileSpec> files) {
  FileSpec spec;
  spec.Name = std::move(name);
  spec.Type = 0xFF;
  spec.Files = std::move(files);
  return spec;
}

// Finds files in subdirectories too, since layOut records them all in one list; of two equal names
// the first one laid out wins.
const Placed& Image::placed(std::string_view name) const {
  for (const Placed& p : placed_)
    if (p.Name == name) return p;
  throw std::out_of_range("no file " + std::string(name) + " on the built medium");
}

// The pointer leads into the model's own bytes, so writes through it appear in the next bytes().
// The copy of the entry in the file's header is not changed with it.
unsigned char* Image::entry(std::string_view name) {
  for (std::size_t i = 0; i < placed_.size(); ++i)
    if (placed_[i].Name == name) return groupData(slots_[i].Group) + slots_[i].Offset;
  throw std::out_of_range("no file " + std::string(name) + " on the built medium");
}

namespace {

// Writes `bytes` at `offset` of the file made of `groups`.
void writeFile(const std::function<unsigned char*(std::uint32_t)>& groupData, std::size_t groupBytes,
               const std::vector<std::uint32_t>& groups, std::size_t offset, const unsigned char* bytes, std::size_t count) {
  // Copies piece by piece, as consecutive blocks may lie in groups that aren't neighbours. With
  // 512-byte groups, 100 bytes at offset 448 become 64 bytes at the end of the first group and 36
  // at the start of the second.
  while (count > 0) {
    const std::size_t inGroup = offset % groupBytes;
    const std::size_t part = std::min(count, groupBytes - inGroup);
    std::memcpy(groupData(groups.at(offset / groupBytes)) + inGroup, bytes, part);
    offset += part;
    bytes += part;
    count -= part;
  }
}

}  // namespace

// The files of one directory into the slots after its header, each file's groups given out before
// those of the files it holds.
static void layOut(const std::vector<FileSpec>& files, const std::vector<std::uint32_t>& directoryGroups, bool inRoot,
                   Allocation& allocation, std::vector<Placed>& placed, std::vector<std::pair<std::uint32_t, std::size_t>>& slots,
                   const std::function<unsigned char*(std::uint32_t)>& groupData) {
  const std::size_t groupBytes = allocation.GroupBytes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileSpec& spec = files[i];
    // Slot 0 is the directory's own header, so the first file gets slot 1.
    const std::size_t slot = i + 1;
    const std::vector<std::uint32_t> groups = allocation.allocate(storedLength(spec));
    const std::uint32_t location = allocation.location(inRoot, slot, groups.front());
    allocation.claim(groups, location);
    const std::array<unsigned char, kSlot> entry = entryOf(spec, allocation.id(location));
    writeFile(groupData, groupBytes, directoryGroups, slot * kSlot, entry.data(), kSlot);
    // Group sizes are multiples of 64, so an entry never crosses a group's end. With 512-byte
    // groups slot 9 is at byte 576: offset 64 of the directory's second group.
    slots.emplace_back(directoryGroups.at(slot * kSlot / groupBytes), slot * kSlot % groupBytes);
    placed.push_back(Placed{spec.Name, location, groups});
    if (allocation.HeaderCopies) writeFile(groupData, groupBytes, groups, 0, entry.data(), kSlot);
    // Data starts behind the 64 header bytes whether or not a header copy was written. For a
    // directory nothing is written here: the call below fills its slots.
    writeFile(groupData, groupBytes, groups, kSlot, reinterpret_cast<const unsigned char*>(spec.Data.data()), spec.Type == 0xFF ? 0 : spec.Data.size());
    // Passing false for inRoot is what gives files in subdirectories a different kind of location
    // on a floppy.
    if (spec.Type == 0xFF) layOut(spec.Files, groups, false, allocation, placed, slots, groupData);
  }
}

namespace {

// Table has one element for each logical sector of a cylinder: bit 7 is the side, the low seven
// bits the sector on that side's track. Skew is the number of sectors by which each cylinder is
// shifted against the one before.
struct Geometry {
  const char* Id;
  std::size_t SectorSize, SectorsPerTrack, SectorsPerCylinder, Cylinders, SectorsPerGroup, Skew;
  std::vector<unsigned char> Table;
};

Geometry geometryOf(Density density) {
  switch (density) {
    case Density::DD:
      return {"QL5A", 512, 9, 18, 80, 3, 5, {0x00, 0x03, 0x06, 0x80, 0x83, 0x86, 0x01, 0x04, 0x07, 0x81, 0x84, 0x87, 0x02, 0x05, 0x08, 0x82, 0x85, 0x88}};
    case Density::HD: {
      std::vector<unsigned char> table;
      // Even sectors of side 0, even ones of side 1, then the odd ones likewise: 4 * 9 = 36
      // elements. The count must equal SectorsPerCylinder, because bytes() indexes the table by
      // the sector's position in its cylinder.
      for (const unsigned char base : {0x00, 0x80, 0x01, 0x81})
        for (unsigned char s = 0; s < 9; ++s) table.push_back(static_cast<unsigned char>(base + 2 * s));
      return {"QL5B", 512, 18, 36, 80, 3, 2, table};
    }
    case Density::ED: {
      std::vector<unsigned char> table;
      // The same interleave with five sectors a run: 4 * 5 = 20 elements.
      for (const unsigned char base : {0x00, 0x80, 0x01, 0x81})
        for (unsigned char s = 0; s < 5; ++s) table.push_back(static_cast<unsigned char>(base + 2 * s));
      return {"QL5B", 2048, 10, 20, 80, 1, 2, table};
    }
  }
  throw std::logic_error("density");
}

// Also cuts text longer than `width`, so the result always fits its fixed field.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

}  // namespace

FloppyImage::FloppyImage(Density density, const std::vector<FileSpec>& root, std::string label)
    : density_(density), label_(std::move(label)) {
  const Geometry g = geometryOf(density);
  sectorSize_ = g.SectorSize;
  groupBytes_ = g.SectorSize * g.SectorsPerGroup;
  // DD gives 80 * 18 / 3 = 480 groups, HD 960 and ED 1600.
  const std::size_t groups = g.Cylinders * g.SectorsPerCylinder / g.SectorsPerGroup;
  // A first byte of 0xFD marks a group as free; bytes() counts the free space by it.
  map_.assign(groups, {0xFD, 0xFF, 0xFF});
  data_.assign(groups * groupBytes_, 0);
  // The 0x60 header bytes and three bytes per group, rounded up to whole groups. DD needs 96 +
  // 1440 = 1536 bytes, exactly one group; HD needs two and ED three.
  const std::uint32_t mapGroups = static_cast<std::uint32_t>((0x60 + 3 * groups + groupBytes_ - 1) / groupBytes_);
  for (std::uint32_t b = 0; b < mapGroups; ++b) setMap(b, 0xF80, b);
  std::uint32_t next = mapGroups;
  Allocation allocation;
  allocation.GroupBytes = groupBytes_;
  allocation.allocate = [&](std::size_t bytes) {
    std::vector<std::uint32_t> given;
    for (std::size_t n = std::max<std::size_t>(1, (bytes + groupBytes_ - 1) / groupBytes_); n > 0; --n) {
      if (next >= map_.size()) throw std::length_error("the files do not fit on the floppy");
      given.push_back(next++);
    }
    return given;
  };
  // A file in the root is numbered by its slot, one in a subdirectory by its first group: first
  // group 5 gives 0x805. The root directory itself is file 0, which no slot number can clash with
  // as they start at 1.
  allocation.location = [](bool inRoot, std::size_t slot, std::uint32_t first) {
    return inRoot ? static_cast<std::uint32_t>(slot) : 0x800 + first;
  };
  allocation.claim = [this](const std::vector<std::uint32_t>& groups, std::uint32_t file) {
    for (std::size_t b = 0; b < groups.size(); ++b) setMap(groups[b], file, static_cast<std::uint32_t>(b));
  };
  allocation.id = [](std::uint32_t file) { return file + 1; };
  RootLength = static_cast<std::uint32_t>(kSlot * (1 + root.size()));
  const std::vector<std::uint32_t> rootGroups = allocation.allocate(RootLength);
  allocation.claim(rootGroups, 0);
  std::vector<std::pair<std::uint32_t, std::size_t>> slots;
  layOut(root, rootGroups, true, allocation, placed_, slots,
         [this](std::uint32_t group) { return groupData(group); });
  // layOut is no member and can't name the protected Slot, so it hands back pairs that are
  // converted here.
  for (const auto& [group, offset] : slots) slots_.push_back(Slot{group, offset});
}

// Packs 12 bits of file and 12 bits of block into three bytes: file 0x805, block 2 becomes 80 50
// 02. A group outside the map throws std::out_of_range.
void FloppyImage::setMap(std::uint32_t group, std::uint32_t file, std::uint32_t block) {
  map_.at(group) = {static_cast<unsigned char>(file >> 4), static_cast<unsigned char>((file & 0xF) << 4 | (block >> 8 & 0xF)),
                    static_cast<unsigned char>(block)};
}

// placed_ and slots_ keep the file, so placed() and entry() still find it afterwards. Removing a
// directory frees its own groups only, not those of the files in it.
void FloppyImage::remove(std::string_view name) {
  unsigned char* slot = entry(name);
  std::memset(slot, 0, 4);
  slot[5] = 0;
  std::memset(slot + 14, 0, 2);
  const Placed& p = placed(name);
  std::memset(groupData(p.Groups.front()), 0, 16);
  for (const std::uint32_t group : p.Groups) map_[group][0] = 0xFD;
}

std::vector<unsigned char> FloppyImage::bytes() const {
  const Geometry g = geometryOf(density_);
  // Header and map go into a copy, so the model stays as it was and bytes() can be called again
  // after further changes.
  std::vector<unsigned char> logical = data_;
  unsigned char* header = logical.data();
  std::memcpy(header, g.Id, 4);
  const std::string label = padded(label_, 10);
  std::copy(label.begin(), label.end(), header + 4);
  put16(header + 0x0E, 0x7423);
  put32(header + 0x10, 13);
  const std::uint32_t total = static_cast<std::uint32_t>(g.Cylinders * g.SectorsPerCylinder);
  std::uint32_t freeGroups = 0;
  for (const auto& entry : map_) freeGroups += entry[0] == 0xFD;
  put16(header + 0x14, static_cast<std::uint32_t>(freeGroups * g.SectorsPerGroup));
  put16(header + 0x16, total);
  put16(header + 0x18, total);
  put16(header + 0x1A, static_cast<std::uint32_t>(g.SectorsPerTrack));
  put16(header + 0x1C, static_cast<std::uint32_t>(g.SectorsPerCylinder));
  put16(header + 0x1E, static_cast<std::uint32_t>(g.Cylinders));
  put16(header + 0x20, static_cast<std::uint32_t>(g.SectorsPerGroup));
  // The directory's end as whole sectors and a rest: nine files make 640 bytes, which with
  // 512-byte sectors is 1 and 128.
  put16(header + 0x22, static_cast<std::uint32_t>(RootLength / g.SectorSize));
  put16(header + 0x24, static_cast<std::uint32_t>(RootLength % g.SectorSize));
  put16(header + 0x26, static_cast<std::uint32_t>(g.Skew));
  std::memcpy(header + 0x28, g.Table.data(), g.Table.size());
  // The inverse table, from side and sector back to the logical position: Table[3] is 0x80, so the
  // byte at 0x3A + 9 becomes 3. It directly follows the 18 bytes of the first table and ends
  // before the map at 0x60.
  if (density_ == Density::DD)
    for (std::size_t p = 0; p < g.Table.size(); ++p) {
      const unsigned char t = g.Table[p];
      header[0x3A + (t >> 7) * g.SectorsPerTrack + (t & 0x7F)] = static_cast<unsigned char>(p);
    }
  for (std::size_t group = 0; group < map_.size(); ++group) std::memcpy(header + 0x60 + 3 * group, map_[group].data(), 3);

  // Each logical sector to its place: the cylinder's table gives side and sector, shifted by the
  // skew of each cylinder.
  std::vector<unsigned char> image(logical.size());
  const std::size_t sides = g.SectorsPerCylinder / g.SectorsPerTrack;
  for (std::size_t sector = 0; sector < total; ++sector) {
    const std::size_t cylinder = sector / g.SectorsPerCylinder;
    const unsigned char t = g.Table[sector % g.SectorsPerCylinder];
    // On DD, logical sector 21 is position 3 of cylinder 1: side 1, sector 0, moved by the skew to
    // sector 5. Its offset is ((1 * 2 + 1) * 9 + 5) * 512 = 16384.
    const std::size_t physical = ((t & 0x7F) + cylinder * g.Skew) % g.SectorsPerTrack;
    const std::size_t offset = ((cylinder * sides + (t >> 7)) * g.SectorsPerTrack + physical) * g.SectorSize;
    std::memcpy(image.data() + offset, logical.data() + sector * g.SectorSize, g.SectorSize);
  }
  return image;
}

QxlImage::QxlImage(unsigned sectorsPerGroup, std::uint32_t groups, const std::vector<FileSpec>& root, std::string label)
    : label_(std::move(label)) {
  groupBytes_ = std::size_t{sectorsPerGroup} * 512;
  Next.assign(groups, 0);
  data_.assign(groups * groupBytes_, 0);
  // The 0x40 header bytes and two bytes per group, rounded up to sectors: 2048 groups take 4160
  // bytes, so 9 sectors, which fill 3 groups of 4 sectors.
  mapSectors_ = static_cast<std::uint32_t>((0x40 + 2 * std::size_t{groups} + 511) / 512);
  const std::uint32_t mapGroups = (mapSectors_ + sectorsPerGroup - 1) / sectorsPerGroup;
  // The map's groups form a chain like a file's; the last keeps the 0 it was assigned.
  for (std::uint32_t g = 0; g + 1 < mapGroups; ++g) Next[g] = static_cast<std::uint16_t>(g + 1);
  std::uint32_t next = mapGroups;
  Allocation allocation;
  allocation.GroupBytes = groupBytes_;
  allocation.HeaderCopies = false;
  allocation.allocate = [&](std::size_t bytes) {
    std::vector<std::uint32_t> given;
    for (std::size_t n = std::max<std::size_t>(1, (bytes + groupBytes_ - 1) / groupBytes_); n > 0; --n) {
      if (next >= groups) throw std::length_error("the files do not fit in the container");
      given.push_back(next++);
    }
    return given;
  };
  allocation.location = [](bool, std::size_t, std::uint32_t first) { return first; };
  allocation.claim = [this](const std::vector<std::uint32_t>& given, std::uint32_t) {
    for (std::size_t i = 0; i + 1 < given.size(); ++i) Next[given[i]] = static_cast<std::uint16_t>(given[i + 1]);
    // 0 can end a chain because group 0 belongs to the map and is never given to a file.
    Next[given.back()] = 0;
  };
  allocation.id = [](std::uint32_t first) { return first; };
  RootLength = static_cast<std::uint32_t>(kSlot * (1 + root.size()));
  const std::vector<std::uint32_t> rootGroups = allocation.allocate(RootLength);
  allocation.claim(rootGroups, rootGroups.front());
  RootGroup = rootGroups.front();
  std::vector<std::pair<std::uint32_t, std::size_t>> slots;
  layOut(root, rootGroups, true, allocation, placed_, slots, [this](std::uint32_t group) { return groupData(group); });
  for (const auto& [group, offset] : slots) slots_.push_back(Slot{group, offset});
  // Runs after layOut, when `next` is the first group not given out. The groups from there on are
  // chained as free space; 0 stands for none left.
  firstFree_ = next < groups ? next : 0;
  freeGroups_ = groups - next;
  for (std::uint32_t g = next; g + 1 < groups; ++g) Next[g] = static_cast<std::uint16_t>(g + 1);
}

// Next is written as it stands, changed chains included, while the first free group and the free
// count remain those the constructor found.
std::vector<unsigned char> QxlImage::bytes() const {
  std::vector<unsigned char> image = data_;
  unsigned char* header = image.data();
  std::memcpy(header, "QLWA", 4);
  const std::string name = label_.substr(0, 20);
  // The length is that of the cut label before padding, so the spaces added below don't count.
  put16(header + 4, static_cast<std::uint32_t>(name.size()));
  const std::string field = padded(name, 20);
  std::copy(field.begin(), field.end(), header + 6);
  put32(header + 0x1C, 1);
  put16(header + 0x22, static_cast<std::uint32_t>(groupBytes_ / 512));
  put16(header + 0x2A, static_cast<std::uint32_t>(Next.size()));
  put16(header + 0x2C, freeGroups_);
  put16(header + 0x2E, mapSectors_);
  put16(header + 0x30, 1);
  put16(header + 0x32, firstFree_);
  put16(header + 0x34, RootGroup);
  put32(header + 0x36, RootLength);
  for (std::size_t g = 0; g < Next.size(); ++g) put16(header + 0x40 + 2 * g, Next[g]);
  return image;
}

MicrodriveImage::MicrodriveImage(const std::vector<FileSpec>& root, std::string label) : label_(std::move(label)) {
  // Sector 0 is kept for the map. The last sector is marked in the map only, its own block header
  // staying at the default.
  Sectors[0].Map = Sectors[0].Own = {0xF8, 0};
  Sectors[kSectors - 1].Map = {0xFF, 0};
  std::uint32_t next = 1;
  Allocation allocation;
  allocation.GroupBytes = 512;
  allocation.allocate = [&](std::size_t bytes) {
    std::vector<std::uint32_t> given;
    for (std::size_t n = std::max<std::size_t>(1, (bytes + 511) / 512); n > 0; --n) {
      // Sectors 1 to 253 can be given out; the last one, 254, is held back.
      if (next >= kSectors - 1) throw std::length_error("the files do not fit on the cartridge");
      given.push_back(next++);
    }
    return given;
  };
  allocation.location = [](bool, std::size_t slot, std::uint32_t) { return static_cast<std::uint32_t>(slot); };
  // Map and Own start out equal for each sector given out; a test can then change one of them to
  // make the two disagree.
  allocation.claim = [this](const std::vector<std::uint32_t>& given, std::uint32_t number) {
    for (std::size_t b = 0; b < given.size(); ++b)
      Sectors[given[b]].Map = Sectors[given[b]].Own = {static_cast<unsigned char>(number), static_cast<unsigned char>(b)};
  };
  allocation.id = [](std::uint32_t) { return 0u; };
  const std::uint32_t rootLength = static_cast<std::uint32_t>(kSlot * (1 + root.size()));
  const std::vector<std::uint32_t> rootGroups = allocation.allocate(rootLength);
  allocation.claim(rootGroups, 0);
  // The directory's own header holds its length: nothing else on a cartridge does.
  put32(Sectors[rootGroups.front()].Data.data(), rootLength);
  std::vector<std::pair<std::uint32_t, std::size_t>> slots;
  layOut(root, rootGroups, true, allocation, placed_, slots, [this](std::uint32_t group) { return groupData(group); });
  for (const auto& [group, offset] : slots) slots_.push_back(Slot{group, offset});
}

namespace {

// Adds the bytes to 0x0F0F and stores the low 16 bits low byte first, the reverse of put16. The
// bytes F8 00 sum to 0x1007 and are stored as 07 10.
void putChecksum(unsigned char* at, const unsigned char* bytes, std::size_t count) {
  unsigned sum = 0x0F0F;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  at[0] = static_cast<unsigned char>(sum);
  at[1] = static_cast<unsigned char>(sum >> 8);
}

}  // namespace

std::vector<unsigned char> MicrodriveImage::bytes() const {
  constexpr std::size_t slotSize = 686;
  std::vector<unsigned char> image(slotSize * kSectors, 0);
  const std::string label = padded(label_, 10);
  // Gathered from the Map of each sector at call time, two bytes apiece: 510 of the 512 bytes are
  // used.
  std::array<unsigned char, 512> map{};
  for (std::size_t s = 0; s < kSectors; ++s) {
    map[2 * s] = Sectors[s].Map[0];
    map[2 * s + 1] = Sectors[s].Map[1];
  }
  for (std::size_t i = 0; i < kSectors; ++i) {
    // Tape order runs down and wraps: with FirstOnTape 68, slot 0 holds sector 68, slot 68 sector
    // 0 and slot 69 sector 254. Adding kSectors first keeps the unsigned subtraction from going
    // below zero.
    const std::size_t sector = (FirstOnTape + kSectors - i) % kSectors;
    const Sector& s = Sectors[sector];
    unsigned char* slot = image.data() + i * slotSize;
    // An absent sector leaves its slot zeroed rather than closing the gap, so the others keep
    // their places; the map still lists it.
    if (!s.Present) continue;
    slot[10] = slot[11] = 0xFF;
    slot[12] = 0xFF;
    slot[13] = static_cast<unsigned char>(sector);
    std::copy(label.begin(), label.end(), slot + 14);
    slot[24] = 0x5A;
    slot[25] = 0xC3;
    // Covers the 14 bytes from 12 to 25, so it must come after the sector number, the label and
    // the two bytes behind it.
    putChecksum(slot + 26, slot + 12, 14);
    slot[38] = slot[39] = 0xFF;
    slot[40] = s.Own[0];
    slot[41] = s.Own[1];
    putChecksum(slot + 42, slot + 40, 2);
    slot[50] = slot[51] = 0xFF;
    // Sector 0 gets the gathered map; whatever its Data holds is not written.
    std::memcpy(slot + 52, sector == 0 ? map.data() : s.Data.data(), 512);
    putChecksum(slot + 564, slot + 52, 512);
    // Spoils the stored checksum and not the data, so the block can be read but fails its check.
    if (s.BadData) slot[564] ^= 0xFF;
    for (std::size_t k = 0; k < 84; ++k) slot[566 + k] = k % 2 ? 0x55 : 0xAA;
    putChecksum(slot + 650, slot + 566, 84);
    std::memset(slot + 652, 'Z', 34);
  }
  return image;
}

}  // namespace ql_media_builder
