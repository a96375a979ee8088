#include "markdown_writer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "laid_out_pages.h"

namespace {

const std::string_view kSoftHyphenUtf8 = "\xC2\xAD";
const char* const kPageBreakBlock = "<div style=\"break-before: page\"></div>\n\n";
const char* const kThematicBreak = "* * *\n\n";

// Characters that are markup wherever they stand: emphasis, code, links, inline HTML and
// entities, the escape itself, the table and strike-through marks of common extensions; and what
// pandoc's own Markdown (the reader of `pandoc x.md`) reads besides: TeX math between two $,
// superscripts between ^, citations after @, and the quotes its smart typography curls. Every one
// is ASCII punctuation, which both CommonMark and pandoc take as itself after a backslash.
bool isInlineMarkup(char c) { return std::strchr("\\`*_[]<>&|~$^@\"'", c) != nullptr && c != '\0'; }

// Characters that are markup at the start of a paragraph: headings, lists, block quotes,
// thematic breaks and setext underlines; pandoc's definitions (":") and title block ("%").
bool isBlockMarkup(char c) { return std::strchr("#+-=>:%", c) != nullptr && c != '\0'; }

// Characters that pandoc's smart typography makes one of when they stand together: "--" and
// "---" dashes, "..." an ellipsis.
bool isSmartRepeat(char c) { return c == '-' || c == '.'; }

bool isLetter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What may not stand just inside a pair of **: blanks, and a line break.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The abbreviations after which pandoc's smart typography makes the blank a non-breaking one
// (its data file "abbreviations"), without their last full stop.
constexpr std::string_view kAbbreviations[] = {
    "aet", "aetat", "al", "Apr", "Aug", "bk", "Bros", "c", "Capt", "cf", "ch", "chap", "chs", "Co", "col",
    "Corp", "cp", "d", "Dec", "Dr", "e.g", "ed", "eds", "esp", "f", "fasc", "Feb", "ff", "fig", "fl", "fol",
    "fols", "Fr", "Gen", "Gov", "Hon", "i.e", "ill", "Inc", "incl", "Jan", "Jr", "Jul", "Jun", "Ltd", "M.A",
    "M.D", "Mar", "Mr", "Mrs", "Ms", "n", "n.b", "nn", "No", "Nov", "Oct", "p", "Ph.D", "pp", "Pres", "Prof",
    "pt", "q.v", "Rep", "Rev", "s.v", "s.vv", "saec", "sec", "Sen", "Sep", "Sept", "Sgt", "Sr", "St", "univ",
    "viz", "vol", "vs"};

// Whether the full stop at `at`, before a blank or the end, ends one of those abbreviations: the
// letters and full stops before it (a word as pandoc reads one) are one of them.
bool endsAbbreviation(std::string_view text, std::size_t at) {
  if (at + 1 < text.size() && !isBlank(text[at + 1])) return false;
  std::size_t start = at;
  while (start > 0 && (isLetter(text[start - 1]) || isDigit(text[start - 1]) || text[start - 1] == '.')) --start;
  const std::string_view word = text.substr(start, at - start);
  return std::find(std::begin(kAbbreviations), std::end(kAbbreviations), word) != std::end(kAbbreviations);
}

// Text of one run, escaped. `atStart` says whether nothing of the paragraph is written yet.
void appendText(std::string& out, std::string_view text, bool& atStart) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (text.substr(i, kSoftHyphenUtf8.size()) == kSoftHyphenUtf8) {
      ++i;
      continue;
    }
    if (c == '\n') {
      // A hard line break; what follows starts a line, where markup of a block could begin.
      out += "\\\n";
      atStart = true;
      continue;
    }
    if (atStart && (c == ' ' || c == '\t')) {
      // Blanks that open a paragraph would make it code or vanish: as references they stay.
      out += c == ' ' ? "&#32;" : "&#9;";
      continue;
    }
    if (atStart && c == '(' && i + 1 < text.size() && (isDigit(text[i + 1]) || isLetter(text[i + 1]))) {
      // "(1)" or "(a)" opens one of pandoc's lists.
      out += "\\(";
      atStart = false;
      continue;
    }
    if (atStart && (isDigit(c) || isLetter(c))) {
      // "1." or "1)" opens an ordered list; so do "a.", "iv)" and "B." in pandoc's.
      std::size_t end = i;
      while (end < text.size() && (isDigit(text[end]) || isLetter(text[end]))) ++end;
      out.append(text, i, end - i);
      if (end < text.size() && (text[end] == '.' || text[end] == ')')) {
        out += '\\';
        out += text[end];
        ++end;
      }
      i = end - 1;
      atStart = false;
      continue;
    }
    const bool smart = (isSmartRepeat(c) && ((i > 0 && text[i - 1] == c) || (i + 1 < text.size() && text[i + 1] == c))) ||
                       (c == '.' && endsAbbreviation(text, i));
    if (isInlineMarkup(c) || smart || (atStart && isBlockMarkup(c))) out += '\\';
    out += c;
    atStart = false;
  }
}

