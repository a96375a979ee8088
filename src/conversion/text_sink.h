#pragma once
// Text on its way from a reader to a writer, a piece at a time: a line without its end, or bytes
// as they are (many lines with their ends, or a formatted document's bytes).
#include <functional>
#include <string_view>

using LineSink = std::function<void(std::string_view line)>;
using DataSink = std::function<void(std::string_view bytes)>;
