// Checking the data of a ZIP entry copied as it was stored (raw Deflate, or
// the bytes of an entry stored without compression) against the CRC-32 and
// size declared with it, before an archive is written with them: a copy
// never hands on data that readers would refuse. The data is inflated
// through a small buffer (never held inflated), a slice at a time, so a
// large entry's check can be spread over many short turns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"

namespace quarvid {

class StoredEntryCheck {
 public:
  // `deflated`: the data is raw Deflate; otherwise it is the content itself.
  StoredEntryCheck(std::string name, std::uint32_t crc32, std::uint64_t size, bool deflated);
  ~StoredEntryCheck();
  StoredEntryCheck(const StoredEntryCheck&) = delete;
  StoredEntryCheck& operator=(const StoredEntryCheck&) = delete;

  // Goes on with the check of `data` (all of the entry's stored bytes, the
  // same at every call, and alive until the check ends) for about `slice`
  // bytes of content. None while more is to come; once the data has been
  // read to its end, success or the failure a read of the entry gives,
  // naming it: "ZIP entry data does not inflate: {name} (...)", "ZIP entry
  // data runs past its declared size: {name}", "ZIP entry data is shorter
  // than its declared size: {name}", "{name}: CRC error".
  std::optional<Status> step(std::string_view data, std::size_t slice);

  // Whether it checks data against these declared values.
  bool declares(std::uint32_t crc32, std::uint64_t size, bool deflated) const {
    return crc32 == declared_crc_ && size == declared_size_ && deflated == static_cast<bool>(inflating_);
  }

 private:
  struct Inflating;
  std::optional<Status> counted(const char* bytes, std::size_t n);
  Status ended();

  std::string name_;
  std::uint32_t declared_crc_;
  std::uint64_t declared_size_;
  std::uint32_t crc_ = 0;
  std::uint64_t produced_ = 0;
  std::size_t read_ = 0;                  // of a stored entry's bytes
  std::unique_ptr<Inflating> inflating_;  // of a Deflate entry's
};

}  // namespace quarvid
