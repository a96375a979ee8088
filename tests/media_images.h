#pragma once
// The QL media images of ../shared/media, made by other tools: each is a gzip file, unpacked by
// the test into a folder of its own (with zlib, which a build may lack: the test then skips).
#include <cstdio>
#include <filesystem>
#include <string>

#ifdef PLAINTEX_TEST_ZLIB
#include <zlib.h>
#endif

namespace media_images {

inline const std::string kFolder = PLAINTEX_MEDIA_IMAGES;

inline bool canUnpack() {
#ifdef PLAINTEX_TEST_ZLIB
  return true;
#else
  return false;
#endif
}

// Unpacks `image` ("ql5a_corpus.img") to `to`; false when it cannot.
inline bool unpack(const std::string& image, const std::filesystem::path& to) {
#ifdef PLAINTEX_TEST_ZLIB
  gzFile in = gzopen((kFolder + "/" + image + ".gz").c_str(), "rb");
  if (!in) return false;
  std::FILE* out = std::fopen(to.string().c_str(), "wb");
  bool written = out != nullptr;
  char buffer[1 << 16];
  int n = 0;
  while (written && (n = gzread(in, buffer, sizeof buffer)) > 0)
    written = std::fwrite(buffer, 1, std::size_t(n), out) == std::size_t(n);
  gzclose(in);
  if (out && std::fclose(out) != 0) written = false;
  return written && n == 0;
#else
  (void)image, (void)to;
  return false;
#endif
}

}  // namespace media_images
