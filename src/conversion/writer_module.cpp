/*
 * Answers the two calls a module gets, a document to write and a family to look up, as status
 * codes. Both compare versions before reading any other field, then work inside a try block, so
 * that a throw ends as a status and never crosses the C boundary.
 */
#include "writer_module.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace {

// Thrown through the writing when the converter's sink said no; the converter knows why.
struct SinkRefused {};

}  // namespace

namespace {

// The number goes first: the strings are read only when it matches, and must not be null then.
bool sameVersion(std::uint32_t interface, const char* programVersion, const char* identity) {
  return interface == kWriterModuleInterface && std::strcmp(programVersion, PLAINTEX_VERSION) == 0 &&
         std::strcmp(identity, kWriterModuleIdentity) == 0;
}

}  // namespace

int answerFamilyQuery(WriterModuleFamilyQuery* query,
                      std::optional<std::vector<std::string>> (*missing)(const std::string& family)) noexcept {
  if (!sameVersion(query->interface, query->programVersion, query->identity)) return kModuleOtherVersion;
  try {
    const std::optional<std::vector<std::string>> instead = missing(query->family);
    // No value means the family is there; an empty list still means it is missing.
    if (!instead) return kModuleWritten;
    for (const std::string& family : *instead) query->listed(query->context, family.c_str());
    return kModuleFamilyMissing;
  } catch (...) {
    return kModuleFailed;
  }
}

int answerWriterCall(WriterModuleCall* call, std::initializer_list<ModuleFormat> formats) noexcept {
  if (!sameVersion(call->interface, call->programVersion, call->identity)) return kModuleOtherVersion;
  try {
    const ModuleFormat* format = nullptr;
    // With no break, the last of two equal names wins.
    for (const ModuleFormat& held : formats)
      if (std::strcmp(held.name, call->format) == 0) format = &held;
    if (!format) {
      call->fail(call->context, ("no writer of " + std::string(call->format) + " here").c_str());
      return kModuleFailed;
    }
    format->write(*call->document, *call->options, [call](std::string_view bytes) {
      // Throwing unwinds the writer at the first refused piece.
      if (call->write(call->context, bytes.data(), bytes.size()) != 0) throw SinkRefused{};
    });
    return kModuleWritten;
  } catch (const SinkRefused&) {
    return kModuleSinkFailed;
  } catch (const std::bad_alloc&) {
    // Must precede std::exception, its base, or it would end as kModuleFailed.
    return kModuleOutOfMemory;
  } catch (const std::exception& error) {
    call->fail(call->context, error.what());
  } catch (...) {
    // Nothing of ours throws anything else; the caller says its own words.
  }
  // Reached from both handlers above, with or without a message.
  return kModuleFailed;
}
