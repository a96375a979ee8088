// The QL media reader: the images of ../shared/media (made by other tools) listed and read
// against their published names, lengths and digests and the corpus documents; then media built
// here (tools/ql_media_builder.h) and damaged in each medium's own terms, which must list what
// survives and name what does not, without a crash, a hang or a large allocation.
#include "ql_medium.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include "media_images.h"
#include "pc_document.h"
#include "ql_media_builder.h"
#include "quill_fixture.h"
#include "sha256.h"
#ifdef PLAINTEX_ZIP
#include "zip_archive.h"
#include "zip_archive_reader.h"
#include "zip_fixture.h"
#endif

using namespace quill_fixture;
using namespace std::string_literals;
using pc_document::withPcNumbers;
namespace build = ql_media_builder;

namespace {

std::string asString(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }
#ifdef PLAINTEX_ZIP
std::vector<unsigned char> asBytes(const std::string& text) { return std::vector<unsigned char>(text.begin(), text.end()); }
#endif

// Zips are read through libzip where the build has it, as the programs read them.
MediumOptions readerOptions() {
  MediumOptions options;
#ifdef PLAINTEX_ZIP
  options.Zip = &libzipReader();
#endif
  return options;
}

// --- the images made by other tools ---

const std::string kLibC68 = "350644300e71239f356a56f594dd0c08bd359f410652ffdc666ee2d5702ea7bb";
const std::string kDemos2 = "69e30a182b5a9bff8941861c9e3f121e566a40efc0419d0cf8e13747076cf7ea";
const std::string kAmuse = "8f58171820934e3b99b8f82e0903c7e256f9d5a3cc956c86ccb61198871eb6e0";
const std::string kTypefaces = "ed22ec70c0939e8e5319d1ae2683a320fe886e3f80fd4bae932bb312681f46a4";
const std::string kNote = "d079c6f48a8196656143737256739d81f4031d303b9498329ca4e54f37d959bf";
const std::string kHello = "5c4be5b472d9f03a18c404fed96bb93179f1d1d7fbcb4426a64c3cb8982ab06a";
const std::string kJunk = "f541874101876255b4baf3a739778d04cb9cba25ffa38b30bc1fb8b0701f2a45";

struct Listed {
  std::string directory, name;
  std::uint64_t length;
  std::string sha256;     // of the data; for a deleted file, of the whole corpus document
  const char* corpus;     // the corpus document it is, or nullptr
  bool deleted = false;
  unsigned char type = 0;
  std::uint64_t corpusLength = 0;  // for a deleted document, where its own header says it ends
};

std::vector<Listed> floppyFiles(std::uint64_t deletedLength) {
  return {
      {"", "libC68_doc", 62182, kLibC68, "libC68.doc"},
      {"", "DEMOS2_DOC", 20480, kDemos2, "DEMOS2.DOC"},
      {"", "deleted_doc", deletedLength, kAmuse, "amuse.doc", true, 0, 3690},
      {"", "note_txt", 62, kNote, nullptr},
      {"", "typefaces_doc", 2048, kTypefaces, "typefaces.doc"},
      {"", "amuse_doc", 4096, kAmuse, "amuse.doc"},
      {"", "hello_bas", 43, kHello, nullptr},
      {"", "junk_bin", 3000, kJunk, nullptr, false, 1},
      {"", "docs", 128, "", nullptr, false, 0xFF},
      {"docs", "docs_typefaces_doc", 2048, kTypefaces, "typefaces.doc"},
      {"docs", "docs_amuse_doc", 4096, kAmuse, "amuse.doc"},
  };
}

std::vector<Listed> qxlFiles() {
  return {
      {"", "libC68_doc", 62182, kLibC68, "libC68.doc"},
      {"", "DEMOS2_DOC", 20480, kDemos2, "DEMOS2.DOC"},
      {"", "note_txt", 62, kNote, nullptr},
      {"", "typefaces_doc", 2048, kTypefaces, "typefaces.doc"},
      {"", "amuse_doc", 4096, kAmuse, "amuse.doc"},
      {"", "hello_bas", 43, kHello, nullptr},
      {"", "docs", 192, "", nullptr, false, 0xFF},
      {"docs", "docs_typefaces_doc", 2048, kTypefaces, "typefaces.doc"},
      {"docs", "docs_amuse_doc", 4096, kAmuse, "amuse.doc"},
      {"docs", "docs_sub", 64, "", nullptr, false, 0xFF},
      {"docs_sub", "docs_sub_note_txt", 62, kNote, nullptr},
  };
}

struct ImageCase {
  const char* image;
  MediumKind kind;
  std::string label;
  std::vector<Listed> files;
  // Kept in a zip archive, as QL software travels, with the corpus documents beside it: the
  // image is read from the archive and then as from its file.
  bool zipped = false;
};

std::vector<ImageCase> imageCases() {
  return {
      {"ql5a_corpus.img", MediumKind::FloppyDD, "CORPUS_DD", floppyFiles(4544)},
      {"ql5b_corpus.img", MediumKind::FloppyHD, "CORPUS_HD", floppyFiles(4544)},
      {"qled_corpus.img", MediumKind::FloppyED, "CORPUS_ED", floppyFiles(6080)},
      {"qxl_corpus.win", MediumKind::QxlWin, "CORPUS_WIN", qxlFiles()},
      {"qxl_corpus_spg2.win", MediumKind::QxlWin, "CORPUS_SPG2", qxlFiles()},
      {"mdv_corpus.mdv", MediumKind::Microdrive, "",
       {
           {"", "libC68_doc", 62182, kLibC68, "libC68.doc"},
           {"", "DEMOS2_DOC", 20480, kDemos2, "DEMOS2.DOC"},
           {"", "amuse_doc", 4096, kAmuse, "amuse.doc"},
           {"", "typefaces_doc", 2048, kTypefaces, "typefaces.doc"},
           {"", "note_txt", 62, kNote, nullptr},
       }},
  };
}

const std::string& kMediaImages = media_images::kFolder;
const std::string kCorpus = PLAINTEX_CORPUS;

// The image unpacked into `folder` under `name`; empty when it cannot be.
std::string unpackImage(const TempDir& folder, const std::string& image, const std::string& name) {
  return media_images::unpack(image, folder.file(name)) ? folder.file(name) : std::string();
}

#ifdef PLAINTEX_ZIP
std::vector<ImageCase> zippedImageCases() {
  std::vector<ImageCase> cases = imageCases();
  for (ImageCase& c : cases) c.zipped = true;
  return cases;
}

// A zip made on a PC: no QDOS field, names as the PC has them; the corpus documents beside the
// image, one of them stored rather than packed, one in a folder.
std::unique_ptr<QlMedium> zipHolding(const std::string& image, const std::string& imageName) {
  using zip_fixture::Entry;
  Entry stored{"DEMOS2.DOC", readFile(kCorpus + "/DEMOS2.DOC")};
  stored.deflated = false;
  const std::string zip = zip_fixture::makeZip({
      Entry{"images/" + imageName, readFile(image)},
      Entry{"amuse.doc", readFile(kCorpus + "/amuse.doc")},
      stored,
      Entry{"docs/typefaces_doc", readFile(kCorpus + "/typefaces.doc")},
      Entry{"readme.txt", "not a document"},
  });
  MediumOpenResult opened = openMedium(asBytes(zip), readerOptions());
  EXPECT_TRUE(opened.Medium) << opened.Error.Message;
  if (!opened.Medium) return nullptr;
  const QlMedium& medium = *opened.Medium;
  EXPECT_EQ(medium.kind(), MediumKind::Zip);
  EXPECT_EQ(medium.problems(), std::vector<std::string>());
  struct Want {
    std::string name, directory;
    const char* corpus;
  };
  const std::vector<Want> want = {{"images", "", nullptr},       {imageName, "images", nullptr},
                                  {"amuse.doc", "", "amuse.doc"}, {"DEMOS2.DOC", "", "DEMOS2.DOC"},
                                  {"docs", "", nullptr},          {"typefaces_doc", "docs", "typefaces.doc"},
                                  {"readme.txt", "", nullptr}};
  EXPECT_EQ(medium.files().size(), want.size());
  for (std::size_t i = 0; i < std::min(want.size(), medium.files().size()); ++i) {
    const MediumFile& file = medium.files()[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(file.Name, want[i].name);
    EXPECT_EQ(file.DisplayName, want[i].name);
    EXPECT_EQ(file.Directory, want[i].directory);
    EXPECT_EQ(file.Quill, want[i].corpus != nullptr);
    if (want[i].corpus) {
      EXPECT_EQ(asString(medium.read(i).Bytes), readFile(kCorpus + "/" + want[i].corpus));
    }
  }
  const MediumReadResult inner = medium.read(1);
  EXPECT_TRUE(inner.read()) << inner.Error.Message;
  EXPECT_EQ(asString(inner.Bytes), readFile(image));
  MediumOpenResult nested = openMedium(inner.Bytes, readerOptions());
  return std::move(nested.Medium);
}
#endif

class MediaImages : public ::testing::TestWithParam<ImageCase> {};

TEST_P(MediaImages, EveryFileIsListedAndReadAsTheOtherToolsWroteIt) {
  const ImageCase& c = GetParam();
#ifndef PLAINTEX_TEST_ZLIB
  GTEST_SKIP() << "no zlib in this build to unpack " << c.image;
#endif
  if (!fileExists(kMediaImages + "/" + c.image + ".gz")) GTEST_SKIP() << "no " << c.image << ".gz in " << kMediaImages;
  TempDir folder;
  // Told by its content: the name says nothing.
  const std::string image = unpackImage(folder, c.image, "medium.txt");
  ASSERT_FALSE(image.empty());
  MediumOpenResult opened = openMediumFile(image);
#ifdef PLAINTEX_ZIP
  if (c.zipped) opened.Medium = zipHolding(image, c.image);
#endif
  ASSERT_TRUE(opened.Medium) << opened.Error.Message;
  const QlMedium& medium = *opened.Medium;
  EXPECT_EQ(medium.kind(), c.kind);
  EXPECT_EQ(medium.label(), c.label);
  EXPECT_EQ(medium.problems(), std::vector<std::string>());
  EXPECT_TRUE(medium.listedWhole());
  const std::vector<MediumFile>& files = medium.files();
  ASSERT_EQ(files.size(), c.files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Listed& want = c.files[i];
    const MediumFile& got = files[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.Name, want.name);
    EXPECT_EQ(got.DisplayName, want.name);
    EXPECT_EQ(got.Directory, want.directory);
    if (!want.directory.empty()) {
      ASSERT_GE(got.Parent, 0);
      EXPECT_EQ(files[static_cast<std::size_t>(got.Parent)].Name, want.directory);
    } else {
      EXPECT_EQ(got.Parent, -1);
    }
    EXPECT_EQ(got.Length, want.length);
    EXPECT_EQ(got.Deleted, want.deleted);
    EXPECT_EQ(got.Type, want.type);
    EXPECT_EQ(got.Quill, want.corpus != nullptr);
    EXPECT_EQ(got.UpdateTime, std::int64_t{got.QlDate} - 283996800);
    if (want.name == "junk_bin") {
      EXPECT_EQ(got.DataSpace, 1024u);
    }

    const MediumReadResult read = medium.read(i, QlMedium::Deleted::Read);
    ASSERT_TRUE(read.read()) << read.Error.Message;
    const std::string data = asString(read.Bytes);
    if (want.deleted) {
      // Cut where the document's own header says it ends: the rest of its last block is slack.
      ASSERT_EQ(read.Bytes.size(), want.corpusLength);
      const MediumReadResult refused = medium.read(i);
      EXPECT_EQ(refused.Error.Kind, MediumFailure::Deleted);
      EXPECT_TRUE(refused.Bytes.empty());
      const std::string corpus = readFile(kCorpus + "/" + want.corpus);
      EXPECT_EQ(sha256Hex(corpus), want.sha256);
      EXPECT_EQ(data, corpus.substr(0, want.corpusLength));
      continue;
    }
    ASSERT_EQ(read.Bytes.size(), want.length);
    if (!want.sha256.empty()) {
      EXPECT_EQ(sha256Hex(data), want.sha256);
    }
    if (want.corpus) {
      EXPECT_EQ(data, readFile(kCorpus + "/" + want.corpus));
    }
  }
  EXPECT_EQ(medium.read(files.size()).Error.Kind, MediumFailure::NoSuchFile);
}

std::string imageCaseName(const ::testing::TestParamInfo<ImageCase>& info) {
  std::string name = info.param.image;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}
INSTANTIATE_TEST_SUITE_P(Images, MediaImages, ::testing::ValuesIn(imageCases()), imageCaseName);
#ifdef PLAINTEX_ZIP
INSTANTIATE_TEST_SUITE_P(ZippedImages, MediaImages, ::testing::ValuesIn(zippedImageCases()), imageCaseName);
#endif

TEST(MediaReader, ADocumentIsNoMediumWhateverItsName) {
  TempDir folder;
  writeFile(folder.file("disk.img"), readFile(kCorpus + "/amuse.doc"));
  const MediumOpenResult opened = openMediumFile(folder.file("disk.img"));
  EXPECT_FALSE(opened.Medium);
  EXPECT_EQ(opened.Error.Kind, MediumFailure::NotAMedium);
  EXPECT_EQ(openMediumFile(folder.file("missing.img")).Error.Kind, MediumFailure::CannotOpen);
  EXPECT_EQ(openMediumFile(folder.name()).Error.Kind, MediumFailure::CannotOpen);
}

}  // namespace

namespace {

// --- media built here ---

// A Quill document's file header and then `length` bytes of text in all.
std::string quillData(std::size_t length, char fill) {
  std::string data("\x00\x14vrm1qdf0", 10);
  data.resize(std::max<std::size_t>(length, data.size()), fill);
  return data;
}

std::vector<build::FileSpec> sampleFiles(bool directories) {
  std::vector<build::FileSpec> files = {
      build::file("letter_doc", quillData(3500, 'l'), 1798665251),
      build::file("notes_txt", "plain words, no document"),
      build::file("empty", ""),
  };
  if (directories)
    files.push_back(build::directory("work", {build::file("work_plan_doc", quillData(5000, 'p')),
                                              build::directory("work_old", {build::file("work_old_a_txt", std::string(700, 'a'))})}));
  return files;
}

struct Expected {
  std::string name, directory, data;
  bool quill;
};

std::vector<Expected> sampleListing(bool directories) {
  std::vector<Expected> files = {
      {"letter_doc", "", quillData(3500, 'l'), true},
      {"notes_txt", "", "plain words, no document", false},
      {"empty", "", "", false},
  };
  if (directories) {
    files.push_back({"work", "", "", false});
    files.push_back({"work_plan_doc", "work", quillData(5000, 'p'), true});
    files.push_back({"work_old", "work", "", false});
    files.push_back({"work_old_a_txt", "work_old", std::string(700, 'a'), false});
  }
  return files;
}

std::unique_ptr<QlMedium> opened(std::vector<unsigned char> image) {
  MediumOpenResult result = openMedium(std::move(image), readerOptions());
  EXPECT_TRUE(result.Medium) << result.Error.Message;
  return std::move(result.Medium);
}

std::size_t indexOf(const QlMedium& medium, std::string_view name) {
  const auto& files = medium.files();
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].Name == name) return i;
  ADD_FAILURE() << "no " << name << " listed";
  return files.size();
}

