// The zip package: every part reads back as it was written, small or large, whole or in pieces,
// and a large part (packed as it is written) has the entry a small one has: its sizes in the
// local header, no Zip64 (which pandoc refuses), the fast level's flag, its bytes' CRC, and the
// very bytes libzip packs the same part into. The first archives of a process made on two threads
// at once, the one in the middle of libzip's first opening.
#include <gtest/gtest.h>

#include <zip.h>
#include <zlib.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zip_package.h"

// libzip's first zip_open_from_source makes the sets of commands it needs of a source one after
// the other, each with this function; defined here, it is the one libzip calls (through its
// PLT), so that a thread can be held between the two, at the first writing command. Each
// command's bit, as libzip makes it.
namespace opening {
std::mutex mutex;
std::condition_variable changed;
std::thread::id held;  // the thread to hold, once
bool heldOrDone = false, othersDone = false;
}  // namespace opening

extern "C" zip_int64_t zip_source_make_command_bitmap(zip_source_cmd_t first, ...) {
  zip_int64_t bitmap = 0;
  std::va_list commands;
  va_start(commands, first);
  for (int command = first; command >= 0; command = va_arg(commands, int)) bitmap |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(command);
  va_end(commands);
  if (first == ZIP_SOURCE_BEGIN_WRITE) {
    std::unique_lock lock(opening::mutex);
    if (opening::held == std::this_thread::get_id()) {
      opening::held = {};
      opening::heldOrDone = true;
      opening::changed.notify_all();
      opening::changed.wait(lock, [] { return opening::othersDone; });
    }
  }
  return bitmap;
}

namespace {

// First in the file: libzip works its sets out at the first archive of a process. Without the
// package settling them beforehand, the second thread's archive is refused as read-only.
TEST(ZipPackage, FirstArchivesOfAProcessAreMadeOnTwoThreadsAtOnce) {
  std::thread first([] {
    {
      std::lock_guard lock(opening::mutex);
      opening::held = std::this_thread::get_id();
    }
    ZipPackage package;
    std::lock_guard lock(opening::mutex);
    opening::held = {};
    opening::heldOrDone = true;  // made without being held: libzip had its sets
    opening::changed.notify_all();
  });
  {
    std::unique_lock lock(opening::mutex);
    opening::changed.wait(lock, [] { return opening::heldOrDone; });
  }
  std::string failure;
  try {
    ZipPackage package;
    package.add("content.xml", "<text/>");
    EXPECT_EQ(package.finish().rfind("PK\x03\x04", 0), 0u);
  } catch (const EZipError& error) {
    failure = error.what();
  }
  {
    std::lock_guard lock(opening::mutex);
    opening::othersDone = true;
    opening::changed.notify_all();
  }
  first.join();
  EXPECT_EQ(failure, "");
}

struct Part {
  std::string name, bytes;
  std::size_t pieceSize = 0;  // 0: added whole
};

// Text as the writers write it, repeated; and bytes that deflate cannot pack, which come out larger
// than they went in.
std::string xmlText(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "<text:p text:style-name=\"P" + std::to_string(i % 7) + "\">line " + std::to_string(i) + "</text:p>\n";
  text.resize(size);
  return text;
}
std::string noise(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// The fields of a local header, from the archive's bytes.
struct LocalHeader {
  unsigned version, flags, method, extraLength;
  std::uint32_t crc, packedSize, size;
  std::string name, packed;
};
std::vector<LocalHeader> localHeaders(const std::string& archive) {
  const auto number = [&archive](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(archive[at + i]);
    return value;
  };
  std::vector<LocalHeader> headers;
  for (std::size_t at = 0; at + 30 <= archive.size() && number(at, 4) == 0x04034b50;) {
    LocalHeader header{number(at + 4, 2), number(at + 6, 2), number(at + 8, 2), number(at + 28, 2),
                       number(at + 14, 4), number(at + 18, 4), number(at + 22, 4), {}, {}};
    header.name = archive.substr(at + 30, number(at + 26, 2));
    at += 30 + header.name.size() + header.extraLength;
    header.packed = archive.substr(at, header.packedSize);
    at += header.packedSize;
    headers.push_back(header);
  }
  return headers;
}

// The archive as libzip reads it, checked for consistency: `parts`, in order, byte for byte.
void expectReadBack(const std::string& archive, const std::vector<Part>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  ASSERT_NE(source, nullptr);
  const std::unique_ptr<zip_t, int (*)(zip_t*)> read(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error),
                                                     zip_close);
  ASSERT_TRUE(read) << zip_error_strerror(&error);
  ASSERT_EQ(zip_get_num_entries(read.get(), 0), static_cast<zip_int64_t>(parts.size()));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(parts[i].name);
    EXPECT_EQ(zip_get_name(read.get(), i, 0), parts[i].name);
    zip_file_t* file = zip_fopen_index(read.get(), i, 0);
    ASSERT_NE(file, nullptr);
    std::string bytes(parts[i].bytes.size() + 1, '\0');
    const zip_int64_t got = zip_fread(file, bytes.data(), bytes.size());
    EXPECT_EQ(zip_fclose(file), 0);
    ASSERT_EQ(got, static_cast<zip_int64_t>(parts[i].bytes.size()));
    bytes.resize(static_cast<std::size_t>(got));
    EXPECT_TRUE(bytes == parts[i].bytes);
  }
}

