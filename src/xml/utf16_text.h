// XML parts written in UTF-16 (which XML allows and other readers accept),
// turned into the UTF-8 that the tokenizers read. A text is UTF-16 when it
// starts with a byte-order mark (FF FE or FE FF) or, without one, with the
// two bytes of "<" and "?" in either order of a 16-bit unit; anything else is
// left as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"
#include "xml/byte_source.h"

namespace quarvid {

enum class Utf16Order { Little, Big };

// The byte order of a UTF-16 text from its first four bytes (fewer when it
// is shorter), and how many of them are the byte-order mark; none for any
// text that does not start as UTF-16.
struct Utf16Start {
  Utf16Order order;
  std::size_t mark_bytes;
};
std::optional<Utf16Start> utf16_start(std::string_view head);

// Decodes UTF-16 given in pieces split anywhere, appending UTF-8.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(Utf16Order order) : big_(order == Utf16Order::Big) {}
  // Fails on a lone surrogate.
  Status feed(std::string_view bytes, std::string& out);
  // Fails when the text ended inside a unit or between the halves of a pair.
  Status finish() const;

 private:
  Status unit(char16_t u, std::string& out);
  bool big_;
  bool odd_ = false;  // a first byte of a unit is waiting in `byte_`
  unsigned char byte_ = 0;
  char16_t high_ = 0;  // a high surrogate waiting for its low half
};

// The UTF-8 form of a whole text when it is UTF-16; none when it is not.
std::optional<Result<std::string>> utf16_text_as_utf8(std::string_view bytes);

// The same for a part that is written again as UTF-8: its XML declaration
// then says so (a decoded text still declares the encoding it came in).
std::optional<Result<std::string>> utf16_part_as_utf8(std::string_view bytes);

// A source passed on as it is, or decoded to UTF-8 when it starts as UTF-16.
class Utf8TextSource final : public ByteSource {
 public:
  explicit Utf8TextSource(ByteSource& inner) : inner_(inner) {}
  Result<std::size_t> read(char* out, std::size_t capacity) override;

 private:
  Status start();
  ByteSource& inner_;
  bool started_ = false;
  bool at_end_ = false;
  std::optional<Utf16Decoder> decoder_;
  std::string ready_;  // bytes to hand out (the sniffed head, or decoded text)
  std::size_t ready_at_ = 0;
  std::string piece_;  // UTF-16 bytes read from `inner_`
};

}  // namespace quarvid
