// The table of formats: which a build writes, how their files are told, and the converter's
// manual page describing each of them as the table has it.
#include "output_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

#ifdef PLAINTEX_ZIP
constexpr bool kZip = true;
#else
constexpr bool kZip = false;
#endif
#ifdef PLAINTEX_PDF
constexpr bool kPdf = true;
#else
constexpr bool kPdf = false;
#endif

// Every format any build writes, in the order --to lists them, and whether this one does.
struct BuiltCase {
  const char* name;
  const char* file;  // named in the format's extension, in capitals
  bool built;
};
const BuiltCase kBuilt[] = {
    {"text", "LETTER.TXT", true}, {"html", "letter.HTML", true}, {"odt", "letter.Odt", kZip},
    {"docx", "letter.DOCX", kZip}, {"md", "notes.MD", true},     {"pdf", "letter.PDF", kPdf},
};

TEST(OutputFormat, ABuildWritesTheCoresFormatsAndThoseOfTheLibrariesItHas) {
  ASSERT_EQ(allFormats().size(), std::size(kBuilt));
  std::vector<std::string> built;
  for (std::size_t i = 0; i < std::size(kBuilt); ++i) {
    const BuiltCase& c = kBuilt[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(allFormats()[i].name, std::string(c.name));
    const OutputFormat* found = findFormat(c.name);
    EXPECT_EQ(found != nullptr, c.built);
    // A file in the extension of a format this build has is that format's; any build's is an
    // earlier conversion's output.
    EXPECT_EQ(formatOfFile(c.file), found);
    EXPECT_TRUE(hasOutputExtension(c.file));
    if (c.built) built.push_back(c.name);
  }
  std::vector<std::string> listed;
  for (const OutputFormat* format : builtFormats()) listed.push_back(format->name);
  EXPECT_EQ(listed, built);
  EXPECT_EQ(findFormat("rtf"), nullptr);
  EXPECT_EQ(formatOfFile("letter_doc"), nullptr);
  EXPECT_FALSE(hasOutputExtension("letter.doc"));
  EXPECT_FALSE(hasOutputExtension(".pdf"));  // a name that is all extension is none
}

// Each row is a format of its own: its name, its extension, its item and place in the Export
// menu, and a writer where the table can name one.
TEST(OutputFormat, EveryFormatHasItsOwnNameExtensionAndMenuItem) {
  std::set<std::string> names, extensions, items;
  std::vector<int> places;
  for (const OutputFormat& format : allFormats()) {
    SCOPED_TRACE(format.name);
    EXPECT_TRUE(names.insert(format.name).second);
    EXPECT_TRUE(extensions.insert(format.extension).second);
    EXPECT_TRUE(items.insert(format.menuItem).second);
    EXPECT_EQ(format.extension[0], '.');
    EXPECT_NE(std::string(format.filter).find(std::string("(*") + format.extension + ")"), std::string::npos);
    places.push_back(format.menuPlace);
    // A writer of the core's, or of libzip's where the build has it; the PDF's is src/pdf's.
    const bool written = format.place == WriterPlace::Core || (format.place == WriterPlace::ZipPackages && kZip);
    EXPECT_EQ(format.write != nullptr, written);
  }
  std::sort(places.begin(), places.end());
  for (std::size_t i = 0; i < places.size(); ++i) EXPECT_EQ(places[i], static_cast<int>(i));
  EXPECT_EQ(&textFormat(), &allFormats()[0]);
  EXPECT_EQ(laidOutTextFormat().name, std::string("text"));
  EXPECT_TRUE(laidOutTextFormat().formatted());
}

TEST(OutputFormat, NameListsReadAsASentence) {
  const std::vector<const OutputFormat*> formats{&allFormats()[0], &allFormats()[1], &allFormats()[4]};
  EXPECT_EQ(formatNameList(formats), "text, html, md");
  EXPECT_EQ(formatNameList(formats, "or"), "text, html or md");
  EXPECT_EQ(formatNameList(formats, "and", true), "text (the default), html and md (Markdown)");
  EXPECT_EQ(formatNameList({formats[1]}, "and"), "html");
  EXPECT_EQ(formatNameList({}, "and"), "");
}

// The lines of the manual page's item of `option` (".BR \-\-to =..." up to the next item), as
// one line of words.
std::string manualItem(const std::string& option, std::vector<std::string>* boldWords = nullptr) {
  std::ifstream in(PLAINTEX_CONVERT_MANUAL);
  EXPECT_TRUE(in) << PLAINTEX_CONVERT_MANUAL;
  std::string line, item;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind(".BR \\-\\-" + option + " =", 0) == 0) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line.rfind(".TP", 0) == 0) break;
    if (boldWords && line.rfind(".B ", 0) == 0 && std::all_of(line.begin() + 3, line.end(), ::islower))
      boldWords->push_back(line.substr(3));
    item += (item.empty() ? "" : " ") + line;
  }
  return item;
}