// A run's text inside the inline HTML of its underline, sub- and superscript.
void appendStyled(std::string& out, unsigned char style, std::string_view text, bool& atStart) {
  if (text.empty()) return;
  if (style & kItalic) out += "<i>";
  if (style & kUnderline) out += "<u>";
  if (style & kSubscript) out += "<sub>";
  if (style & kSuperscript) out += "<sup>";
  appendText(out, text, atStart);
  atStart = false;
  if (style & kSuperscript) out += "</sup>";
  if (style & kSubscript) out += "</sub>";
  if (style & kUnderline) out += "</u>";
  if (style & kItalic) out += "</i>";
}

// Letters and digits, and any character beyond ASCII, for the rule below.
bool isWordCharacter(char c) {
  return static_cast<unsigned char>(c) >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
bool isPunctuation(char c) { return static_cast<unsigned char>(c) < 0x80 && c > ' ' && !isWordCharacter(c); }

// Runs that are all bold, or all not: one pair of ** around a bold stretch, with the blanks at
// its edges outside the marks, since "** bold**" is no emphasis. ** between a letter and a
// punctuation mark (an escape or an inline tag counts) opens or closes nothing either; such a
// stretch is bold by the inline HTML <b> instead. `next` is the character after the stretch.
void appendStretch(std::string& out, const TextRun* first, const TextRun* last, bool bold, bool& atStart,
                   char next) {
  if (!bold) {
    for (const TextRun* run = first; run != last; ++run) appendStyled(out, run->Style, run->Text, atStart);
    return;
  }
  std::string_view head = first->Text, tail = (last - 1)->Text;
  std::size_t lead = 0, trail = 0;
  while (lead < head.size() && isBlank(head[lead])) ++lead;
  while (trail < tail.size() - (first == last - 1 ? lead : 0) && isBlank(tail[tail.size() - 1 - trail])) ++trail;
  appendText(out, head.substr(0, lead), atStart);
  std::string inner;
  bool innerAtStart = atStart;
  for (const TextRun* run = first; run != last; ++run) {
    std::string_view text = run->Text;
    if (run == last - 1) text.remove_suffix(trail);
    if (run == first) text.remove_prefix(lead);
    appendStyled(inner, run->Style, text, innerAtStart);
  }
  if (!inner.empty()) {
    const char before = out.empty() || atStart ? ' ' : out.back();
    const char after = trail > 0 ? ' ' : next;
    const bool marksWork = !(isWordCharacter(before) && isPunctuation(inner.front())) &&
                           !(isWordCharacter(after) && isPunctuation(inner.back()));
    out += marksWork ? "**" + inner + "**" : "<b>" + inner + "</b>";
    atStart = false;
  }
  appendText(out, tail.substr(tail.size() - trail), atStart);
}

// A paragraph and the blank line after it; nothing for an empty one (Markdown has no empty
// paragraphs).
void appendParagraph(std::string& out, const std::vector<TextRun>& runs, bool allBold = false) {
  const std::size_t start = out.size();
  bool atStart = true;
  const TextRun* run = runs.data();
  const TextRun* end = run + runs.size();
  while (run != end) {
    const bool bold = allBold || (run->Style & kBold);
    const TextRun* next = run + 1;
    while (next != end && (allBold || (next->Style & kBold)) == bold) ++next;
    appendStretch(out, run, next, bold, atStart, next == end ? ' ' : next->Text.front());
    run = next;
  }
  // A hard line break ends no paragraph: Markdown would show its backslash.
  while (out.size() >= start + 2 && out.compare(out.size() - 2, 2, "\\\n") == 0) out.resize(out.size() - 2);
  if (out.size() > start) out += "\n\n";
}

}  // namespace

void WriteMarkdown(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  ByteBuffer buffer(sink);
  std::string& out = buffer.text();
  // The header and footer as the formats with pages have them on their rows, "nnn" as the first
  // page's number: Markdown has no pages.
  const PageFrame frame(options.paper, document);
  const int firstPage = document.Layout.FirstPageNumber;
  if (document.Header.shown()) {
    appendParagraph(out, withPageNumber(pageTextOnItsRow(document.Header, frame).Runs, firstPage), document.Header.Bold);
    out += kThematicBreak;
  }
  for (const Paragraph& paragraph : document.Paragraphs) {
    if (paragraph.PageBreakBefore) out += kPageBreakBlock;
    appendParagraph(out, paragraph.Runs);
    buffer.flushWhenFull();
  }
  if (document.Footer.shown()) {
    out += kThematicBreak;
    appendParagraph(out, withPageNumber(pageTextOnItsRow(document.Footer, frame).Runs, firstPage), document.Footer.Bold);
  }
  buffer.flush();
}
