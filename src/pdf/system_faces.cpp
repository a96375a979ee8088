/*
 * Finds the TrueType file for a family, weight and slant through fontconfig, loads it whole, and
 * serves its metrics, glyph numbers, advances and glyph subsets to the PDF writer. WritePdf builds
 * a SystemFaces, whose constructor asks systemFace for the four styles; matchFamily names a file
 * for each, and LoadedFace reads it. Loaded faces sit in static maps behind one mutex and are
 * shared by later documents. missingFamily uses the same fontconfig configuration but only lists
 * family names and loads no face.
 */
#include "system_faces.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include <hb-subset.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

// One file can hold several faces (a TrueType collection). The index picks one, and the same index
// goes to FreeType and to HarfBuzz so that glyph numbers agree between them.
struct FaceFile {
  std::string path;
  int index = 0;
};

bool sameFamily(const char* a, const char* b) {
  return FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(a), reinterpret_cast<const FcChar8*>(b)) == 0;
}

// fontconfig's own configuration, loaded once for the run.
FcConfig* fontConfiguration() {
  // The static is initialised once even when several threads arrive together. A failed load leaves
  // null for the whole run, so callers test for it.
  static FcConfig* const config = FcInitLoadConfigAndFonts();
  return config;
}

// The TrueType file fontconfig gives for the family in that weight and slant, when it is that
// family's (or any face at all, for a generic family such as "monospace").
std::optional<FaceFile> matchFamily(const char* family, bool generic, bool bold, bool italic) {
  FcConfig* config = fontConfiguration();
  if (!config) return std::nullopt;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // fontconfig expects both substitutions before a match: first the configuration's rules, then
  // defaults for whatever the pattern still leaves open.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;
  std::optional<FaceFile> found;
  FcChar8* file = nullptr;
  FcChar8* format = nullptr;
  int index = 0;
  // FcFontMatch returns the nearest face even when the family is not installed, so the result
  // counts only if one of its names is the one asked for. A face can carry several family names,
  // hence the loop; a generic request skips it.
  bool ours = generic;
  FcChar8* name = nullptr;
  for (int i = 0; !ours && FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
    ours = sameFamily(reinterpret_cast<const char*>(name), family);
  if (ours && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
      FcPatternGetString(match, FC_FONTFORMAT, 0, &format) == FcResultMatch &&
      std::strcmp(reinterpret_cast<const char*>(format), "TrueType") == 0) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // The strings belong to the match, so the path is copied before the match is destroyed. The
    // index stays 0 when the match gives none.
    found = FaceFile{reinterpret_cast<const char*>(file), index};
  }
  FcPatternDestroy(match);
  return found;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read the face " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A face read whole into memory: its metrics, characters and advances taken out with FreeType
// once, so that nothing is asked of FreeType again (an FT_Face serves one thread at a time), and
// HarfBuzz's face of the same bytes for the subsets (HarfBuzz's faces may be shared).
class LoadedFace : public PdfFace {
 public:
  // The bytes are loaded first because both libraries read them in place. FreeType runs before any
  // HarfBuzz object exists, so an exception from it leaves nothing here for the destructor to
  // release.
  explicit LoadedFace(const FaceFile& file) : bytes_(fileBytes(file.path)) {
    readWithFreeType(file);
    // The blob points into bytes_ without copying. The bytes must therefore neither change nor
    // move while the blob lives, which is also why the class cannot be copied.
    blob_ = hb_blob_create(bytes_.data(), static_cast<unsigned>(bytes_.size()), HB_MEMORY_MODE_READONLY, nullptr,
                           nullptr);
    face_ = hb_face_create(blob_, static_cast<unsigned>(file.index));
  }
  ~LoadedFace() override {
    // The members are destroyed only after this body, so bytes_ is still there while HarfBuzz lets
    // go of it.
    hb_face_destroy(face_);
    hb_blob_destroy(blob_);
  }
  LoadedFace(const LoadedFace&) = delete;
  LoadedFace& operator=(const LoadedFace&) = delete;

  const PdfFaceInfo& info() const override { return info_; }
  // Characters below U+0800 are a direct index; the rest are found by binary search. Stored glyphs
  // are never 0, so the pair (0x20AC, 0) sorts just before the entry for U+20AC and lower_bound
  // lands on it. A result of 0 means the face lacks the character.
  unsigned glyph(char32_t character) const override {
    if (character < small_.size()) return small_[character];
    const auto at = std::lower_bound(large_.begin(), large_.end(), std::make_pair(character, 0u));
    return at != large_.end() && at->first == character ? at->second : 0;
  }
  // In font units. A number past the end takes the width of glyph 0, the missing-glyph shape; if
  // no advances could be read the answer is 0.
  int advance(unsigned glyph) const override {
    return glyph < advances_.size() ? advances_[glyph] : (advances_.empty() ? 0 : advances_[0]);
  }
  std::string subset(const std::vector<unsigned>& glyphs) const override {
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (!input) throw std::bad_alloc();
    // The set is the input's own and is freed with it. HarfBuzz adds whatever other glyphs these
    // are composed of.
    hb_set_t* kept = hb_subset_input_glyph_set(input);
    for (const unsigned glyph : glyphs) hb_set_add(kept, glyph);
    // The glyphs keep their numbers, which the file's fonts map their characters to; the file
    // draws its text itself, so the face's hinting and shaping tables stay behind.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    // These tags are added to the tables HarfBuzz drops by default; they do not replace that list.
    hb_set_t* dropped = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                               HB_TAG('k', 'e', 'r', 'n'), HB_TAG('D', 'S', 'I', 'G'), HB_TAG('h', 'd', 'm', 'x'),
                               HB_TAG('V', 'D', 'M', 'X'), HB_TAG('L', 'T', 'S', 'H'), HB_TAG('g', 'a', 's', 'p')})
      hb_set_add(dropped, tag);
    hb_face_t* cut = hb_subset_or_fail(face_, input);
    hb_subset_input_destroy(input);
    if (!cut) throw std::runtime_error("the face " + info_.postScriptName + " could not be cut to its glyphs");
    hb_blob_t* blob = hb_face_reference_blob(cut);
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    // The data belongs to the blob, so it is copied out before the blob is released.
    std::string bytes(data, length);
    hb_blob_destroy(blob);
    hb_face_destroy(cut);
    // HarfBuzz reports a face it could not write out as an empty blob rather than an error, so
    // this is checked as well.
    if (bytes.empty()) throw std::runtime_error("the face " + info_.postScriptName + " could not be cut to its glyphs");
    return bytes;
  }

 private:
  // Opens a FreeType library of its own and closes it before returning; what later calls need is
  // copied into the members.
  void readWithFreeType(const FaceFile& file) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library)) throw std::runtime_error("FreeType could not start");
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes_.data()), static_cast<FT_Long>(bytes_.size()),
                           file.index, &face)) {
      FT_Done_FreeType(library);
      throw std::runtime_error("Cannot read the face " + file.path);
    }
    const char* name = FT_Get_Postscript_Name(face);
    info_.postScriptName = name ? name : (face->family_name ? face->family_name : "Face");
    // A PostScript name may not contain spaces, and the family name used as a substitute often
    // does: "Some Mono" becomes "SomeMono".
    info_.postScriptName.erase(std::remove(info_.postScriptName.begin(), info_.postScriptName.end(), ' '),
                               info_.postScriptName.end());
    info_.unitsPerEm = face->units_per_EM ? face->units_per_EM : 1000;
    info_.ascent = face->ascender;
    info_.descent = face->descender;
    // An estimate of seven tenths of the ascender, for example 1900 gives 1330. The OS/2 table's
    // own value replaces it when present; that field exists only from version 2 of the table.
    info_.capHeight = face->ascender * 7 / 10;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)))
      if (os2->version >= 2 && os2->sCapHeight > 0) info_.capHeight = os2->sCapHeight;
    info_.box[0] = static_cast<int>(face->bbox.xMin);
    info_.box[1] = static_cast<int>(face->bbox.yMin);
    info_.box[2] = static_cast<int>(face->bbox.xMax);
    info_.box[3] = static_cast<int>(face->bbox.yMax);
    info_.underlinePosition = face->underline_position;
    // A face that states no thickness gets a twentieth of the em: 2048 units give 102.
    info_.underlineThickness = face->underline_thickness > 0 ? face->underline_thickness : info_.unitsPerEm / 20;
    // The angle is 16.16 fixed point, so a stored -786432 is -12 degrees.
    if (const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST)))
      info_.italicAngle = static_cast<double>(post->italicAngle) / 65536.0;
    info_.fixedPitch = FT_IS_FIXED_WIDTH(face);
    info_.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;

    // FT_LOAD_NO_SCALE gives advances in font units, with no size set on the face. If the call
    // fails, advances_ stays empty and advance() returns 0.
    std::vector<FT_Fixed> advances(static_cast<std::size_t>(face->num_glyphs));
    if (!advances.empty() && FT_Get_Advances(face, 0, static_cast<FT_UInt>(face->num_glyphs), FT_LOAD_NO_SCALE,
                                             advances.data()) == 0)
      advances_.assign(advances.begin(), advances.end());

    // Filled with zeros before the character map is tried, so a face without a Unicode map simply
    // answers 0 for every character.
    small_.assign(0x800, 0);
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
      FT_UInt glyph = 0;
      // FreeType marks the end of the map with glyph 0, not with a character value.
      for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0; c = FT_Get_Next_Char(face, c, &glyph)) {
        if (c < small_.size())
          small_[c] = glyph;
        else
          large_.emplace_back(static_cast<char32_t>(c), glyph);
      }
      // glyph() searches this list by bisection and needs it in character order.
      std::sort(large_.begin(), large_.end());
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }

  std::string bytes_;
  PdfFaceInfo info_;
  std::vector<int> advances_;
  std::vector<unsigned> small_;
  std::vector<std::pair<char32_t, unsigned>> large_;
  hb_blob_t* blob_ = nullptr;
  hb_face_t* face_ = nullptr;
};

