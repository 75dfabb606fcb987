// The one sheet a stream writer writes, as text produced a row at a time:
// the worksheet part of an OOXML package, its texts inline in their cells
// (a shared-strings table would have to gather every distinct text until the
// end), or the content part of an OpenDocument spreadsheet. The rows go to
// row 1, 2, ... in order, each from column A; a value is written as a save
// writes it (an error as its code, NaN and infinities as #NUM!), an Empty
// value leaves its cell out.
//
// The text before the rows names the sheet's extent, so it is made last:
// the rows alone can be written out as they come.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "types/value.h"

namespace quarvid {

enum class StreamFormat : std::uint8_t { Xlsx, Ods };

// OpenDocument for a path ending in ".ods" (any case), as a save chooses.
StreamFormat stream_format_of(std::string_view path);

// The extent of the rows written: how many, the widest (values given, from
// column A), and the last row and column holding a value.
struct StreamedExtent {
  std::uint32_t rows = 0;
  std::uint32_t width = 0;
  std::uint32_t last_value_row = 0;
  std::uint32_t last_value_col = 0;
  // An OOXML sheet refers to the empty text as shared string 0 (an inline
  // string with no text reads as no value); the package then needs it.
  bool empty_text = false;
};

// Appends the next row (row `extent.rows + 1`) and counts it in `extent`.
void append_streamed_row(std::string& out, StreamFormat format, const std::vector<Value>& values,
                         StreamedExtent& extent);
// The text before the first row and the text after the last.
std::string streamed_sheet_head(StreamFormat format, const StreamedExtent& extent);
std::string streamed_sheet_tail(StreamFormat format, const StreamedExtent& extent);
// The shared-strings part of an OOXML package whose sheet holds the empty text.
std::string streamed_shared_strings();

}  // namespace quarvid
