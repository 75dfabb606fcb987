// The pull tokenizer over a text that arrives in pieces (a ZIP entry being
// inflated): events come out exactly as `next_xml_event` gives them over the
// whole text, while only the unfinished tail of the text is held. The bytes
// are checked to be UTF-8 on the way; an event that covers an invalid byte is
// a failure.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "types/result.h"
#include "xml/byte_source.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {

class ChunkedXmlReader {
 public:
  // Why the last next() failed.
  enum class Problem : std::uint8_t { None, Source, InvalidUtf8, TooLarge };

  // One event (a tag, a text run, a comment) may span at most
  // `max_event_bytes`; the bytes held never exceed that plus one read.
  ChunkedXmlReader(ByteSource& source, std::size_t max_event_bytes, std::size_t read_bytes = 65'536);

  // The next event, EndOfInput at the end of the text. Views stay valid until
  // the next call. Failures: the source's own, "stream did not contain valid
  // UTF-8", or an event longer than the maximum ("XML construct exceeds {}
  // bytes"); problem() says which. Each read from the source is an interrupt
  // point (types/interrupt_watch.h), whose stop counts as the source's.
  Result<XmlEvent> next();
  Problem problem() const { return problem_; }

  // Offsets in the whole text of the last event's first byte and of the byte
  // after it (a comment or declaration skipped before a tag counts with it).
  std::uint64_t event_begin() const { return event_begin_; }
  std::uint64_t event_end() const { return event_end_; }

  // The unread bytes held now that are known to be valid UTF-8 (perhaps
  // none, perhaps cut anywhere), for a caller that reads common shapes
  // itself; skip(n) passes over the first n of them as one event would.
  std::string_view held() const { return std::string_view(buffer_).substr(pos_, validated_ - std::min(validated_, pos_)); }
  void skip(std::size_t n) {
    event_begin_ = base_ + pos_;
    pos_ += n;
    event_end_ = base_ + pos_;
  }

 private:
  Status refill();
  void validate();

  ByteSource& source_;
  const std::size_t max_event_bytes_;
  const std::size_t read_bytes_;
  std::string buffer_;
  std::size_t pos_ = 0;          // the unread text begins here
  std::uint64_t base_ = 0;       // offset of buffer_[0] in the whole text
  std::size_t validated_ = 0;    // buffer_[0, validated_) is valid UTF-8
  std::uint64_t invalid_at_ = UINT64_MAX;
  bool at_end_ = false;
  std::optional<Failure> source_failure_;  // reported once the bytes before it are used
  std::string scratch_;
  std::uint64_t event_begin_ = 0;
  std::uint64_t event_end_ = 0;
  Problem problem_ = Problem::None;
};

}  // namespace quarvid