#ifdef PLAINTEX_ZIP
// The files as a QL's zip tool keeps them: each directory a folder ("work/work_plan_doc"), each
// file with its QDOS header in the extra field.
void addZipEntries(const std::vector<build::FileSpec>& files, const std::string& folder,
                   std::vector<zip_fixture::Entry>& entries, zip_fixture::QdosField field) {
  for (const build::FileSpec& spec : files) {
    if (spec.Type == 0xFF) {
      addZipEntries(spec.Files, folder + spec.Name + "/", entries, field);
      continue;
    }
    zip_fixture::Entry entry{folder + spec.Name, spec.Data, field};
    entry.madeOnQl = true;
    entry.qlDate = spec.QlDate;
    entries.push_back(entry);
  }
}
std::vector<unsigned char> zipOf(const std::vector<build::FileSpec>& files, zip_fixture::QdosField field) {
  std::vector<zip_fixture::Entry> entries;
  addZipEntries(files, "", entries, field);
  return asBytes(zip_fixture::makeZip(entries));
}
#endif

struct BuiltCase {
  const char* name;
  MediumKind kind;
  bool directories;
  std::function<std::vector<unsigned char>(const std::vector<build::FileSpec>&)> build;
};

std::vector<BuiltCase> builtCases() {
  return {
      {"FloppyDD", MediumKind::FloppyDD, true, [](const auto& f) { return build::FloppyImage(build::Density::DD, f).bytes(); }},
      {"FloppyHD", MediumKind::FloppyHD, true, [](const auto& f) { return build::FloppyImage(build::Density::HD, f).bytes(); }},
      {"FloppyED", MediumKind::FloppyED, true, [](const auto& f) { return build::FloppyImage(build::Density::ED, f).bytes(); }},
      {"QxlOneSectorAGroup", MediumKind::QxlWin, true, [](const auto& f) { return build::QxlImage(1, 512, f).bytes(); }},
      {"QxlFourSectorsAGroup", MediumKind::QxlWin, true, [](const auto& f) { return build::QxlImage(4, 300, f).bytes(); }},
      {"Microdrive", MediumKind::Microdrive, false, [](const auto& f) { return build::MicrodriveImage(f).bytes(); }},
#ifdef PLAINTEX_ZIP
      {"ZipMadeOnAQl", MediumKind::Zip, true, [](const auto& f) { return zipOf(f, zip_fixture::QdosField::Qdos02); }},
      {"ZipWithQzhdHeaders", MediumKind::Zip, true, [](const auto& f) { return zipOf(f, zip_fixture::QdosField::Qzhd); }},
#endif
  };
}

