#include "medium_listing.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "batch.h"
#include "caption_text.h"
#include "medium_documents.h"
#include "ql_medium.h"

namespace {

// A Unix time as UTC, "2026-12-31 23:59:59", for any time a QL can stamp: from 1961 on, before
// the epoch that the C library's gmtime takes on every system.
std::string utcTime(std::int64_t time) {
  std::int64_t days = time / 86400, seconds = time % 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  // Days since 1970-01-01 to a civil date, in eras of 400 years of the Gregorian calendar.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2);
  char text[128];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

std::string kindOf(const MediumFile& file) {
  if (file.isDirectory()) return "directory";
  if (file.Quill) return "Quill document";
  if (file.Sealed) return "entry that cannot be read";
  // A medium kept on the medium, which a path leads into (a zip inside is known only once opened).
  if (file.Medium != MediumKind::Unknown && file.Medium != MediumKind::Zip)
    return std::string(mediumKindName(file.Medium)) + " image";
  switch (file.Type) {
    case 0: return "file";
    case 1: return "executable";
    case 2: return "relocatable";
    default: return "file of type " + std::to_string(file.Type);
  }
}

// "docs_amuse_doc in docs: Quill document, 4096 bytes, updated 2027-01-01 09:14:11"
std::string fileLine(const MediumFile& file) {
  std::string line = file.DisplayName;
  if (!file.Directory.empty()) line += " in " + safeMediumName(file.Directory);
  line += ": ";
  if (file.Deleted) line += "deleted ";
  line += kindOf(file) + ", " + (file.Deleted ? "at most " : "") + std::to_string(file.Length) + " byte" +
          (file.Length == 1 ? "" : "s");
  line += file.QlDate == 0 ? std::string(", no date") : ", updated " + utcTime(file.UpdateTime);
  return line;
}

// Lists the opened `medium`, kept in `depth` other media, then each medium a zip holds as a run
// that converts it walks into them, each opened in its turn and let go once listed.
bool listOpened(const std::string& name, const QlMedium& medium, bool deleted, int depth) {
  std::vector<const MediumFile*> shown;
  for (const MediumFile& file : medium.files())
    if (deleted || !file.Deleted) shown.push_back(&file);
  const std::size_t files = shown.size();
  std::string head = std::string(mediumKindName(medium.kind()));
  if (!medium.label().empty()) head += " \"" + safeMediumName(medium.label()) + "\"";
  head += ", " + std::to_string(files) + " file" + (files == 1 ? "" : "s");
  std::printf("%s: %s\n", terminalText(name).c_str(), terminalText(head).c_str());
  for (const MediumFile* file : shown)
    std::printf("%s: %s\n", terminalText(name).c_str(), terminalText(fileLine(*file)).c_str());
  std::fflush(stdout);
  bool whole = sayProblems(name, medium, deleted);
  for (std::size_t i = 0; i < medium.files().size(); ++i) {
    if (!walksInto(medium, medium.files()[i], depth)) continue;
    const std::string nestedName = nestedMediumName(name, medium, i);
    const MediumOpenResult nested = openNestedMedium(medium, i, depth);
    // A medium that cannot be opened leaves its files out of the listing, which is then no whole one.
    if (nested.Error) {
      printError(nestedName + ": " + nested.Error.Message);
      whole = false;
    } else if (nested.Medium) {
      whole = listOpened(nestedName, *nested.Medium, deleted, depth + 1) && whole;
    }
  }
  return whole;
}

bool listMedium(const std::string& name, bool deleted) {
  // A path through a medium names no file of the system's, whose "Not a directory" would puzzle.
  if (const std::optional<std::string> image = mediumLeadingInto(name)) {
    printError(name + ": a path inside the medium " + *image + ", which --list lists whole: list " + *image);
    return false;
  }
  const MediumOpenResult opened = openMediumFile(name, converterMediumOptions());
  if (!opened.Medium) {
    printError(name + ": " + opened.Error.Message);
    return false;
  }
  return listOpened(name, *opened.Medium, deleted, 0);
}

}  // namespace

bool listMedia(const Options& options) {
  bool allListed = true;
  for (const std::string& file : options.files) allListed = listMedium(file, options.deleted) && allListed;
  return allListed;
}

bool sayProblems(const std::string& name, const QlMedium& medium, bool deleted) {
  for (const std::string& problem : medium.problems()) printError(name + ": warning: " + problem);
  // Asked for deleted files where none can be found, the user hears why rather than nothing.
  if (deleted && medium.kind() == MediumKind::QxlWin)
    printError(name + ": warning: no deleted files are read from a QXL.WIN, which keeps no name of one");
  if (deleted && medium.kind() == MediumKind::Microdrive)
    printError(name + ": warning: no deleted files are read from a microdrive cartridge: what it keeps of one is not known");
  if (medium.listedWhole()) return true;
  printError(name + ": its directories could not be read whole, so some of its files may be missing");
  return false;
}
