/*
 * Recognises UTF-16 from the first four bytes and turns it into UTF-8, either a whole string at
 * once or piece by piece behind a byte source. Both ways go through one decoder, which keeps a
 * half unit or half surrogate pair between feeds and must be finished at the end to report one
 * left over. Text not recognised as UTF-16 is left as it is.
 */
#include "xml/utf16_text.h"

#include <algorithm>
#include <cstring>

#include "types/unicode.h"

namespace quarvid {

namespace {

std::string not_utf16(std::string_view what) { return "text is not valid UTF-16 (" + std::string(what) + ")"; }

}  // namespace

std::optional<Utf16Start> utf16_start(std::string_view head) {
  // Past the end this gives -1, which equals no byte, so a head that is too short matches nothing.
  const auto at = [&](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : -1; };
  if (at(0) == 0xFF && at(1) == 0xFE) return Utf16Start{Utf16Order::Little, 2};
  if (at(0) == 0xFE && at(1) == 0xFF) return Utf16Start{Utf16Order::Big, 2};
  // Without a byte order mark, the zero bytes around "<?" tell the order; there is no mark to
  // skip.
  if (at(0) == '<' && at(1) == 0 && at(2) == '?' && at(3) == 0) return Utf16Start{Utf16Order::Little, 0};
  if (at(0) == 0 && at(1) == '<' && at(2) == 0 && at(3) == '?') return Utf16Start{Utf16Order::Big, 0};
  return std::nullopt;
}

Status Utf16Decoder::unit(char16_t u, std::string& out) {
  // Zero means no high surrogate is pending, which is unambiguous because zero is not a surrogate.
  if (high_ != 0) {
    if (u < 0xDC00 || u > 0xDFFF) return fail(not_utf16("a high surrogate without its low half"));
    // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
    utf8_append(out, 0x10000 + ((char32_t{high_} - 0xD800) << 10) + (char32_t{u} - 0xDC00));
    high_ = 0;
  } else if (u >= 0xD800 && u <= 0xDBFF) {
    high_ = u;
  } else if (u >= 0xDC00 && u <= 0xDFFF) {
    return fail(not_utf16("a low surrogate alone"));
  } else {
    utf8_append(out, u);
  }
  return {};
}

Status Utf16Decoder::feed(std::string_view bytes, std::string& out) {
  out.reserve(out.size() + bytes.size() / 2 * 3);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // The first byte of a unit is held across calls, so a unit may be split between two feeds.
    if (!odd_) {
      byte_ = b;
      odd_ = true;
      continue;
    }
    odd_ = false;
    const auto u = static_cast<char16_t>(big_ ? (byte_ << 8) | b : (b << 8) | byte_);
    QV_TRY(unit(u, out));
  }
  return {};
}

Status Utf16Decoder::finish() const {
  if (odd_) return fail(not_utf16("an odd number of bytes"));
  if (high_ != 0) return fail(not_utf16("a high surrogate without its low half"));
  return {};
}

std::optional<Result<std::string>> utf16_text_as_utf8(std::string_view bytes) {
  // None means the text is not UTF-16; a failed result means it is, but malformed.
  const auto start = utf16_start(bytes.substr(0, 4));
  if (!start) return std::nullopt;
  Utf16Decoder decoder(start->order);
  std::string out;
  if (auto fed = decoder.feed(bytes.substr(start->mark_bytes), out); !fed) return Result<std::string>(fail(fed.error()));
  if (auto done = decoder.finish(); !done) return Result<std::string>(fail(done.error()));
  return Result<std::string>(std::move(out));
}

std::optional<Result<std::string>> utf16_part_as_utf8(std::string_view bytes) {
  auto decoded = utf16_text_as_utf8(bytes);
  if (!decoded || !*decoded) return decoded;
  std::string& text = **decoded;
  if (!text.starts_with("<?xml")) return decoded;
  const std::size_t end = text.find("?>");
  const std::size_t name = text.find("encoding", 5);
  // An "encoding" found after the declaration's end belongs to the document and must stay
  // untouched.
  if (end == std::string::npos || name == std::string::npos || name > end) return decoded;
  const std::size_t open = text.find_first_of("\"'", name);
  if (open == std::string::npos || open > end) return decoded;
  const std::size_t close = text.find(text[open], open + 1);
  if (close == std::string::npos || close > end) return decoded;
  // The text is UTF-8 by now, so the declared name has to agree. In <?xml encoding="UTF-16"?> the
  // quotes are at 15 and 22, so six characters from 16 are replaced.
  text.replace(open + 1, close - open - 1, "UTF-8");
  return decoded;
}

Status Utf8TextSource::start() {
  started_ = true;
  // The first four bytes decide; a short read is retried until they are in.
  char head[4];
  std::size_t have = 0;
  while (have < sizeof head) {
    QV_ASSIGN_OR_RETURN(const std::size_t n, inner_.read(head + have, sizeof head - have));
    if (n == 0) {
      at_end_ = true;
      break;
    }
    have += n;
  }
  const std::string_view sniffed(head, have);
  const auto utf16 = utf16_start(sniffed);
  if (!utf16) {
    // The sniffed bytes are already gone from the inner source, so they are handed out first.
    ready_.assign(sniffed);
    return {};
  }
  decoder_.emplace(utf16->order);
  QV_TRY(decoder_->feed(sniffed.substr(utf16->mark_bytes), ready_));
  // Once the end is noted, `read` no longer asks the decoder, so a leftover half must be reported
  // here.
  if (at_end_) QV_TRY(decoder_->finish());
  return {};
}

Result<std::size_t> Utf8TextSource::read(char* out, std::size_t capacity) {
  if (!started_) QV_TRY(start());
  for (;;) {
    if (ready_at_ < ready_.size()) {
      const std::size_t n = std::min(capacity, ready_.size() - ready_at_);
      std::memcpy(out, ready_.data() + ready_at_, n);
      ready_at_ += n;
      return n;
    }
    ready_.clear();
    ready_at_ = 0;
    if (at_end_) return std::size_t{0};
    if (!decoder_) return inner_.read(out, capacity);  // not UTF-16: straight through
    // Decoded text grows by at most half again; read so that it fits.
    piece_.resize(std::max<std::size_t>(capacity / 3 * 2, 2));
    // A capacity of 3000 asks for 2000 bytes, at most 3000 once decoded. For a tiny capacity, what
    // does not fit waits in `ready_` for the next call.
    QV_ASSIGN_OR_RETURN(const std::size_t n, inner_.read(piece_.data(), piece_.size()));
    if (n == 0) {
      at_end_ = true;
      QV_TRY(decoder_->finish());
      continue;
    }
    // A lone byte or high surrogate yields no text yet; the loop then reads on, since returning
    // zero would mean the end.
    QV_TRY(decoder_->feed(std::string_view(piece_.data(), n), ready_));
  }
}

}  // namespace quarvid
