#include "zip_package.h"

#include <zip.h>

#include <cstring>
#include <ctime>

namespace {

// Fast deflate: on XML it packs nearly as tight as the default level, at several times the speed.
constexpr zip_uint32_t kCompressionLevel = 1;

[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
  throw EZipError(what + ": " + zip_error_strerror(error));
}

// A libzip source that pulls its bytes from a piece writer.
struct PieceSource {
  PieceSource(PieceWriterFactory make, zip_uint64_t bytes) : makeWriter(std::move(make)), size(bytes) {
    zip_error_init(&error);
  }
  PieceWriterFactory makeWriter;
  zip_uint64_t size = 0;
  PieceWriter writer;
  std::string pending;
  std::size_t position = 0;
  bool ended = false;
  zip_error_t error;
  std::time_t time = std::time(nullptr);

  void open() {
    writer = makeWriter();
    pending.clear();
    position = 0;
    ended = false;
  }

  zip_int64_t read(char* data, zip_uint64_t length) {
    while (pending.size() - position < length && !ended) {
      pending.erase(0, position);
      position = 0;
      ended = !writer(pending);
    }
    const std::size_t count = static_cast<std::size_t>(std::min<zip_uint64_t>(length, pending.size() - position));
    std::memcpy(data, pending.data() + position, count);
    position += count;
    return static_cast<zip_int64_t>(count);
  }

  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* source = static_cast<PieceSource*>(state);
    try {
      switch (command) {
        case ZIP_SOURCE_OPEN: source->open(); return 0;
        case ZIP_SOURCE_READ: return source->read(static_cast<char*>(data), length);
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
          auto* stat = static_cast<zip_stat_t*>(data);
          zip_stat_init(stat);
          stat->mtime = source->time;
          stat->size = source->size;
          stat->valid |= ZIP_STAT_MTIME | ZIP_STAT_SIZE;
          return sizeof *stat;
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&source->error, data, length);
        case ZIP_SOURCE_FREE: delete source; return 0;
        case ZIP_SOURCE_SUPPORTS:
          return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
        default: zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0); return -1;
      }
    } catch (...) {
      // Nothing may pass through libzip's C frames; out of memory is all a writer can meet.
      zip_error_set(&source->error, ZIP_ER_MEMORY, 0);
      return -1;
    }
  }
};

}  // namespace

ZipPackage::ZipPackage() {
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
}

void ZipPackage::addStored(const std::string& name, std::string data) {
  data_.push_back(std::move(data));
  addSource(name, zip_source_buffer(zip_, data_.back().data(), data_.back().size(), 0), false);
}

void ZipPackage::add(const std::string& name, std::string data) {
  data_.push_back(std::move(data));
  addSource(name, zip_source_buffer(zip_, data_.back().data(), data_.back().size(), 0), true);
}

void ZipPackage::addPieces(const std::string& name, PieceWriterFactory makeWriter) {
  // The measuring pass keeps what it writes while that is small: such a part is added whole, so
  // a document of an ordinary size is written once, not twice.
  constexpr zip_uint64_t kKeptWhole = 8u << 20;
  const PieceWriter measure = makeWriter();
  std::string whole, piece;
  bool keep = true;
  zip_uint64_t size = 0;
  for (bool more = true; more;) {
    std::string& out = keep ? whole : piece;
    const std::size_t before = out.size();
    more = measure(out);
    size += out.size() - before;
    if (!keep) {
      piece.clear();
    } else if (size > kKeptWhole) {
      keep = false;
      std::string().swap(whole);
    }
  }
  if (keep) {
    add(name, std::move(whole));
    return;
  }
  auto* state = new PieceSource(std::move(makeWriter), size);
  zip_source* source = zip_source_function(zip_, &PieceSource::callback, state);
  if (!source) delete state;
  addSource(name, source, true);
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
