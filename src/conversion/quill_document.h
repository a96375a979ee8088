#pragma once
// A Quill document with its formatting: the paragraphs with their runs of styled text, their
// margins, alignment and tab stops, the page breaks, the page header and footer and the page
// layout. The formatted writers (HTML, OpenDocument, Word, Markdown) all write from this model.
//
// The paragraphs are Quill's, each ended by a zero byte; a line-feed or carriage-return byte
// inside one is a line break within it ('\n' in its text), where the plain text ends a line. So
// the paragraphs broken at their line breaks are the plain reader's lines, and the formatted files
// hold the words of the text file in the same order.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "quill_reader.h"

// Styles of a run, as bits; Quill toggles each with its own byte and a paragraph end clears all.
// Italics are no Quill style: a PC editor added a byte for them, which some documents hold.
enum TextStyle : unsigned char {
  kBold = 1,
  kUnderline = 2,
  kSubscript = 4,
  kSuperscript = 8,
  kItalic = 16,
};

// A stretch of text of one style, in UTF-8. A tab is '\t', a soft hyphen U+00AD, a line break
// inside the paragraph '\n' (the style runs on across it).
struct TextRun {
  std::string Text;
  unsigned char Style = 0;
};

// Quill's justification: left, centred, or justified (flush with both margins, the last line left).
enum class Alignment : unsigned char { Left, Centre, Justified };

enum class TabKind : unsigned char { Left, Centre, Right, Decimal };

struct TabStop {
  int Column = 0;  // character column of an 80-column page, from 0
  TabKind Kind = TabKind::Left;
};

// Margins in character columns of an 80-column page, counted from 0.
struct ParagraphFormat {
  int LeftMargin = 9;
  int IndentMargin = 14;  // where the first line starts
  int RightMargin = 72;
  Alignment Align = Alignment::Left;
  int TabTable = -1;  // index into QuillDocument::TabTables, -1 for none
};

struct Paragraph {
  std::vector<TextRun> Runs;
  ParagraphFormat Format;
  bool PageBreakBefore = false;
};

