// The text work of the built-ins, done a slice at a time so that it can be
// interrupted, gives what the plain operations give, also for matches and
// characters that straddle a slice boundary; and it stops when the host
// says so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/conversions.h"
#include "types/unicode.h"
#include "vm/vba/interruptible_text.h"

namespace quarvid::vba {
namespace {

// The plain search: offsets of `sought` left to right, without overlap.
std::vector<std::size_t> plain_occurrences(std::string_view text, std::string_view sought) {
  std::vector<std::size_t> out;
  for (std::size_t at = text.find(sought); at != std::string_view::npos; at = text.find(sought, at + sought.size())) {
    out.push_back(at);
  }
  return out;
}

std::vector<std::size_t> sliced_occurrences(std::string_view text, std::string_view sought) {
  std::vector<std::size_t> out;
  EXPECT_TRUE(for_each_occurrence(text, sought, [&](std::size_t at) {
    out.push_back(at);
    return true;
  }));
  return out;
}

TEST(VbaInterruptibleText, MatchesAcrossSliceBoundariesAreFound) {
  constexpr std::size_t kSlice = kInterruptTextSlice;
  std::string text(3 * kSlice + 17, '.');
  // Matches ending just before, straddling and starting just after each
  // slice boundary, and a run where matches must not overlap.
  for (const std::size_t at : {kSlice - 5, kSlice - 2, kSlice + 3, 2 * kSlice - 1, 3 * kSlice + 10}) {
    text.replace(at, 5, "abcde");
  }
  text.replace(2 * kSlice + 100, 7, "aaaaaaa");
  for (std::string_view sought : {"abcde", "cd", "e", "aa", "..a", "abcde.....abcde", "zz"}) {
    EXPECT_EQ(sliced_occurrences(text, sought), plain_occurrences(text, sought)) << sought;
  }
  // Stopping early stops.
  int visits = 0;
  ASSERT_TRUE(for_each_occurrence(text, ".", [&](std::size_t) { return ++visits < 3; }));
  EXPECT_EQ(visits, 3);
}

TEST(VbaInterruptibleText, CharactersAndCaseMappingsAcrossSliceBoundaries) {
  // Two- and three-byte characters, so that slice ends fall inside them; a
  // Greek final sigma at the end of every word.
  std::string text;
  while (text.size() < 3 * kInterruptTextSlice) text += "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xE2\x82\xAC" "abc ";
  EXPECT_EQ(char_count(text).value(), utf8_length(text));
  for (const std::uint64_t index : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{699'050},
                                    std::uint64_t{699'051}, utf8_length(text) - 1, utf8_length(text),
                                    utf8_length(text) + 5}) {
    EXPECT_EQ(char_byte_offset(text, index).value(), utf8_byte_offset(text, index)) << index;
  }
  EXPECT_EQ(case_mapped(text, to_lower).value(), to_lower(text));
  EXPECT_EQ(case_mapped(text, to_upper).value(), to_upper(text));
  std::string copy;
  ASSERT_TRUE(append_sliced(copy, text));
  EXPECT_EQ(copy, text);
}

TEST(VbaInterruptibleText, DisplayAndTextOfArraysAreThoseOfTheValue) {
  const Value nested = Value::array({Value::integer(1), Value::str("a"),
                                     Value::vba_array(VbaArray::from_vec({Value::null(), Value::floating(2.5)})),
                                     Value::vba_array(VbaArray{}), Value::boolean(true)});
  for (const Value& v : {nested, Value::null(), Value::str("x"), Value::record({{"k", nested}})}) {
    std::string shown, text;
    ASSERT_TRUE(append_display(shown, v));
    ASSERT_TRUE(append_text(text, v));
    EXPECT_EQ(shown, v.fmt());
    EXPECT_EQ(text, value_to_text(v));
    EXPECT_EQ(display_length(v).value(), display_text_length(v));
    EXPECT_EQ(text_length(v).value(), value_to_text_length(v));
  }
}

TEST(VbaInterruptibleText, AStoppedHostStopsTheWork) {
  InterruptWatch watch({[](void*) { return true; }, nullptr});
  const std::string text(4 * kInterruptTextSlice, 'a');
  std::size_t visits = 0;
  const Status search = for_each_occurrence(text, "a", [&](std::size_t) { return ++visits, true; });
  EXPECT_EQ(search.error().code, ErrorCode::Interrupted);
  EXPECT_LT(visits, text.size());
  std::string copy;
  EXPECT_EQ(append_sliced(copy, text).error().code, ErrorCode::Interrupted);
  EXPECT_EQ(char_count(text).error().code, ErrorCode::Interrupted);
  EXPECT_EQ(case_mapped(text, to_upper).error().code, ErrorCode::Interrupted);
}

}  // namespace
}  // namespace quarvid::vba
