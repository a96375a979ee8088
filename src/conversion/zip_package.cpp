#include "zip_package.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>

namespace {

// Fast deflate: on XML it packs nearly as tight as the default level, at several times the speed.
constexpr zip_uint32_t kCompressionLevel = 1;
// The general-purpose flag of an entry packed at that level ("super fast"), as libzip marks one.
constexpr zip_uint16_t kFastDeflateFlag = 2 << 1;
constexpr zip_uint16_t kDeflateLevelFlags = 3 << 1;

[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
  throw EZipError(what + ": " + zip_error_strerror(error));
}

// The packed bytes of a part, in pieces of 1 MB: they grow without being copied, and go a piece
// at a time once the archive has them.
using PackedBytes = std::deque<std::string>;
constexpr std::size_t kPackedPiece = 1u << 20;

// A part packed as libzip packs it (raw deflate at the level above, with the window and memory
// libzip gives zlib), as its bytes come: so that a large part is written once, and the archive
// takes the packed bytes as they are.
class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&stream_, static_cast<int>(kCompressionLevel), Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL,
                     Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void add(std::string_view bytes) {
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    size_ += bytes.size();
    run(bytes, Z_NO_FLUSH);
  }
  PackedBytes finish() {
    run({}, Z_FINISH);
    return std::move(packed_);
  }
  zip_uint64_t size() const { return size_; }
  zip_uint64_t packedSize() const { return packedSize_; }
  zip_uint32_t crc() const { return static_cast<zip_uint32_t>(crc_); }

 private:
  void run(std::string_view bytes, int flush) {
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    for (;;) {
      // zlib counts in 32 bits: a large piece goes in parts.
      if (stream_.avail_in == 0 && left > 0) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
        stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        next += stream_.avail_in;
        left -= stream_.avail_in;
      }
      if (packed_.empty() || used_ == kPackedPiece) {
        packed_.emplace_back(kPackedPiece, '\0');
        used_ = 0;
      }
      stream_.next_out = reinterpret_cast<Bytef*>(packed_.back().data() + used_);
      stream_.avail_out = static_cast<uInt>(kPackedPiece - used_);
      const int result = deflate(&stream_, left == 0 ? flush : Z_NO_FLUSH);
      packedSize_ += kPackedPiece - used_ - stream_.avail_out;
      used_ = kPackedPiece - stream_.avail_out;
      if (result == Z_STREAM_END) {
        packed_.back().resize(used_);
        break;
      }
      if (result != Z_OK && result != Z_BUF_ERROR) throw std::bad_alloc();  // zlib's one failure here
      if (flush == Z_NO_FLUSH && left == 0 && stream_.avail_in == 0 && stream_.avail_out > 0) break;
    }
  }

  z_stream stream_{};
  PackedBytes packed_;
  std::size_t used_ = 0;  // of the last piece
  uLong crc_ = crc32_z(0, nullptr, 0);
  zip_uint64_t size_ = 0, packedSize_ = 0;
};

// A libzip source of a part already packed: libzip copies its bytes into the archive as they are.
struct PackedSource {
  PackedBytes packed;
  zip_uint64_t size = 0, packedSize = 0;
  zip_uint32_t crc = 0;
  std::size_t piece = 0, position = 0;  // where the next read starts
  zip_error_t error;
  std::time_t time = std::time(nullptr);

  // libzip reads the part once, into the archive: each piece goes once it has been read.
  zip_int64_t read(char* data, zip_uint64_t length) {
    std::size_t count = 0;
    while (count < length && piece < packed.size()) {
      std::string& bytes = packed[piece];
      const std::size_t taken = static_cast<std::size_t>(std::min<zip_uint64_t>(length - count, bytes.size() - position));
      std::memcpy(data + count, bytes.data() + position, taken);
      count += taken;
      position += taken;
      if (position == bytes.size()) {
        std::string().swap(bytes);
        ++piece;
        position = 0;
      }
    }
    return static_cast<zip_int64_t>(count);
  }

  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<PackedSource*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        if (source->piece > 0 || source->position > 0) {
          zip_error_set(&source->error, ZIP_ER_INTERNAL, 0);  // read once already, and given back
          return -1;
        }
        return 0;
      case ZIP_SOURCE_READ: return source->read(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->mtime = source->time;
        stat->size = source->size;
        stat->comp_size = source->packedSize;
        stat->comp_method = ZIP_CM_DEFLATE;
        stat->crc = source->crc;
        stat->valid |= ZIP_STAT_MTIME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        return sizeof *stat;
      }
      case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        // What libzip's own deflate says of the entry it packs: the level's flag.
        auto* attributes = static_cast<zip_file_attributes_t*>(data);
        attributes->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        attributes->general_purpose_bit_flags = kFastDeflateFlag;
        attributes->general_purpose_bit_mask = kDeflateLevelFlags;
        return sizeof *attributes;
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&source->error, data, length);
      case ZIP_SOURCE_FREE: delete source; return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_GET_FILE_ATTRIBUTES, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SUPPORTS, -1);
      default: zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }
};

// The libzip source of the packed part `state`, which it then owns; nullptr (and `state` gone)
// when it cannot be made.
zip_source* packedSource(zip* archive, PackedSource* state) {
  zip_source* source = zip_source_function(archive, &PackedSource::callback, state);
  if (!source) delete state;
  return source;
}

// A shared part's packed bytes, as a package copies them.
struct SharedPart {
  std::string packed;
  zip_uint64_t size = 0;
  zip_uint32_t crc = 0;
};

SharedPart packWhole(std::string_view data) {
  Deflater deflater;
  deflater.add(data);
  PackedBytes pieces = deflater.finish();
  SharedPart part{{}, deflater.size(), deflater.crc()};
  for (const std::string& piece : pieces) part.packed += piece;
  return part;
}

