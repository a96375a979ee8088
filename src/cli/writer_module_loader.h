#pragma once
// The writers the batch converter keeps in modules of their own (writer_module.h), loaded at the
// first document of a run that needs one and kept for the rest of it, so that the converter
// itself needs neither the font libraries nor libzip.
#include <optional>
#include <string>
#include <vector>

#include "formatted_output.h"
#include "writer_module.h"

class WriterModule {
 public:
  // `description` names it in messages ("PDF writer"); `fromExecutable` is where it lies from the
  // folder of the converter's own file. Loads it.
  WriterModule(std::string description, const char* fromExecutable);
  WriterModule(const WriterModule&) = delete;
  WriterModule& operator=(const WriterModule&) = delete;

  // Writes the document in `format`, as the writer linked in would, throwing what it throws: the
  // sink's own exceptions as they are, std::bad_alloc, std::runtime_error. A module that is
  // missing or cannot be loaded is a std::runtime_error naming the module's file and the reason.
  void write(const char* format, const QuillDocument& document, const FormatOptions& options,
             const DataSink& sink) const;
  // The module's reader of zip archives, when it has one of this build; null otherwise.
  const ZipReader* zipReader() const;
  // Why the module cannot be used, in words; empty when it can.
  const std::string& failure() const { return error_; }

  // The families the system has instead, when the module embeds the system's faces and finds
  // none of `family`; nothing when it has one, or when the module cannot say (it is missing, or
  // embeds no faces), which its writing then says.
  std::optional<std::vector<std::string>> missingFamily(const std::string& family) const;

 private:
  std::string description_, file_;
  void* module_ = nullptr;
  WriterModuleEntry entry_ = nullptr;
  WriterModuleFamilyCheck familyCheck_ = nullptr;
  std::string error_;  // why there is no entry
};