std::vector<const OutputFormat*> formatsWhere(bool (*which)(const OutputFormat& format)) {
  std::vector<const OutputFormat*> formats;
  for (const OutputFormat& format : allFormats())
    if (which(format)) formats.push_back(&format);
  return formats;
}

// The manual page is every build's: it describes every format of the table, in the table's
// order, and says which go to standard output and which take a face as the rows say.
TEST(OutputFormat, TheConvertersManualPageDescribesEveryFormatAsTheTableHasIt) {
  std::vector<std::string> described;
  const std::string to = manualItem("to", &described);
  std::vector<std::string> names;
  for (const OutputFormat& format : allFormats()) names.push_back(format.name);
  EXPECT_EQ(described, names) << to;
  const auto onStandardOutput =
      formatsWhere([](const OutputFormat& format) { return format.formatted() && format.toStandardOutput(); });
  const auto notThere = formatsWhere([](const OutputFormat& format) { return !format.toStandardOutput(); });
  const std::string writes = "writes " + formatNameList(onStandardOutput, "and") + "; " +
                             formatNameList(notThere, "and") + " are zip packages";
  EXPECT_NE(to.find(writes), std::string::npos) << writes << "\nis not in: " << to;
  const std::string font = manualItem("font");
  const std::string set =
      "Set " + formatNameList(formatsWhere([](const OutputFormat& format) { return format.face != FaceUse::Unused; }),
                              "and") +
      " in the face";
  EXPECT_EQ(font.rfind(set, 0), 0u) << set << "\ndoes not start: " << font;
}

// The desktop program's help is every build's too: its Export names every format as the menu
// does, in the menu's order.
TEST(OutputFormat, TheDesktopHelpNamesEveryExportAsTheMenuDoes) {
  std::ifstream in(PLAINTEX_DESKTOP_HELP);
  ASSERT_TRUE(in) << PLAINTEX_DESKTOP_HELP;
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string help = whole.str();
  const std::size_t start = help.find("<dt><b>Export</b></dt>");
  ASSERT_NE(start, std::string::npos);
  const std::string entry = help.substr(start, help.find("</dd>", start) - start);
  std::vector<std::string> named;
  const std::regex bold("<b>([^<]*)</b>");
  for (auto word = std::sregex_iterator(entry.begin(), entry.end(), bold); word != std::sregex_iterator(); ++word)
    named.push_back((*word)[1]);
  std::vector<const OutputFormat*> menu;
  for (const OutputFormat& format : allFormats()) menu.push_back(&format);
  std::sort(menu.begin(), menu.end(),
            [](const OutputFormat* a, const OutputFormat* b) { return a->menuPlace < b->menuPlace; });
  ASSERT_GT(named.size(), menu.size()) << entry;
  for (std::size_t i = 0; i < menu.size(); ++i) {
    std::string item = std::regex_replace(menu[i]->menuItem, std::regex("&| \\.\\.\\.$"), "");
    EXPECT_EQ(named[i + 1], item) << entry;  // after the menu's own name
  }
}

}  // namespace
