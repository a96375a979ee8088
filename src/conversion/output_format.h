#pragma once
// The formats this program writes, one descriptor each: the converter's --to, its --help and the
// shells' completions (made from it by the build), the window's Export menu and its save dialog
// all read a format here and nowhere else, so that a format is added by adding its row and its
// writer.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formatted_output.h"

// Writes the formatted document.
using FormatWriter = void (*)(const QuillDocument& document, const FormatOptions& options, const DataSink& sink);

// Where a format's writer lives. The core holds the plain text (streamed by the plain reader,
// never made into a document) and the writers of text formats; the zip packages need libzip
// (odt_writer.h, docx_writer.h), and the PDF the system's faces (src/pdf, which the core may not
// use, so that each program binds WritePdf itself). A build without what a place needs writes
// none of its formats.
enum class WriterPlace { PlainReader, Core, ZipPackages, Pdf };

// What becomes of several documents on one output (-c): one after another (text, Markdown), the
// sections of one page (html), one file with an outline entry each (PDF); never for a zip
// package, which goes to no standard output.
enum class SeveralOnOneOutput { Never, OneAfterAnother, SectionsOfOnePage, OneFileWithOutline };

// What the format does with the face of the options: nothing (the plain text, Markdown), names its
// family for the reader's machine to choose (html, odt, docx), or embeds it, so that the system
// must have a face of the family (the PDF).
enum class FaceUse { Unused, Named, Embedded };

struct OutputFormat {
  const char* name;       // as --to names it
  const char* extension;  // with its full stop
  const char* helpNote;   // said after the name by --help, or null: "md (Markdown)"
  const char* menuItem;   // in the window's Export menu, its access key marked: "&PDF ..."
  const char* filter;     // the save dialog's: "PDF documents (*.pdf)"
  int menuPlace;          // its place in the Export menu, from the top
  SeveralOnOneOutput several;
  FaceUse face;
  bool onThreads;  // -j writes several documents of it at once
  WriterPlace place;
  FormatWriter write;  // null for the plain text, the PDF and a format this build has no writer of

  bool toStandardOutput() const { return several != SeveralOnOneOutput::Never; }
  // Whether its documents are formatted documents, read whole before they are written.
  bool formatted() const { return place != WriterPlace::PlainReader; }
};

// Every format of the program, in any build, in the order --to lists them.
std::span<const OutputFormat> allFormats();
// The formats this build writes, in the same order.
const std::vector<const OutputFormat*>& builtFormats();
// The format of that name among this build's, or null.
const OutputFormat* findFormat(std::string_view name);
// The plain text, the default.
const OutputFormat& textFormat();
// The plain text laid out in columns of blanks as the pages are (the converter's --layout): the
// text's name and extension, written as a formatted document.
const OutputFormat& laidOutTextFormat();

// The names of `formats`, for messages and help: "text, html, odt, docx, md"; with `last`
// ("or") before the last name instead of a comma; each with its help note when `noted`.
std::string formatNameList(const std::vector<const OutputFormat*>& formats, std::string_view last = {},
                           bool noted = false);

// Whether `name` ends in `extension` (".pdf"), in any case, as a file of that format's is named.
bool endsInExtension(std::string_view name, std::string_view extension);
// The format among this build's whose files end as `fileName` does (text for "notes.TXT"); null
// for none of them.
const OutputFormat* formatOfFile(std::string_view fileName);
// Whether `name` has the extension of one of the formats the program writes, in any build: the
// name of an earlier conversion's output.
bool hasOutputExtension(std::string_view name);
