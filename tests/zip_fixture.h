#pragma once
// Zip archives made by the tests with libzip, as a QL's zip tool or a PC's would make them: each
// entry stored or deflated, with or without the QDOS extra field ($FB4A, in either of its two
// layouts), marked as made on a QL or not, encrypted; and the bytes of a made archive patched the
// way a hostile one would be (an entry's method or size, in its local and its central header).
#include <zip.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zip_fixture {

enum class QdosField { None, Qdos02, Qzhd };

struct Entry {
  std::string name;
  std::string data;
  QdosField field = QdosField::None;
  bool deflated = true;
  bool madeOnQl = false;
  bool encrypted = false;
  unsigned char type = 0;         // the QDOS header's, when there is one
  std::uint32_t qlDate = 0;       // likewise
  std::uint32_t headerLength = 0; // likewise; 0 for the data's length, as the sample zips have it
};

inline void setBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
}

// The 64-byte QDOS header of an entry, after the field's identifier.
inline std::string qdosField(const Entry& entry) {
  std::string header(64, '\0');
  setBigEndian32(header, 0, entry.headerLength ? entry.headerLength : static_cast<std::uint32_t>(entry.data.size()));
  header[5] = static_cast<char>(entry.type);
  std::string name = entry.name.substr(entry.name.find_last_of('/') + 1);
  for (char& c : name)
    if (c == '.') c = '_';
  name.resize(std::min<std::size_t>(name.size(), 36));
  header[14] = 0;
  header[15] = static_cast<char>(name.size());
  header.replace(16, name.size(), name);
  setBigEndian32(header, 0x34, entry.qlDate);
  if (entry.field == QdosField::Qdos02) return std::string("QDOS02\0\0", 8) + header;
  return "QZHD" + header;
}

inline void check(bool ok, zip_t* zip, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + zip_strerror(zip));
}

// The archive's bytes.
inline std::string makeZip(const std::vector<Entry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* archive = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* zip = zip_open_from_source(archive, ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("cannot make a zip");
  zip_source_keep(archive);
  for (const Entry& entry : entries) {
    zip_source_t* source = zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
    const zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
    check(index >= 0, zip, "zip_file_add");
    const auto at = static_cast<zip_uint64_t>(index);
    check(zip_set_file_compression(zip, at, entry.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) == 0, zip, "compression");
    if (entry.madeOnQl) check(zip_file_set_external_attributes(zip, at, 0, 12, 0) == 0, zip, "attributes");
    if (entry.field != QdosField::None) {
      const std::string field = qdosField(entry);
      check(zip_file_extra_field_set(zip, at, 0xFB4A, ZIP_EXTRA_FIELD_NEW,
                                     reinterpret_cast<const zip_uint8_t*>(field.data()),
                                     static_cast<zip_uint16_t>(field.size()), ZIP_FL_CENTRAL | ZIP_FL_LOCAL) == 0,
            zip, "extra field");
    }
    if (entry.encrypted)
      check(zip_file_set_encryption(zip, at, ZIP_EM_AES_256, "secret") == 0, zip, "encryption");
  }
  check(zip_close(zip) == 0, zip, "zip_close");
  // libzip writes nothing for an archive without entries: its directory's end alone.
  if (entries.empty()) {
    zip_source_free(archive);
    return std::string("PK\5\6", 4) + std::string(18, '\0');
  }
  zip_source_open(archive);
  zip_source_seek(archive, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(archive);
  zip_source_seek(archive, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(archive, bytes.data(), bytes.size());
  zip_source_close(archive);
  zip_source_free(archive);
  return bytes;
}

inline void setLittleEndian(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// The entry of that name given another compression method, or another unpacked size, in both its
// headers, as a hostile or damaged archive would have it.
inline void patchEntry(std::string& zip, const std::string& name, std::optional<std::uint16_t> method,
                       std::optional<std::uint32_t> size) {
  for (std::size_t at = zip.find(name); at != std::string::npos; at = zip.find(name, at + 1)) {
    if (at >= 30 && zip.compare(at - 30, 4, "PK\3\4") == 0) {
      if (method) setLittleEndian(zip, at - 30 + 8, *method, 2);
      if (size) setLittleEndian(zip, at - 30 + 22, *size, 4);
    } else if (at >= 46 && zip.compare(at - 46, 4, "PK\1\2") == 0) {
      if (method) setLittleEndian(zip, at - 46 + 10, *method, 2);
      if (size) setLittleEndian(zip, at - 46 + 24, *size, 4);
    }
  }
}

}  // namespace zip_fixture