TEST(ZipPackage, PartsOfEverySizeReadBackAsWrittenWithTheEntriesOfSmallOnes) {
  const std::size_t kept = 8u << 20;  // the largest part kept whole
  const std::vector<Part> parts = {
      {"mimetype", "application/vnd.oasis.opendocument.text"},
      {"empty.xml", "", 4096},
      {"small.xml", xmlText(1000), 0},
      {"whole.xml", xmlText(kept), 65536},
      {"packed.xml", xmlText(kept + 1), 65536},
      {"pieces.xml", xmlText(12u << 20), 1000003},
      {"noise.bin", noise(kept + 4096), 1u << 20},
      {"last.xml", xmlText(100), 0},
      {"byLibzip.xml", xmlText(kept + 1), 0},  // packed.xml's bytes, packed by libzip itself
  };
  ZipPackage package;
  for (const Part& part : parts) {
    if (part.name == "mimetype") {
      package.addStored(part.name, part.bytes);
    } else if (part.pieceSize == 0) {
      package.add(part.name, part.bytes);
    } else {
      std::size_t at = 0;
      package.addPieces(part.name, [&part, &at](std::string& out) {
        out.append(part.bytes, at, part.pieceSize);
        at += part.pieceSize;
        return at < part.bytes.size();
      });
    }
  }
  const std::string archive = package.finish();

  const std::vector<LocalHeader> headers = localHeaders(archive);
  ASSERT_EQ(headers.size(), parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(parts[i].name);
    const LocalHeader& header = headers[i];
    EXPECT_EQ(header.name, parts[i].name);
    EXPECT_EQ(header.size, parts[i].bytes.size());
    EXPECT_EQ(header.crc, crc32_z(0, reinterpret_cast<const Bytef*>(parts[i].bytes.data()), parts[i].bytes.size()));
    EXPECT_EQ(header.extraLength, 0u);  // no Zip64 field
    EXPECT_EQ(header.flags & 8, 0u);    // the sizes are in the header, not after the data
    if (i == 0) {
      EXPECT_EQ(header.method, 0u);  // stored
      continue;
    }
    // What libzip writes for the small part it packs itself.
    EXPECT_EQ(header.method, headers[2].method);
    EXPECT_EQ(header.flags, headers[2].flags);
    EXPECT_EQ(header.version, headers[2].version);
  }
  EXPECT_EQ(headers[2].method, 8u);  // deflate
  EXPECT_EQ(headers[2].version, 20u);
  EXPECT_LT(headers[5].packedSize, parts[5].bytes.size() / 4);
  // A large part packed as it was written is packed as libzip packs the same bytes.
  EXPECT_EQ(headers[4].crc, headers[8].crc);
  EXPECT_EQ(headers[4].packedSize, headers[8].packedSize);
  EXPECT_TRUE(headers[4].packed == headers[8].packed);

  expectReadBack(archive, parts);
}

// A part shared by the packages of a run is packed once and copied: in each package its entry
// and packed bytes are those libzip makes of the same bytes, a large one's too (packed afresh).
TEST(ZipPackage, ASharedPartHasInEveryPackageTheEntryLibzipMakes) {
  const std::vector<Part> parts = {
      {"byLibzip.xml", xmlText(3000)}, {"shared.xml", xmlText(3000)}, {"again.xml", xmlText(3000)},
      {"largeByLibzip.xml", xmlText(100000)}, {"largeShared.xml", xmlText(100000)}, {"empty.xml", ""}};
  for (int package = 0; package < 2; ++package) {
    SCOPED_TRACE(package);
    ZipPackage zip;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i == 0 || i == 3)
        zip.add(parts[i].name, parts[i].bytes);
      else
        zip.addShared(parts[i].name, parts[i].bytes);
    }
    const std::string archive = zip.finish();
    const std::vector<LocalHeader> headers = localHeaders(archive);
    ASSERT_EQ(headers.size(), parts.size());
    for (const auto& [shared, byLibzip] : {std::pair{1, 0}, std::pair{2, 0}, std::pair{4, 3}}) {
      SCOPED_TRACE(parts[shared].name);
      EXPECT_EQ(headers[shared].method, headers[byLibzip].method);
      EXPECT_EQ(headers[shared].flags, headers[byLibzip].flags);
      EXPECT_EQ(headers[shared].version, headers[byLibzip].version);
      EXPECT_EQ(headers[shared].crc, headers[byLibzip].crc);
      EXPECT_EQ(headers[shared].size, headers[byLibzip].size);
      EXPECT_EQ(headers[shared].extraLength, 0u);
      EXPECT_TRUE(headers[shared].packed == headers[byLibzip].packed);
    }
    expectReadBack(archive, parts);
  }
}

}  // namespace