// The body's paragraphs, as a list. A document read from a file keeps its text's bytes, or reads
// them again from the file (QuillBodyKept::Source), and makes a paragraph when it is asked for, so
// that a paragraph costs its bytes and little more (an empty one a byte) however many there are,
// or nothing but the room of a few paragraphs; a document made in code holds the paragraphs it was
// given. Read in order (a loop, an iterator, or the index counting up) each paragraph is made once.
// A paragraph read again from a source that no longer holds the text throws QuillTextChanged.
class ParagraphList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Paragraph;
    using difference_type = std::ptrdiff_t;
    using pointer = const Paragraph*;
    using reference = const Paragraph&;
    const_iterator() = default;
    const Paragraph& operator*() const;
    const Paragraph* operator->() const { return &**this; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    friend class ParagraphList;
    const_iterator(const ParagraphList* list, std::size_t index) : list_(list), index_(index) {}
    const ParagraphList* list_ = nullptr;
    std::size_t index_ = 0;
    mutable std::optional<Paragraph> current_;  // made on first look
  };
  using iterator = const_iterator;
  using value_type = Paragraph;
  using size_type = std::size_t;

  ParagraphList() = default;
  // Paragraphs made in code.
  ParagraphList(std::vector<Paragraph> paragraphs) : made_(std::move(paragraphs)) {}
  ParagraphList(std::initializer_list<Paragraph> paragraphs) : made_(paragraphs) {}
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  Paragraph operator[](std::size_t index) const;
  Paragraph at(std::size_t index) const;  // throws std::out_of_range past the end
  // A paragraph's format alone, without making the paragraph: for a writer that gathers the
  // formats (its styles) before it writes the text.
  ParagraphFormat format(std::size_t index) const;
  // Whether the paragraph starts a page, without making it, for the same writers; asked in order,
  // each is found from the one before.
  bool pageBreakBefore(std::size_t index) const;
  Paragraph front() const { return (*this)[0]; }
  Paragraph back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }
  void push_back(Paragraph paragraph) { made_.push_back(std::move(paragraph)); }
  // A paragraph to change: the list then holds every paragraph as it is, made once.
  Paragraph& operator[](std::size_t index);
  // The line-feed and carriage-return bytes inside the paragraphs: their line breaks.
  std::int64_t lineBreaks() const;

  struct Text;  // a body's bytes and what was found in them when it was read
  struct Span;  // where a paragraph of the text ends, and the next starts

 private:
  friend struct DocumentReading;
  std::shared_ptr<const Text> text_;
  std::vector<Paragraph> made_;  // after the text's paragraphs
  // Where the paragraph after the last one made starts, so that the next is made without a search.
  struct Place {
    std::size_t index = 0, offset = 0;
    bool breakBefore = false;
  };
  mutable Place next_;
  mutable Place last_;    // the paragraph made last
  mutable Place breaks_;  // the paragraph pageBreakBefore was last asked for
  // The bytes of a text read from its source again, as far as the paragraph in hand reaches: its
  // own to each list, so that a copy of the list read on another thread reads into its own.
  struct Window {
    Window() = default;
    Window(const Window&) {}
    Window& operator=(const Window&) {
      size = 0;
      return *this;
    }
    std::unique_ptr<char[]> bytes;
    std::size_t start = 0, size = 0;
  };
  mutable Window window_;
  std::size_t textParagraphs() const;
  // Found from the nearest remembered place, or from `near` when that lies on the way.
  Place placeOf(std::size_t index, const Place& near) const;
  Paragraph make(const Place& place, Place* after) const;
  // Up to `count` bytes of the text from `offset`, as many as it has.
  std::string_view textAt(std::size_t offset, std::size_t count) const;
  // The paragraph at `offset`, with `bytes` from its start (at least up to its end).
  Span spanOf(std::size_t offset, std::string_view& bytes) const;
  // Throws QuillTextChanged when `place` is one the reading remembered elsewhere, or found none at
  // (a place is checked as it is found: from the one before it, or remembered).
  void checkPlace(const Place& place) const;
};

// What a paragraph of a document read with QuillBodyKept::Source throws when its source no longer
// holds the text that was read (the file cut within it, its text grown or written over since, or
// a read of it failed): what() is the plain reader's read error for the file, with the reason.
class QuillTextChanged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the page header or footer stands; None prints none.
enum class PageTextAlignment : unsigned char { None, Left, Centre, Right };

// The page header or footer: one paragraph of text in which "nnn" stands for the page number.
struct PageText {
  std::vector<TextRun> Runs;
  PageTextAlignment Align = PageTextAlignment::Centre;
  bool Bold = false;
  bool shown() const { return Align != PageTextAlignment::None && !Runs.empty(); }
};

// Page layout in lines of the page.
struct PageLayout {
  int PageLength = 66;  // 0: one endless page, broken only where the text breaks it
  int TopMargin = 6;
  int BottomMargin = 3;
  int HeaderMargin = 2;  // lines between the header and the text
  int FooterMargin = 2;  // lines between the text and the footer
  int FirstPageNumber = 1;
};

// What a caller that shows a body's figures alone (the converter's --info) takes of it: its lines
// and its stretches of bold text, as countLines and countBoldRuns count them.
struct QuillBodyFigures {
  std::int64_t Lines = 0, BoldRuns = 0;
};

struct QuillDocument {
  PageText Header, Footer;
  PageLayout Layout;
  std::vector<std::vector<TabStop>> TabTables;
  ParagraphList Paragraphs;
  // Paragraphs as Quill counts them: the text's zero bytes. One more paragraph, when there is,
  // holds the text after the last zero byte (a damaged or hand-edited file).
  std::int64_t QuillParagraphs = 0;
  // The header and footer as the plain reader gives them: captions, and the file's bytes.
  std::string HeaderCaption, FooterCaption;
  std::string HeaderBytes, FooterBytes;
  QuillMachine Machine = QuillMachine::QL;
  // A document read for its figures alone has these and no paragraphs.
  std::optional<QuillBodyFigures> Figures;
};

