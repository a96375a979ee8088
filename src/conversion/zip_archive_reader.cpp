#include "zip_archive_reader.h"

#include <zip.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <cstdint>
#include <new>

namespace {

constexpr zip_uint16_t kQdosFieldId = 0xFB4A;
// Read in pieces of this size, so that a lying directory never makes a large allocation.
constexpr std::size_t kPiece = 1 << 16;

class LibzipArchive : public ZipArchive {
 public:
  explicit LibzipArchive(zip_t* zip) : zip_(zip) {}
  ~LibzipArchive() override { zip_discard(zip_); }

  void list() {
    const zip_int64_t count = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const auto index = static_cast<zip_uint64_t>(i);
      zip_stat_t stat;
      zip_stat_init(&stat);
      if (zip_stat_index(zip_, index, ZIP_FL_ENC_RAW, &stat) != 0) continue;
      ZipEntry entry;
      if (stat.valid & ZIP_STAT_NAME) entry.Name = stat.name;
      if (stat.valid & ZIP_STAT_SIZE) entry.Size = stat.size;
      if (stat.valid & ZIP_STAT_COMP_SIZE) entry.PackedSize = stat.comp_size;
      if (stat.valid & ZIP_STAT_MTIME) entry.ModifiedTime = stat.mtime;
      if (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) entry.Encrypted = stat.encryption_method != ZIP_EM_NONE;
      if (stat.valid & ZIP_STAT_COMP_METHOD)
        entry.Supported = zip_compression_method_supported(static_cast<zip_int32_t>(stat.comp_method), 0) != 0;
      zip_uint8_t system = 0;
      zip_uint32_t attributes = 0;
      if (zip_file_get_external_attributes(zip_, index, 0, &system, &attributes) == 0) entry.HostSystem = system;
      entry.QdosField = qdosField(index);
      entries_.push_back(std::move(entry));
      indices_.push_back(index);
    }
  }

  const std::vector<ZipEntry>& entries() const override { return entries_; }

  ZipEntryRead read(std::size_t index, std::uint64_t most) const override { return unpack(index, most, true); }
  ZipEntryRead start(std::size_t index, std::size_t count) const override { return unpack(index, count, false); }

 private:
  // Entry `index` whole (`whole`, at most `most` bytes of it) or its first `most` bytes.
  ZipEntryRead unpack(std::size_t index, std::uint64_t most, bool whole) const {
    most = std::min<std::uint64_t>(most, UINT64_MAX - 1);
    ZipEntryRead result;
    const auto fail = [&result](ZipReadFailure kind, std::string reason) {
      result.Bytes.clear();
      result.Failure = kind;
      result.Reason = std::move(reason);
      return std::move(result);
    };
    if (index >= entries_.size()) return fail(ZipReadFailure::Unreadable, "no such entry");
    const ZipEntry& entry = entries_[index];
    if (whole && entry.Size > most) return fail(ZipReadFailure::TooLarge, "");
    if (entry.Encrypted) return fail(ZipReadFailure::Unreadable, "it is encrypted");
    if (!entry.Supported) return fail(ZipReadFailure::Unreadable, "it is packed in a way not read here");
    try {
      // One entry at a time: the converter reads a medium's documents from several threads, and
      // an archive of libzip is not to be used from two at once.
      const std::lock_guard lock(mutex_);
      zip_file_t* file = zip_fopen_index(zip_, indices_[index], 0);
      if (!file) return fail(ZipReadFailure::Unreadable, zip_strerror(zip_));
      const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
      // Room for what the entry says it holds, but no more than its packed data can unpack to
      // (deflate packs at most about 1,032 to 1), so that a size that lies takes no memory.
      const std::uint64_t packable = std::min<std::uint64_t>(entry.PackedSize, UINT64_MAX / 2048) * 1032 + kPiece;
      result.Bytes.reserve(static_cast<std::size_t>(std::min({entry.Size, most, packable})));
      // Read a piece at a time and appended, so that an entry as long as it says fills the
      // room kept for it and never makes the bytes grow past it.
      std::vector<unsigned char> piece(kPiece);
      for (;;) {
        // One byte past `most` is enough to know that the entry is too large.
        const std::uint64_t room = most + (whole ? 1 : 0) - result.Bytes.size();
        if (room == 0) break;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, room));
        const zip_int64_t got = zip_fread(file, piece.data(), want);
        if (got < 0) return fail(ZipReadFailure::Unreadable, zip_file_strerror(file));
        if (got == 0) break;
        result.Bytes.insert(result.Bytes.end(), piece.begin(), piece.begin() + got);
        if (whole && result.Bytes.size() > most) return fail(ZipReadFailure::TooLarge, "");
      }
      return result;
    } catch (const std::bad_alloc&) {
      return fail(ZipReadFailure::Unreadable, "not enough memory");
    }
  }

  // The field as the central directory has it, else as the entry's own header has it.
  std::string qdosField(zip_uint64_t index) const {
    for (const zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
      zip_uint16_t length = 0;
      const zip_uint8_t* data = zip_file_extra_field_get_by_id(zip_, index, kQdosFieldId, 0, &length, where);
      if (data) return std::string(reinterpret_cast<const char*>(data), length);
    }
    return {};
  }

  zip_t* zip_;
  std::vector<ZipEntry> entries_;
  std::vector<zip_uint64_t> indices_;
  mutable std::mutex mutex_;
};

class Libzip : public ZipReader {
 public:
  std::unique_ptr<ZipArchive> open(std::span<const unsigned char> bytes, std::string& why) const noexcept override {
    try {
      zip_error_t error;
      zip_error_init(&error);
      zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
      if (!source) {
        why = zip_error_strerror(&error);
        zip_error_fini(&error);
        return nullptr;
      }
      // Read only: nothing is ever written into the archive.
      zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
      if (!zip) {
        why = zip_error_strerror(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        return nullptr;
      }
      auto archive = std::make_unique<LibzipArchive>(zip);
      archive->list();
      return archive;
    } catch (const std::exception&) {
      why = "not enough memory";
      return nullptr;
    }
  }
};

}  // namespace

const ZipReader& libzipReader() {
  static const Libzip reader;
  return reader;
}
