/*
 * Asks the system for a file's volume and number, through a handle on Windows and stat elsewhere,
 * and compares two names by that pair.
 */
#include "file_identity.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

std::optional<FileIdentity> identityOfFile(const std::filesystem::path& name) {
#ifdef _WIN32
  // No access asked for: this opens a file that is locked for reading too; the backup flag lets
  // it open a folder.
  HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information);
  // Closed before the result is looked at, so that a failed query leaves no handle open.
  CloseHandle(handle);
  if (!known) return std::nullopt;
  // Widened before the shift, which 32 bits could not hold: halves 1 and 2 give 0x100000002.
  return FileIdentity{information.dwVolumeSerialNumber,
                      std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
#else
  struct stat status;
  if (::stat(name.c_str(), &status) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
#endif
}

bool isSameFile(const std::filesystem::path& output, const std::filesystem::path& input) {
  const std::optional<FileIdentity> written = identityOfFile(output);
  // Two empty optionals compare equal, so without the first test two missing files would count as
  // one.
  return written && written == identityOfFile(input);
}