// Why a table of the file was not used; the document is still written, with defaults. Or, for a
// document laid out on pages (every formatted one), that its header or footer was cut to its
// line (pageTextsCut in laid_out_pages.h), which the reader alone cannot tell.
enum class QuillWarning : unsigned char { ParagraphTable, LayoutTable, PageTextCut };

struct QuillDocumentResult {
  QuillDocument Document;
  // Empty when the document was read; otherwise the plain reader's message for the same file,
  // with its kind and the system's reason.
  std::string ErrorMessage;
  QuillFailure Failure = QuillFailure::None;
  std::error_code SystemError;
  const char* FailureReason = nullptr;
  std::vector<QuillWarning> Warnings;
  // As the plain reader has them: the text end, and where the data ended when it came first;
  // the bytes after the last line end, in no paragraph; and where the paragraph table says the
  // paragraphs end when the file header's text end (StatedTextEnd) stops short of them, 0 when
  // it does not.
  std::int64_t TextEnd = 0, DataEnd = 0, LeftOut = 0;
  std::int64_t StatedTextEnd = 0, ParagraphsEnd = 0;
  bool cutShort() const { return DataEnd < TextEnd; }
};

// What a reading keeps of the body: its text, for the writers; or its figures alone, counted as
// it comes, for a caller that shows them (the converter's --info), so that a body of any length
// (a pipe that says its text runs to 2 GB) costs no more memory than a short one. Such a document
// has the captions, the counts and the page layout, but no paragraphs and so no formats from the
// paragraph table (nor a warning about it). Or the paragraphs alone, each read from the source
// again when it is made, a few at a time, so that a document of any length costs the same: from a
// source that can seek, which the document then holds (a file stays open as long as the
// document), and from any other as Text.
enum class QuillBodyKept { Text, Figures, Source };

// Reads the named file (UTF-8): the preamble as the plain reader reads it, so that a file the
// plain reader refuses is refused with its message, then the text up to its text end and the
// tables after it, in one pass and nothing more. Never throws: a document too large for the
// memory there is fails with a message.
// Which text end a reading takes where the file header's stops short of the paragraphs the
// paragraph table lists (found by the table's own structure after it): the header's, as the file
// says, or the paragraphs' end, for the whole text. Either way the result says where they end.
enum class QuillTextEnd { Stated, Paragraphs };

QuillDocumentResult ReadQuillDocument(const std::string& fileName, QuillBodyKept kept = QuillBodyKept::Text,
                                      QuillTextEnd textEnd = QuillTextEnd::Stated);
// From a source the caller keeps (QuillBodyKept::Source is read as Text), or one the document
// may hold.
QuillDocumentResult ReadQuillDocument(ByteSource& source, const std::string& fileName,
                                      QuillBodyKept kept = QuillBodyKept::Text,
                                      QuillTextEnd textEnd = QuillTextEnd::Stated);
QuillDocumentResult ReadQuillDocument(const std::shared_ptr<ByteSource>& source, const std::string& fileName,
                                      QuillBodyKept kept = QuillBodyKept::Text,
                                      QuillTextEnd textEnd = QuillTextEnd::Stated);

// The sentence a warning stands for, for the user.
const char* warningText(QuillWarning warning);

// Number of lines of the body's plain text: the paragraphs broken at their line breaks, without
// the text after the last line end. (Of a document read for its figures, its figures.)
std::int64_t countLines(const QuillDocument& document);

// Number of stretches of bold text in the body, each paragraph's counted apart.
std::int64_t countBoldRuns(const QuillDocument& document);