// The faces read in this run, by what was asked and by file, so that each is read once.
std::shared_ptr<const PdfFace> systemFace(const std::string& family, bool bold, bool italic) {
  static std::mutex mutex;
  static std::map<std::tuple<std::string, bool, bool>, std::shared_ptr<const PdfFace>> asked;
  static std::map<std::pair<std::string, int>, std::shared_ptr<const PdfFace>> files;
  // Held during loading too, so a second thread asking for the same face waits for it instead of
  // reading the file again.
  const std::lock_guard<std::mutex> lock(mutex);
  // References into a std::map survive later insertions. If the search below throws, the entry
  // stays null and the next request tries again.
  auto& known = asked[{family, bold, italic}];
  if (known) return known;
  // The first two tries accept only the named family; the last takes whatever TrueType face
  // fontconfig offers for monospace.
  std::optional<FaceFile> file = matchFamily(family.c_str(), false, bold, italic);
  if (!file) file = matchFamily(kFallbackFace, false, bold, italic);
  if (!file) file = matchFamily("monospace", true, bold, italic);
  if (!file) throw std::runtime_error("no TrueType face to set the PDF in (not even a monospace one)");
  // Different requests can end at one file, as when a family has no bold and its regular face is
  // matched for both. They then share one LoadedFace.
  auto& loaded = files[{file->path, file->index}];
  if (!loaded) loaded = std::make_shared<LoadedFace>(*file);
  known = loaded;
  return known;
}