class BuiltMedia : public ::testing::TestWithParam<BuiltCase> {};

TEST_P(BuiltMedia, EveryFileIsListedAndReadAsItWasPut) {
  const BuiltCase& c = GetParam();
  const std::unique_ptr<QlMedium> medium = opened(c.build(sampleFiles(c.directories)));
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->kind(), c.kind);
  EXPECT_EQ(medium->label(), c.kind == MediumKind::Zip ? "" : "BUILT");
  EXPECT_EQ(medium->problems(), std::vector<std::string>());
  EXPECT_TRUE(medium->listedWhole());
  const std::vector<Expected> want = sampleListing(c.directories);
  ASSERT_EQ(medium->files().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const MediumFile& file = medium->files()[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(file.Name, want[i].name);
    EXPECT_EQ(file.Directory, want[i].directory);
    EXPECT_EQ(file.Quill, want[i].quill);
    EXPECT_FALSE(file.Deleted);
    const MediumReadResult read = medium->read(i);
    ASSERT_TRUE(read.read()) << read.Error.Message;
    if (!file.isDirectory()) {
      EXPECT_EQ(file.Length, want[i].data.size());
      EXPECT_EQ(asString(read.Bytes), want[i].data);
    }
  }
  EXPECT_EQ(medium->files()[0].UpdateTime, 1798665251 - 283996800);
}

