#pragma once
// The name of the file a Quill document is converted into: the QL's "_doc" read as an extension,
// and the extension replaced by the output's own.
#include <string>
#include <string_view>

// The characters that end an extension when a name's extension is replaced, full stop included:
// Windows names also separate folders by backslash, colon and (as Qt hands them out) slash.
inline constexpr std::string_view kWindowsDelimiters = ".\\:/";
inline constexpr std::string_view kPosixDelimiters = "./";
#ifdef _WIN32
inline constexpr std::string_view kHostDelimiters = kWindowsDelimiters;
#else
inline constexpr std::string_view kHostDelimiters = kPosixDelimiters;
#endif

// The text file name for a Quill file name (UTF-8): a QL-style extension such as "_doc" becomes
// a real one, and the extension is then replaced by ".txt" (or ".txt" appended when there is
// none). Counts characters, not bytes.
std::string MakeTextFileName(std::string_view name, std::string_view delimiters = kHostDelimiters);
// The same rule with another extension (".html", ".odt"), full stop included.
std::string MakeOutputFileName(std::string_view name, std::string_view extension,
                               std::string_view delimiters = kHostDelimiters);