// The families of the TrueType faces fontconfig lists for `pattern`, each once, sorted.
std::vector<std::string> listedFamilies(FcPattern* pattern) {
  std::vector<std::string> families;
  FcConfig* config = fontConfiguration();
  if (!config) return families;
  // Adds to the caller's pattern, which the caller still owns and destroys.
  FcPatternAddString(pattern, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcObjectSet* wanted = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(config, pattern, wanted);
  FcObjectSetDestroy(wanted);
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcChar8* name = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch)
      families.emplace_back(reinterpret_cast<const char*>(name));
  }
  if (fonts) FcFontSetDestroy(fonts);
  std::sort(families.begin(), families.end());
  families.erase(std::unique(families.begin(), families.end()), families.end());
  return families;
}

}  // namespace

std::optional<std::vector<std::string>> missingFamily(const std::string& family) {
  // The CSS and fontconfig names that stand for a kind of face rather than one.
  static const char* const kGeneric[] = {"monospace", "mono", "sans-serif", "sans", "serif",
                                         "cursive",   "fantasy", "system-ui"};
  // Generic names are settled before fontconfig is asked, since no installed family need bear
  // them.
  for (const char* generic : kGeneric)
    if (sameFamily(family.c_str(), generic)) return std::nullopt;
  FcPattern* named = FcPatternCreate();
  FcPatternAddString(named, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  const bool installed = !listedFamilies(named).empty();
  FcPatternDestroy(named);
  if (installed) return std::nullopt;
  // With no family in the pattern, every fixed-pitch TrueType family is listed. The result may be
  // empty, which still means the family is missing, unlike nullopt.
  FcPattern* fixedPitch = FcPatternCreate();
  FcPatternAddInteger(fixedPitch, FC_SPACING, FC_MONO);
  std::vector<std::string> families = listedFamilies(fixedPitch);
  FcPatternDestroy(fixedPitch);
  return families;
}

SystemFaces::SystemFaces(const Face& face) {
  // Bit 0 of f is bold and bit 1 italic, the numbering face() uses, so 3 is bold italic. All four
  // are found here, so a missing face throws before any page is set.
  for (unsigned f = 0; f < faces_.size(); ++f) faces_[f] = systemFace(face.family, f & 1, f & 2);
}

const PdfFace& SystemFaces::face(bool bold, bool italic) const { return *faces_[(bold ? 1 : 0) | (italic ? 2 : 0)]; }

void WritePdf(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  // Built before the sink is used, so a failure to find a face writes nothing to it.
  const SystemFaces faces(options.face);
  writePdfFile(document, options, faces, sink);
}