// The shared parts of the run, by their bytes; on any number of jobs at once. Bounded, so that a
// run whose parts all differ holds no more than a few MB: past that a part is packed each time.
class SharedParts {
 public:
  static constexpr std::size_t kLargest = 64u << 10, kMost = 256;

  SharedPart get(std::string&& data) {
    if (data.size() > kLargest) return packWhole(data);
    {
      const std::lock_guard lock(mutex_);
      if (const auto found = parts_.find(data); found != parts_.end()) return found->second;
    }
    SharedPart part = packWhole(data);
    const std::lock_guard lock(mutex_);
    if (parts_.size() < kMost) parts_.emplace(std::move(data), part);
    return part;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, SharedPart, std::less<>> parts_;
};

SharedParts& sharedParts() {
  static SharedParts parts;
  return parts;
}

// libzip 1.7 works out, on its first zip_open_from_source, which commands a source must have to
// be read and to be written, into two variables of its own, one after the other, unguarded. An
// archive opened on another thread between the two finds the first set and the second not,
// takes its source for a read-only one and refuses to make the archive ("Read-only archive"):
// the first documents of a run on several jobs, now and then. One archive opened and dropped as
// the program starts (before any job can write), on one thread, settles them for the rest of the
// process.
bool settleLibzip() {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (source) {
    if (zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error))
      zip_discard(archive);
    else
      zip_source_free(source);
  }
  zip_error_fini(&error);
  return true;
}
[[maybe_unused]] const bool libzipSettled = settleLibzip();

}  // namespace

ZipPackage::ZipPackage(std::optional<std::int64_t> date) : date_(date) {
  zip_error_t error;
  zip_error_init(&error);
  archive_ = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!archive_) fail("cannot make the archive", &error);
  zip_source_keep(archive_);  // the archive's bytes are read from it after zip_close
  zip_ = zip_open_from_source(archive_, ZIP_TRUNCATE, &error);
  if (!zip_) {
    zip_source_free(archive_);
    fail("cannot make the archive", &error);
  }
}

ZipPackage::~ZipPackage() {
  if (zip_) zip_discard(zip_);
  if (archive_) zip_source_free(archive_);
}

void ZipPackage::addSource(const std::string& name, zip_source* source, bool compress) {
  if (!source) fail("cannot add " + name, zip_get_error(zip_));
  const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    fail("cannot add " + name, zip_get_error(zip_));
  }
  const zip_uint64_t entry = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(zip_, entry, compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, compress ? kCompressionLevel : 0) != 0)
    fail("cannot add " + name, zip_get_error(zip_));
  if (date_) {
    constexpr std::int64_t kStartOf1980 = 315532800 + 86400;  // a day on, so that no zone takes it before
    const std::time_t time = static_cast<std::time_t>(std::max(*date_, kStartOf1980));
    if (zip_file_set_mtime(zip_, entry, time, 0) != 0) fail("cannot add " + name, zip_get_error(zip_));
  }
}

void ZipPackage::addStored(const std::string& name, std::string data) {
  data_.push_back(std::move(data));
  addSource(name, zip_source_buffer(zip_, data_.back().data(), data_.back().size(), 0), false);
}

void ZipPackage::add(const std::string& name, std::string data) {
  data_.push_back(std::move(data));
  addSource(name, zip_source_buffer(zip_, data_.back().data(), data_.back().size(), 0), true);
}

void ZipPackage::addPieces(const std::string& name, const PieceWriter& write) {
  // A part of up to this size is kept whole and added as the others are; a larger one is packed
  // as it is written, and only the packed bytes are kept: it is written once, and libzip takes it
  // with its size known (without which it marks the entry as Zip64, which some readers, pandoc's,
  // refuse).
  constexpr std::size_t kKeptWhole = 8u << 20;
  std::string written;
  std::unique_ptr<Deflater> deflater;
  for (bool more = true; more;) {
    more = write(written);
    if (deflater) {
      deflater->add(written);
      written.clear();
    } else if (written.size() > kKeptWhole) {
      // What was kept goes into the packing, and its memory with it: the pieces after are small.
      deflater = std::make_unique<Deflater>();
      deflater->add(written);
      std::string().swap(written);
    }
  }
  if (!deflater) {
    add(name, std::move(written));
    return;
  }
  auto* state = new PackedSource;
  zip_error_init(&state->error);
  state->size = deflater->size();
  state->crc = deflater->crc();
  try {
    state->packed = deflater->finish();
    state->packedSize = deflater->packedSize();
  } catch (...) {
    delete state;
    throw;
  }
  deflater.reset();
  addSource(name, packedSource(zip_, state), true);
}

void ZipPackage::addShared(const std::string& name, std::string data) {
  SharedPart part = sharedParts().get(std::move(data));
  auto* state = new PackedSource;
  zip_error_init(&state->error);
  state->size = part.size;
  state->crc = part.crc;
  state->packedSize = part.packed.size();
  try {
    state->packed.push_back(std::move(part.packed));
  } catch (...) {
    delete state;
    throw;
  }
  addSource(name, packedSource(zip_, state), true);
}

std::string ZipPackage::finish() {
  if (zip_close(zip_) != 0) fail("cannot write the archive", zip_get_error(zip_));
  zip_ = nullptr;
  data_.clear();
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(archive_, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) || zip_source_open(archive_) != 0)
    fail("cannot read the archive", zip_source_error(archive_));
  std::string bytes(static_cast<std::size_t>(stat.size), '\0');
  const zip_int64_t got = zip_source_read(archive_, bytes.data(), bytes.size());
  zip_source_close(archive_);
  if (got != static_cast<zip_int64_t>(bytes.size())) fail("cannot read the archive", zip_source_error(archive_));
  return bytes;
}