// Cut short and with bytes changed anywhere, a medium still opens or fails by name, and each of its
// files reads whole or fails by name.
TEST_P(BuiltMedia, CutOrScrambledItNeverBreaksTheReader) {
  const BuiltCase& c = GetParam();
  const std::vector<unsigned char> image = c.build(sampleFiles(c.directories));
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    std::vector<unsigned char> damaged = image;
    if (round % 3 == 0) damaged.resize(random() % image.size());
    // The header and maps are in the first few kilobytes: change bytes there most.
    for (int flip = 0; flip < 1 + round % 8 && !damaged.empty(); ++flip) {
      const std::size_t span = std::min<std::size_t>(damaged.size(), random() % 2 ? 8192 : damaged.size());
      damaged[random() % span] = static_cast<unsigned char>(random());
    }
    MediumOpenResult result = openMedium(damaged, readerOptions());
    if (!result.Medium) {
      EXPECT_NE(result.Error.Kind, MediumFailure::None);
      EXPECT_FALSE(result.Error.Message.empty());
      continue;
    }
    for (std::size_t i = 0; i < result.Medium->files().size(); ++i) {
      const MediumReadResult read = result.Medium->read(i, QlMedium::Deleted::Read);
      if (read.read() && result.Medium->files()[i].Deleted) {
        EXPECT_LE(read.Bytes.size(), result.Medium->files()[i].Length);
      } else if (read.read()) {
        EXPECT_EQ(read.Bytes.size(), result.Medium->files()[i].Length);
      } else {
        EXPECT_FALSE(read.Error.Message.empty());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Built, BuiltMedia, ::testing::ValuesIn(builtCases()),
                         [](const ::testing::TestParamInfo<BuiltCase>& info) { return std::string(info.param.name); });

// A medium damaged in its own terms: which files still read, which fail and how, and whether the
// listing says something was wrong.
struct DamageCase {
  const char* name;
  std::function<std::vector<unsigned char>()> image;
  std::vector<std::pair<std::string, MediumFailure>> reads;  // files not named here read whole
  bool problems = false;
  bool listedWhole = true;  // false when the damage may hide files from the listing
};

void put32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}
void put16(unsigned char* at, std::uint32_t value) {
  at[0] = static_cast<unsigned char>(value >> 8);
  at[1] = static_cast<unsigned char>(value);
}

const auto files = [] { return sampleFiles(true); };

std::vector<DamageCase> damageCases() {
  using F = MediumFailure;
  return {
      {"FloppyBlockMissingFromTheMap",
       [] {
         build::FloppyImage image(build::Density::DD, files());
         image.setMap(image.placed("letter_doc").Groups[1], 0xFDF, 0xFFF);
         return image.bytes();
       },
       {{"letter_doc", F::Hole}}},
      {"FloppyBlockBeyondTheImage",
       [] {
         build::FloppyImage image(build::Density::DD, files());
         const build::Placed& letter = image.placed("letter_doc");
         image.setMap(letter.Groups[2], 0xFDF, 0xFFF);
         image.setMap(image.groups() - 1, letter.Location, 2);
         std::vector<unsigned char> bytes = image.bytes();
         bytes.resize(700 * 1024);
         return bytes;
       },
       {{"letter_doc", F::Hole}}},
      {"FloppyBlocksBeyondTheLengthAreIgnored",
       [] {
         build::FloppyImage image(build::Density::HD, files());
         image.setMap(image.groups() - 1, image.placed("letter_doc").Location, 9);
         return image.bytes();
       },
       {}},
      {"FloppyLengthBeyondTheMedium",
       [] {
         build::FloppyImage image(build::Density::DD, files());
         put32(image.entry("notes_txt"), 0xFFFFFFF0);
         return image.bytes();
       },
       {{"notes_txt", F::BeyondMedium}}},
      {"FloppyDirectoryThatHoldsTheRoot",
       [] {
         build::FloppyImage image(build::Density::DD, files());
         put16(image.entry("work_old") + 0x3A, 1);
         return image.bytes();
       },
       {},
       true},
      {"FloppyDirectoryThatHoldsItself",
       [] {
         build::FloppyImage image(build::Density::ED, files());
         put16(image.entry("work_old") + 0x3A, image.placed("work_old").Location + 1);
         unsigned char* inside = image.entry("work_old_a_txt");
         put16(inside + 0x0E, 8);
         std::memcpy(inside + 0x10, "work_old", 8);
         inside[5] = 0xFF;
         put16(inside + 0x3A, image.placed("work_old").Location + 1);
         return image.bytes();
       },
       {},
       true},
      {"FloppyRootLongerThanItsBlocks",
       [] {
         build::FloppyImage image(build::Density::DD, files());
         image.RootLength = 0xFFFF * 512;
         return image.bytes();
       },
       {},
       true,
       false},
      {"QxlChainThatLoops",
       [] {
         build::QxlImage image(1, 512, files());
         const build::Placed& letter = image.placed("letter_doc");
         image.Next[letter.Groups[4]] = static_cast<std::uint16_t>(letter.Groups[1]);
         return image.bytes();
       },
       {{"letter_doc", F::BrokenChain}}},
      {"QxlChainThatLeavesTheMedium",
       [] {
         build::QxlImage image(1, 512, files());
         image.Next[image.placed("letter_doc").Groups[2]] = 60000;
         return image.bytes();
       },
       {{"letter_doc", F::BrokenChain}}},
      {"QxlChainThatEndsEarly",
       [] {
         build::QxlImage image(1, 512, files());
         image.Next[image.placed("work_plan_doc").Groups[3]] = 0;
         return image.bytes();
       },
       {{"work_plan_doc", F::BrokenChain}}},
      {"QxlGroupPastTheEndOfTheImage",
       [] {
         build::QxlImage image(1, 512, files());
         std::vector<unsigned char> bytes = image.bytes();
         bytes.resize(image.placed("work_old_a_txt").Groups.back() * image.groupBytes());
         return bytes;
       },
       {{"work_old_a_txt", F::BrokenChain}}},
      {"QxlLengthBeyondTheMedium",
       [] {
         build::QxlImage image(2, 512, files());
         put32(image.entry("work_plan_doc"), 0xFFFFFFFF);
         return image.bytes();
       },
       {{"work_plan_doc", F::BeyondMedium}}},
      {"QxlEntryThatNamesNoGroup",
       [] {
         build::QxlImage image(1, 512, files());
         put16(image.entry("notes_txt") + 0x3A, 0);
         return image.bytes();
       },
       {{"notes_txt", F::BrokenChain}},
       true,
       false},
      {"QxlDirectoryThatHoldsItsParent",
       [] {
         build::QxlImage image(1, 512, files());
         put16(image.entry("work_old") + 0x3A, image.placed("work").Location);
         return image.bytes();
       },
       {},
       true},
      {"QxlRootLongerThanTheMedium",
       [] {
         build::QxlImage image(1, 512, files());
         image.RootLength = 0xFFFFFFFF;
         return image.bytes();
       },
       {},
       true,
       false},
      {"MicrodriveDataThatFailsItsChecksum",
       [] {
         build::MicrodriveImage image(sampleFiles(false));
         image.Sectors[image.placed("letter_doc").Groups[3]].BadData = true;
         return image.bytes();
       },
       {{"letter_doc", F::Hole}}},
      {"MicrodriveSectorMissingFromTheTape",
       [] {
         build::MicrodriveImage image(sampleFiles(false));
         image.Sectors[image.placed("notes_txt").Groups[0]].Present = false;
         return image.bytes();
       },
       {{"notes_txt", F::Hole}}},
      {"MicrodriveSectorThatSaysItIsFree",
       [] {
         build::MicrodriveImage image(sampleFiles(false));
         image.Sectors[image.placed("letter_doc").Groups[1]].Own = {0xFD, 0};
         return image.bytes();
       },
       {{"letter_doc", F::Hole}}},
      {"MicrodriveLengthBeyondTheMedium",
       [] {
         build::MicrodriveImage image(sampleFiles(false));
         put32(image.entry("notes_txt"), 0x7FFFFFFF);
         return image.bytes();
       },
       {{"notes_txt", F::BeyondMedium}}},
  };
}

class DamagedMedia : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedMedia, TheFilesThatSurviveAreReadAndTheOthersFailByName) {
  const DamageCase& c = GetParam();
  const std::unique_ptr<QlMedium> medium = opened(c.image());
  ASSERT_TRUE(medium);
  EXPECT_EQ(!medium->problems().empty(), c.problems) << ::testing::PrintToString(medium->problems());
  EXPECT_EQ(medium->listedWhole(), c.listedWhole);
  const std::vector<Expected> sample = sampleListing(medium->kind() != MediumKind::Microdrive);
  for (std::size_t i = 0; i < medium->files().size(); ++i) {
    const MediumFile& file = medium->files()[i];
    SCOPED_TRACE(file.Name);
    const auto failing = std::find_if(c.reads.begin(), c.reads.end(), [&](const auto& r) { return r.first == file.Name; });
    const MediumReadResult read = medium->read(i);
    if (failing != c.reads.end()) {
      EXPECT_EQ(read.Error.Kind, failing->second);
      EXPECT_EQ(read.Error.Message.rfind(file.Name + ": ", 0), 0u) << read.Error.Message;
      EXPECT_TRUE(read.Bytes.empty());
      continue;
    }
    ASSERT_TRUE(read.read()) << read.Error.Message;
    const auto want = std::find_if(sample.begin(), sample.end(), [&](const Expected& e) { return e.name == file.Name; });
    if (want != sample.end() && !file.isDirectory()) {
      EXPECT_EQ(asString(read.Bytes), want->data);
    }
  }
  // Every file the damage leaves alone is still listed.
  for (const Expected& e : sample) {
    const bool cutOff = c.problems && e.directory == "work_old";
    if (!cutOff) {
      EXPECT_LT(indexOf(*medium, e.name), medium->files().size()) << e.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedMedia, ::testing::ValuesIn(damageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// A QXL.WIN file is read from the disk as its files need it, not held whole: a file whose groups
// lie out of order reads as its chain says, and the image file cut short after it was opened
// makes the files past the cut fail by name while the others still read.
TEST(MediaReader, AQxlWinFileIsReadAsItsChainsSayAndACutFileFailsByName) {
  build::QxlImage image(1, 512, files());
  const std::vector<std::uint32_t> groups = image.placed("letter_doc").Groups;
  ASSERT_GE(groups.size(), 4u);
  image.Next[groups[0]] = static_cast<std::uint16_t>(groups[2]);
  image.Next[groups[2]] = static_cast<std::uint16_t>(groups[1]);
  image.Next[groups[1]] = static_cast<std::uint16_t>(groups[3]);
  std::vector<unsigned char> bytes = image.bytes();
  std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(groups[1] * image.groupBytes()),
                   bytes.begin() + static_cast<std::ptrdiff_t>((groups[1] + 1) * image.groupBytes()),
                   bytes.begin() + static_cast<std::ptrdiff_t>(groups[2] * image.groupBytes()));
  TempDir folder;
  writeFile(folder.file("disk.win"), asString(bytes));
  const MediumOpenResult opened = openMediumFile(folder.file("disk.win"));
  ASSERT_TRUE(opened.Medium) << opened.Error.Message;
  const QlMedium& medium = *opened.Medium;
  const std::vector<Expected> want = sampleListing(true);
  ASSERT_EQ(medium.files().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    if (!medium.files()[i].isDirectory()) {
      EXPECT_EQ(asString(medium.read(i).Bytes), want[i].data) << want[i].name;
    }
#ifndef _WIN32
  // (Windows reads the image whole.)
  const std::uint32_t last = image.placed("work_plan_doc").Groups.back();
  std::filesystem::resize_file(pathFromUtf8(folder.file("disk.win")), std::uint64_t{last} * image.groupBytes());
  const MediumReadResult cut = medium.read(indexOf(medium, "work_plan_doc"));
  EXPECT_EQ(cut.Error.Kind, MediumFailure::BrokenChain);
  EXPECT_EQ(cut.Error.Message, "work_plan_doc: group " + std::to_string(last) + " lies beyond the end of the image");
  EXPECT_EQ(asString(medium.read(indexOf(medium, "letter_doc")).Bytes), want[0].data);
#endif
}

// The medium's own description broken beyond use: opening fails, by name.
TEST(MediaReader, AMediumWhoseDescriptionCannotBeUsedFailsToOpen) {
  struct Case {
    const char* name;
    std::function<std::vector<unsigned char>()> image;
  };
  const std::vector<Case> cases = {
      {"floppy cut within its map", [] { auto b = build::FloppyImage(build::Density::HD, files()).bytes(); b.resize(1000); return b; }},
      {"floppy with no sectors a track", [] { auto b = build::FloppyImage(build::Density::DD, files()).bytes(); put16(b.data() + 0x1A, 0); return b; }},
      {"floppy with no sectors a group", [] { auto b = build::FloppyImage(build::Density::DD, files()).bytes(); put16(b.data() + 0x20, 0); return b; }},
      {"floppy with three sides", [] { auto b = build::FloppyImage(build::Density::DD, files()).bytes(); put16(b.data() + 0x1C, 27); return b; }},
      {"QXL.WIN with no groups", [] { auto b = build::QxlImage(1, 512, files()).bytes(); put16(b.data() + 0x2A, 0); return b; }},
      {"QXL.WIN whose map runs past it", [] { auto b = build::QxlImage(1, 512, files()).bytes(); put16(b.data() + 0x2A, 0xFFFF); b.resize(4096); return b; }},
      {"QXL.WIN with no sectors a group", [] { auto b = build::QxlImage(1, 512, files()).bytes(); put16(b.data() + 0x22, 0); return b; }},
      {"QXL.WIN whose root is the map", [] { auto b = build::QxlImage(1, 512, files()).bytes(); put16(b.data() + 0x34, 0); return b; }},
      {"microdrive without its map sector", [] { build::MicrodriveImage m(sampleFiles(false)); m.Sectors[0].Present = false; return m.bytes(); }},
      // A freed sector full of filler where the map still names the directory: its "length"
      // would be 2.8 GB.
      {"microdrive whose directory sector is filler",
       [] {
         build::MicrodriveImage m(sampleFiles(false));
         for (auto& s : m.Sectors)
           if (s.Map[0] == 0) {
             s.Own = {0xFD, 0};
             for (std::size_t k = 0; k < s.Data.size(); ++k) s.Data[k] = k % 2 ? 0x55 : 0xAA;
           }
         return m.bytes();
       }},
      {"microdrive whose directory is longer than a cartridge",
       [] {
         build::MicrodriveImage m(sampleFiles(false));
         for (auto& s : m.Sectors)
           if (s.Map[0] == 0 && s.Map[1] == 0) put32(s.Data.data(), 0xAA55AA55);
         return m.bytes();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MediumOpenResult result = openMedium(c.image());
    EXPECT_FALSE(result.Medium);
    EXPECT_EQ(result.Error.Kind, MediumFailure::Damaged);
    EXPECT_FALSE(result.Error.Message.empty());
  }
  // One group larger than the whole image is refused before any of it is read.
  std::vector<unsigned char> huge = build::FloppyImage(build::Density::DD, files()).bytes();
  put16(huge.data() + 0x18, 0xFFFF);
  put16(huge.data() + 0x20, 0x8000);
  EXPECT_EQ(openMedium(huge).Error.Message, "QL5A floppy (DD): its groups (32768 sectors each) are no floppy's");
  EXPECT_EQ(openMedium({}).Error.Kind, MediumFailure::NotAMedium);
  EXPECT_EQ(openMedium(std::vector<unsigned char>(174930, 0)).Error.Kind, MediumFailure::NotAMedium);
}

// A medium wrong in every entry says so in a few sentences and counts the rest.
TEST(MediaReader, ManyProblemsAreCountedBeyondTheFirstTwenty) {
  std::vector<build::FileSpec> specs;
  for (int i = 0; i < 50; ++i) specs.push_back(build::file("file" + std::to_string(i), "x"));
  build::QxlImage image(1, 256, specs);
  for (int i = 0; i < 50; ++i) put16(image.entry("file" + std::to_string(i)) + 0x3A, 0);
  const std::unique_ptr<QlMedium> medium = opened(image.bytes());
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->files().size(), 50u);
  ASSERT_EQ(medium->problems().size(), 21u);
  EXPECT_EQ(medium->problems()[0], "file0: its directory entry names no place on the medium");
  EXPECT_EQ(medium->problems()[20], "and 30 more problems");
}

// Names are bytes of the QL's character set: kept as they are, and shown as UTF-8 that is never
// a path nor a control.
TEST(MediaReader, AnyNameIsKeptAsStoredAndShownSafely) {
  struct Case {
    std::string stored, shown;
  };
  const std::vector<Case> cases = {
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"..", "_.."},
      {".", "_."},
      {"a\\b:c", "a_b_c"},
      {std::string("bell\x07\x1b[2J", 9), "bell\xEF\xBF\xBD\xEF\xBF\xBD[2J"},
      {"caf\x83_doc", "caf\xC3\xA9_doc"},
      {"\x60price", "\xC2\xA3price"},
  };
  std::vector<build::FileSpec> specs;
  for (const Case& c : cases) specs.push_back(build::file(c.stored, "x"));
  for (const auto& image : {build::FloppyImage(build::Density::DD, specs).bytes(), build::QxlImage(1, 128, specs).bytes(),
                            build::MicrodriveImage(specs).bytes()}) {
    const std::unique_ptr<QlMedium> medium = opened(image);
    ASSERT_TRUE(medium);
    ASSERT_EQ(medium->files().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(medium->files()[i].Name, cases[i].stored);
      EXPECT_EQ(medium->files()[i].DisplayName, cases[i].shown);
      EXPECT_EQ(asString(medium->read(i).Bytes), "x");
    }
  }
  EXPECT_EQ(safeMediumName(""), "_");
}

// A file deleted on a floppy keeps its name in its slot and its blocks in the map: it is listed as
// deleted, with what its blocks hold as its length, and read only on request. Its exact length is
// lost, so a Quill document comes cut where its own header says it ends (a PC document's numbers
// read the PC's way), one whose lengths run past its blocks is refused by name, and any other
// file comes as its blocks hold it.
TEST(MediaReader, AFileDeletedOnAFloppyIsListedAndReadOnRequest) {
  const std::string document = withTables(quillBody("Kept after deletion.\0"s));
  QuillBytes longer = quillBody("The blocks end before this text says it does.\0"s);
  longer.textEnd = 9000;
  struct Case {
    const char* name;
    std::string data;
    std::optional<std::string> read;  // nothing: refused as no longer whole
  };
  const std::vector<Case> cases = {
      {"kept_doc", document + std::string(700, 'z'), document},
      {"pc_doc", withPcNumbers(document) + std::string(90, '\0'), withPcNumbers(document)},
      {"longer_doc", longer.build(), std::nullopt},
      {"header_doc", std::string("\x00\x14vrm1qdf0\x00", 11), std::nullopt},
      {"notes_txt", "plain words, no document", "plain words, no document"},
  };
  for (const build::Density density : {build::Density::DD, build::Density::HD, build::Density::ED}) {
    std::vector<build::FileSpec> specs = files();
    for (const Case& c : cases) specs.push_back(build::file(c.name, c.data));
    build::FloppyImage image(density, specs);
    for (const Case& c : cases) image.remove(c.name);
    const std::unique_ptr<QlMedium> medium = opened(image.bytes());
    ASSERT_TRUE(medium);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::size_t i = indexOf(*medium, c.name);
      ASSERT_LT(i, medium->files().size());
      const MediumFile& file = medium->files()[i];
      EXPECT_TRUE(file.Deleted);
      const std::size_t groups = (c.data.size() + 64 + image.groupBytes() - 1) / image.groupBytes();
      EXPECT_EQ(file.Length, groups * image.groupBytes() - 64);
      EXPECT_EQ(file.Quill, c.data[2] == 'v');
      EXPECT_EQ(medium->read(i).Error.Kind, MediumFailure::Deleted);
      const MediumReadResult read = medium->read(i, QlMedium::Deleted::Read);
      if (!c.read) {
        EXPECT_EQ(read.Error.Kind, MediumFailure::EndLost);
        EXPECT_EQ(read.Error.Message.rfind(std::string(c.name) + ": deleted, and no longer whole: ", 0), 0u) << read.Error.Message;
        EXPECT_TRUE(read.Bytes.empty());
        continue;
      }
      ASSERT_TRUE(read.read()) << read.Error.Message;
      if (file.Quill) {
        EXPECT_EQ(asString(read.Bytes), *c.read);
      } else {
        EXPECT_EQ(asString(read.Bytes).substr(0, c.read->size()), *c.read);
      }
    }
    // A slot freed with no surviving blocks is no deleted file.
    EXPECT_EQ(std::count_if(medium->files().begin(), medium->files().end(), [](const MediumFile& f) { return f.Deleted; }),
              static_cast<std::ptrdiff_t>(cases.size()));
  }
}

}  // namespace

#ifdef PLAINTEX_ZIP
namespace {

// --- zip archives ---

using zip_fixture::Entry;

const std::string kDocument = quillData(3000, 'd');

// A zip is a medium only when it holds something of the QL's: a Quill document, an entry with a
// QDOS header, a QL medium, or a zip that is a medium itself; an OpenDocument file, which is a zip
// too, is none. Without a reader no zip is.
TEST(ZipMedia, AZipIsAMediumOnlyWhenItHoldsSomethingOfTheQls) {
  Entry qdos{"boot", "10 PRINT", zip_fixture::QdosField::Qdos02};
  const std::string document = zip_fixture::makeZip({Entry{"letter_doc", kDocument}});
  const std::string floppy = asString(build::FloppyImage(build::Density::DD, {build::file("a_doc", kDocument)}).bytes());
  struct Row {
    const char* what;
    std::string zip;
    bool medium;
  };
  const Row rows[] = {
      {"AQuillDocument", document, true},
      {"AQdosHeader", zip_fixture::makeZip({qdos}), true},
      {"AFloppyImage", zip_fixture::makeZip({Entry{"disk.img", floppy}}), true},
      {"AZipOfADocument", zip_fixture::makeZip({Entry{"inner.zip", document}}), true},
      {"AZipInAZipInAZip", zip_fixture::makeZip({Entry{"a.zip", zip_fixture::makeZip({Entry{"b.zip", document}})}}), true},
      {"TooDeep", zip_fixture::makeZip({Entry{"a.zip", zip_fixture::makeZip({Entry{"b.zip", zip_fixture::makeZip(
                                                                                                 {Entry{"c.zip", document}})}})}}),
       false},
      {"AnOpenDocumentFile",
       zip_fixture::makeZip({Entry{"mimetype", "application/vnd.oasis.opendocument.text"}, Entry{"content.xml", "<x/>"}}),
       false},
      {"NothingAtAll", zip_fixture::makeZip({}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(identifyMedium(asBytes(row.zip)), MediumKind::Zip);
    const MediumOpenResult result = openMedium(asBytes(row.zip), readerOptions());
    EXPECT_EQ(result.Medium != nullptr, row.medium) << result.Error.Message;
    if (!row.medium) {
      EXPECT_EQ(result.Error.Kind, MediumFailure::NotAMedium);
    }
  }
  EXPECT_EQ(openMedium(asBytes(document)).Error.Kind, MediumFailure::NotAMedium);
}

// A QDOS header gives the entry's type, data space and date; its length is the entry's, whatever
// the header says; where there is none the archive's own date counts.
TEST(ZipMedia, AQdosHeaderGivesTypeAndDateAndTheEntryItsLength) {
  Entry program{"plod.obj", std::string(6000, 'x'), zip_fixture::QdosField::Qzhd};
  program.type = 1;
  program.qlDate = 1798665251;
  program.headerLength = 64;  // a header that says nothing of the length
  Entry document{"letter.doc", kDocument, zip_fixture::QdosField::Qdos02};
  document.qlDate = 1798665251;
  document.headerLength = 3064;  // data and header, as another tool counts
  const std::unique_ptr<QlMedium> medium =
      opened(asBytes(zip_fixture::makeZip({program, document, Entry{"plain_doc", kDocument}})));
  ASSERT_TRUE(medium);
  ASSERT_EQ(medium->files().size(), 3u);
  const MediumFile& first = medium->files()[0];
  EXPECT_EQ(first.Type, 1);
  EXPECT_EQ(first.Length, 6000u);
  EXPECT_EQ(first.QlDate, 1798665251u);
  EXPECT_EQ(first.UpdateTime, 1798665251 - 283996800);
  EXPECT_FALSE(first.Quill);
  EXPECT_EQ(asString(medium->read(0).Bytes), std::string(6000, 'x'));
  EXPECT_TRUE(medium->files()[1].Quill);
  EXPECT_EQ(medium->files()[1].Length, 3000u);
  EXPECT_EQ(asString(medium->read(1).Bytes), kDocument);
  // No header: the zip's date, which is in whole seconds of a day.
  EXPECT_NE(medium->files()[2].UpdateTime, 0);
  EXPECT_EQ(medium->files()[2].QlDate, medium->files()[2].UpdateTime + 283996800);
}

// A hostile or damaged archive: an entry that unpacks to more than the limit (a bomb, or one that
// says it does), one that says less than it holds, one encrypted or packed in a way not read here,
// a second entry of one name. Each fails by name, reading never holds more than the limit, and
// the good document still reads.
TEST(ZipMedia, HostileEntriesFailByNameAndTheOthersRead) {
  constexpr std::uint64_t kLimit = 1 << 20;
  Entry secret{"secret_doc", kDocument};
  secret.encrypted = true;
  struct Row {
    const char* what;
    std::vector<Entry> entries;
    std::function<void(std::string&)> patch;
    MediumFailure failure;
    bool sealed;
    std::vector<std::string> problems;
  };
  const Row rows[] = {
      {"ABomb", {Entry{"bomb_doc", kDocument + std::string(3 << 20, '\0')}}, nullptr, MediumFailure::TooLarge, false, {}},
      {"SaysItHoldsGigabytes", {Entry{"bomb_doc", kDocument}},
       [](std::string& zip) { zip_fixture::patchEntry(zip, "bomb_doc", std::nullopt, 0xF0000000u); },
       MediumFailure::TooLarge, false, {}},
      {"SaysItHoldsLess", {Entry{"bomb_doc", kDocument + std::string(200000, '\0')}},
       [](std::string& zip) { zip_fixture::patchEntry(zip, "bomb_doc", std::nullopt, 100); }, MediumFailure::Unreadable,
       false, {}},
      {"Encrypted", {secret}, nullptr, MediumFailure::Unreadable, true, {}},
      {"AnUnknownMethod", {Entry{"imploded_doc", kDocument}},
       [](std::string& zip) { zip_fixture::patchEntry(zip, "imploded_doc", 6, std::nullopt); },
       MediumFailure::Unreadable, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<Entry> entries = row.entries;
    entries.push_back(Entry{"good_doc", kDocument});
    std::string zip = zip_fixture::makeZip(entries);
    if (row.patch) row.patch(zip);
    MediumOptions options = readerOptions();
    options.LargestZipEntry = kLimit;
    const MediumOpenResult result = openMedium(asBytes(zip), options);
    ASSERT_TRUE(result.Medium) << result.Error.Message;
    const QlMedium& medium = *result.Medium;
    ASSERT_EQ(medium.files().size(), 2u);
    EXPECT_EQ(medium.files()[0].Sealed, row.sealed);
    const MediumReadResult bad = medium.read(0);
    EXPECT_EQ(bad.Error.Kind, row.failure) << bad.Error.Message;
    EXPECT_TRUE(bad.Bytes.empty());
    EXPECT_EQ(bad.Error.Message.rfind(medium.files()[0].DisplayName + ": ", 0), 0u) << bad.Error.Message;
    EXPECT_EQ(asString(medium.read(1).Bytes), kDocument);
  }
}

// Names that would climb out, start at the root, hold controls or are no UTF-8 stay names of the
// archive's own folders: never a path, never a control; a second entry of one name is left out
// and said.
TEST(ZipMedia, AnyEntryNameIsShownSafelyAndASecondOfOneNameLeftOut) {
  const std::unique_ptr<QlMedium> medium = opened(asBytes(zip_fixture::makeZip({
      Entry{"../../up_doc", kDocument},
      Entry{"/abs//x_doc", kDocument},
      Entry{std::string("bell\x07_doc", 9), kDocument},
      Entry{"caf\x82_doc", kDocument},            // code page 437's é
      Entry{"caf\xC3\xA9.doc", kDocument},        // UTF-8
      Entry{"c:\\win\\w_doc", kDocument},
      Entry{"./abs/x_doc", "a second of one name"},
  })));
  ASSERT_TRUE(medium);
  std::vector<std::string> shown;
  for (const MediumFile& file : medium->files()) {
    std::string path = file.DisplayName;
    for (int parent = file.Parent; parent >= 0; parent = medium->files()[static_cast<std::size_t>(parent)].Parent)
      path = medium->files()[static_cast<std::size_t>(parent)].DisplayName + "/" + path;
    shown.push_back(path);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"_..", "_../_..", "_../_../up_doc", "abs", "abs/x_doc",
                                             "bell\xEF\xBF\xBD_doc", "caf\xC3\xA9_doc", "caf\xC3\xA9.doc",
                                             "c__win_w_doc"}));
  EXPECT_EQ(medium->problems(), (std::vector<std::string>{"._abs_x_doc: a second entry of that name, left out"}));
}

// An archive whose central directory is damaged, or cut short, fails to open by its reason.
TEST(ZipMedia, ADamagedDirectoryFailsToOpen) {
  const std::string zip = zip_fixture::makeZip({Entry{"letter_doc", kDocument}});
  std::string damaged = zip;
  const std::size_t central = damaged.rfind("PK\1\2");
  ASSERT_NE(central, std::string::npos);
  damaged[central + 2] = 'X';
  std::string cut = zip.substr(0, zip.size() - 10);
  for (const std::string& bytes : {damaged, cut}) {
    const MediumOpenResult result = openMedium(asBytes(bytes), readerOptions());
    EXPECT_FALSE(result.Medium);
    EXPECT_EQ(result.Error.Kind, MediumFailure::Damaged);
    EXPECT_EQ(result.Error.Message.rfind("zip archive: ", 0), 0u) << result.Error.Message;
  }
}

}  // namespace
#endif
