#include "xml/chunked_xml_reader.h"

#include <algorithm>

#include "types/interrupt_watch.h"
#include "types/unicode.h"

namespace quarvid {

namespace {

// The bytes begin a UTF-8 sequence that more bytes could still complete.
bool is_cut_utf8_sequence(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes.front());
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (bytes.size() >= length) return false;
  for (std::size_t i = 1; i < bytes.size(); ++i)
    if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) return false;
  return true;
}

}  // namespace

ChunkedXmlReader::ChunkedXmlReader(ByteSource& source, std::size_t max_event_bytes, std::size_t read_bytes)
    : source_(source), max_event_bytes_(max_event_bytes), read_bytes_(read_bytes) {}

void ChunkedXmlReader::validate() {
  if (invalid_at_ != UINT64_MAX) return;
  const std::string_view unchecked = std::string_view(buffer_).substr(validated_);
  validated_ += valid_utf8_prefix(unchecked);
  // A sequence cut by the end of the bytes read so far may still complete.
  const std::string_view left = std::string_view(buffer_).substr(validated_);
  if (!left.empty() && (at_end_ || !is_cut_utf8_sequence(left))) invalid_at_ = base_ + validated_;
}

Status ChunkedXmlReader::refill() {
  if (buffer_.size() - pos_ > max_event_bytes_) {
    problem_ = Problem::TooLarge;
    return fail("XML construct exceeds " + std::to_string(max_event_bytes_) + " bytes");
  }
  if (source_failure_) {
    problem_ = Problem::Source;
    return fail(*source_failure_);
  }
  // Each read is a step of a long load: the host may stop it here.
  if (Status go_on = interrupt_point(); !go_on) {
    problem_ = Problem::Source;
    return go_on;
  }
  buffer_.erase(0, pos_);
  base_ += pos_;
  validated_ -= std::min(validated_, pos_);
  pos_ = 0;
  const std::size_t old = buffer_.size();
  // An event longer than one read is tokenized again after every read: reading
  // on in steps as long as what is held keeps that linear in the event's
  // length, and what is held still stays within the event limit plus one read.
  std::size_t want = read_bytes_;
  if (old > read_bytes_) want = std::max(read_bytes_, std::min(old, max_event_bytes_ + 1 - old));
  // Room for the read, not zeroed: only the bytes read are ever looked at.
  buffer_.resize_and_overwrite(old + want, [n = old + want](char*, std::size_t) noexcept { return n; });
  std::size_t got = 0;
  while (got < want) {
    auto n = source_.read(buffer_.data() + old + got, want - got);
    if (!n) {
      // The bytes read before the failure are tokenized first.
      source_failure_ = std::move(n.error());
      break;
    }
    if (*n == 0) {
      at_end_ = true;
      break;
    }
    got += *n;
  }
  buffer_.resize(old + got);
  validate();
  return {};
}

Result<XmlEvent> ChunkedXmlReader::next() {
  problem_ = Problem::None;
  for (;;) {
    std::string_view cursor = std::string_view(buffer_).substr(pos_);
    const std::size_t before = cursor.size();
    XmlEvent ev = next_xml_event(cursor, scratch_);
    // An event that runs to the end of the bytes read so far may continue in
    // the next piece: read on and tokenize it again.
    if (cursor.empty() && !at_end_) {
      QV_TRY(refill());
      continue;
    }
    event_begin_ = base_ + pos_;
    pos_ += before - cursor.size();
    event_end_ = base_ + pos_;
    if (invalid_at_ < event_end_) {
      problem_ = Problem::InvalidUtf8;
      return fail("stream did not contain valid UTF-8");
    }
    return ev;
  }
}

}  // namespace quarvid
