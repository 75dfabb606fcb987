// Joining raw Deflate streams that were compressed apart into one stream.
//
// A whole-buffer compressor ends every stream with a final block (its BFINAL
// bit set) and does not say where that block starts or where its
// end-of-block code ends. `open_deflate_stream` finds both by walking the
// block headers and the Huffman-coded symbols up to the end of the stream,
// clears the final bit, and ends the stream on a byte boundary with an empty
// stored block, as a sync flush would: the next stream's bytes can then be
// appended as they are, and an inflater reads the two as one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarvid {

// Where the last block of a complete raw Deflate stream begins (the bit
// offset of its BFINAL bit) and the bit offset just past its end-of-block
// code (or past its stored bytes). Bits are counted from the first byte's
// least significant bit. Nothing when the bytes are not one complete stream.
struct DeflateStreamEnd {
  std::size_t final_bit = 0;
  std::size_t end_bit = 0;
};
std::optional<DeflateStreamEnd> find_deflate_stream_end(std::string_view stream);

// Rewrites a complete raw Deflate stream so another stream may follow it
// (see above). False, leaving the bytes as they were, when they are not one
// complete stream.
bool open_deflate_stream(std::string& stream);

}  // namespace quarvid
