#include "formula/range_index/running_windows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "formula/range_index/bound_extremes.h"
#include "formula/range_index/exact_sum.h"
#include "types/interrupt_watch.h"
#include "types/typed_number.h"
#include "types/unicode.h"
#include "vm/sheet.h"

namespace quarvid {
namespace {

constexpr std::uint32_t kNoClass = UINT32_MAX;
constexpr std::size_t kMostSets = 16;  // equality sets one place may fall in
constexpr std::uint64_t kLongestBlank = 65536;  // places a window may read past twice the sheet's cells

// The keys below are short texts: a tag, then the bits of a number, a text
// A-Z folded, or a byte. An equality key names what "x" selects, a class
// what "<>x" leaves out.
std::string number_class_key(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x == 0 ? 0.0 : x);  // -0 and 0 alike
  std::string key(9, 'n');
  std::memcpy(key.data() + 1, &bits, sizeof(bits));
  return key;
}
std::string text_class_key(std::string_view folded) {
  std::string key;
  key.reserve(folded.size() + 1);
  key.push_back('t');
  key.append(folded);
  return key;
}
std::string tagged_key(char tag, std::uint8_t b) { return std::string{tag, static_cast<char>(b)}; }
const std::string kBlankKey = "b", kEmptyTextKey = "e";

bool holds_number(const Value& v) { return v.is_number() || v.is_date(); }
double held_number(const Value& v) { return v.is_date() ? static_cast<double>(v.as_date()) : v.as_number(); }

// The key of what an equality criterion selects.
std::string equal_key(const EqualityKey& key) {
  using K = EqualityKey::Kind;
  switch (key.kind) {
    case K::Number: return number_class_key(key.number);
    case K::Text: return text_class_key(ascii_lower(key.text));
    case K::EmptyText: return kEmptyTextKey;
    case K::Blank: return kBlankKey;
    case K::Boolean: return tagged_key('B', key.boolean ? 1 : 0);
    case K::Error: return tagged_key('x', static_cast<std::uint8_t>(key.error));
  }
  return kBlankKey;
}

// The classes of values "<>x" leaves out (before A-Z folding of a text).
void left_out(const EqualityKey& key, std::string out[2], std::size_t& n) {
  using K = EqualityKey::Kind;
  n = 1;
  switch (key.kind) {
    case K::Number: out[0] = number_class_key(key.number); return;  // the numbers only
    case K::Text: out[0] = text_class_key(ascii_lower(key.text)); return;
    case K::EmptyText:
      out[0] = kBlankKey;
      out[1] = text_class_key({});
      n = 2;
      return;
    case K::Blank: out[0] = kBlankKey; return;
    case K::Boolean: out[0] = tagged_key('B', key.boolean ? 1 : 0); return;
    case K::Error: out[0] = tagged_key('x', static_cast<std::uint8_t>(key.error)); return;
  }
}

void append_bits32(std::string& s, std::uint32_t x) {
  char bytes[4];
  std::memcpy(bytes, &x, 4);
  s.append(bytes, 4);
}
void append_bits64(std::string& s, std::uint64_t x) {
  char bytes[8];
  std::memcpy(bytes, &x, 8);
  s.append(bytes, 8);
}
void append_line_key(std::string& s, const RunningWindows::Line& line) {
  s.push_back(line.across ? 'r' : 'c');
  append_bits32(s, line.number);
  append_bits64(s, line.first);
}

// The question a window answers, into `key`: lines, roles, filters, values
// and what it keeps, not the operands of the equalities nor the end. Its
// shape (`whole` false) leaves out the lines' first places and what the
// filters test too: the questions of one shape differ only in those.
void question_of(std::string& key, std::span<const RunningWindows::Test> tests,
                 const std::optional<RunningWindows::Line>& values, RunningWindows::Kept kept, bool whole) {
  key.clear();
  key.push_back(static_cast<char>(kept));
  const auto put_line = [&](const RunningWindows::Line& line) {
    if (whole) return append_line_key(key, line);
    key.push_back(line.across ? 'r' : 'c');
    append_bits32(key, line.number);
  };
  for (const auto& t : tests) {
    key.push_back(static_cast<char>(t.role));
    put_line(t.line);
    if (whole && t.role == RunningWindows::Test::Role::Filter) {
      append_bits64(key, t.filter.size());
      key.append(t.filter);
    }
  }
  if (values) put_line(*values);
}

// Eight bytes a step: every formula's ask hashes its question.
std::uint64_t question_hash(std::string_view s) {
  const auto mix = [](std::uint64_t h) {
    h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdULL;
    return h ^ (h >> 29);
  };
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ s.size();
  std::size_t at = 0;
  for (; at + 8 <= s.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, s.data() + at, 8);
    h = mix(h ^ word) + 0x9e3779b97f4a7c15ULL;
  }
  std::uint64_t rest = 0;
  std::memcpy(&rest, s.data() + at, s.size() - at);
  return mix(mix(h ^ rest));
}

}  // namespace

// One question's window.
class RunningWindows::Window {
 public:
  enum class Read : std::uint8_t { Done, Stopped, Refused };

  Window(const Sheet& sheet, IndexBudget& budget, std::string question, std::uint32_t shape,
         std::span<const Test> tests, const std::optional<Line>& values, Kept kept)
      : sheet_(sheet), share_(budget), question_(std::move(question)), shape_(shape), values_(values), kept_(kept) {
    for (std::size_t i = 0; i < tests.size(); ++i) {
      roles_.push_back(tests[i].role);
      lines_.push_back(tests[i].line);
      if (tests[i].role == Test::Role::Equal) equal_.emplace_back();
      if (tests[i].role == Test::Role::NotEqual) not_equal_.emplace_back();
      if (tests[i].role == Test::Role::Bound) bound_.emplace(share_);
    }
    subtract_ = not_equal_.size() == 1;
  }

  const std::string& question() const { return question_; }
  std::uint32_t shape() const { return shape_; }
  // The first place of its first line.
  std::uint64_t first() const { return lines_.front().first; }
  // How many places it has read.
  std::uint64_t read() const { return read_; }
  // The lines it reads, `values` among them.
  std::vector<Line> lines() const {
    std::vector<Line> out = lines_;
    if (values_) out.push_back(*values_);
    return out;
  }
  // Whether it read the place `place` (counted from 1) of the line.
  bool has_read(bool across, std::uint32_t number, std::uint32_t place) const {
    const auto read = [&](const Line& line) {
      return line.across == across && line.number == number && place > line.first &&
             place - line.first - 1 < read_;
    };
    return std::any_of(lines_.begin(), lines_.end(), read) || (values_ && read(*values_));
  }

  // Reads the places up to `length`.
  Read read_to(std::uint64_t length, std::span<const Test> tests) {
    std::uint64_t turn = 0;
    bool filters = false;
    for (const Test& t : tests) filters = filters || t.role == Test::Role::Filter;
    for (; read_ < length; ++read_) {
      if (!interrupt_every(turn++)) return Read::Stopped;
      if (!read_place(static_cast<std::uint32_t>(read_), tests)) return Read::Refused;
    }
    // A filter that gave up when stopped (a pattern) answered "no": what it
    // read cannot be kept.
    if (filters && !interrupt_seen()) return Read::Refused;
    return Read::Done;
  }

  // The answer for the positions [0, length), all read; nothing where a
  // set left out was carried past `length`, or when stopped.
  std::optional<Answer> answer(std::span<const Test> tests, std::uint64_t length) {
    if (bound_) return bounded(tests, length);
    std::string set = "c";
    std::size_t e = 0;
    for (std::size_t i = 0; i < tests.size(); ++i) {
      if (roles_[i] != Test::Role::Equal) continue;
      const auto it = equal_[e].keys.find(equal_key(tests[i].key));
      if (it == equal_[e].keys.end()) return Answer{};  // no place holds it yet
      append_bits32(set, it->second);
      ++e;
    }
    const auto found = sets_.find(set);
    if (found == sets_.end()) return Answer{};
    const Set& s = sets_ids_[found->second];
    if (not_equal_.empty()) return from_entries(s, length);
    // The classes left out, by line.
    std::vector<std::array<std::uint32_t, 2>> out(not_equal_.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < tests.size(); ++i) {
      if (roles_[i] != Test::Role::NotEqual) continue;
      std::string classes[2];
      std::size_t count = 0;
      left_out(tests[i].key, classes, count);
      out[n] = {kNoClass, kNoClass};
      for (std::size_t c = 0; c < count; ++c) {
        // A class no place read holds: nothing of it to leave out yet, but
        // later places may hold it.
        out[n][c] = intern(not_equal_[n].classes, classes[c]);
        if (out[n][c] == kNoClass) return std::nullopt;  // refused by the budget
      }
      if (out[n][0] > out[n][1]) std::swap(out[n][0], out[n][1]);
      ++n;
    }
    if (subtract_)
      if (auto a = without(s, set, out.front(), length)) return a;
    return carried(s, set, out, length);
  }

 private:
  // An equality criterion's line: its keys.
  struct EqualLine {
    FlatMap<std::string, std::uint32_t> keys;   // key -> id
    FlatMap<std::string, std::uint32_t> texts;  // a text, A-Z folded -> the id of its key
  };
  // A line "<>x" reads: its classes and each place's.
  struct NotEqualLine {
    FlatMap<std::string, std::uint32_t> classes;
    std::vector<std::uint32_t> class_at;
  };
  // The two classes (of the line "<>x" reads) whose numbers so far hold
  // the largest (or smallest) of an equality set, and those numbers.
  struct Best {
    std::uint32_t cls[2] = {kNoClass, kNoClass};
    double v[2] = {0, 0};
    std::uint32_t n = 0;
  };
  // The places of an equality set and, at each, the answer so far of the
  // positions up to it. With one "<>" line, each set also has, for each
  // class of that line, a set of its places in it (a part), whose answers
  // the set's less one part's are those of the rest.
  struct Set {
    std::vector<std::uint32_t> places;
    std::vector<std::uint32_t> numbers;
    std::vector<double> sums, largest, smallest;
    std::optional<std::uint32_t> first_error;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> errors;  // (place, class) of each error beside
    Best high, low;
  };
  // A set left out: the answer so far of the places of its equality set
  // before `next`, carried on from `start`, its answer before the place
  // `base` (before which the rest is the whole set). Once a window ending
  // before `next` asks, the answers at each place from `base` on are kept
  // too (its entries), so that windows are answered in whatever order they
  // are asked; windows asked in row order need none. Its counts are the
  // set's less the parts' where there are parts; otherwise they are kept
  // beside the sums or extremes. Entries the budget refuses are given up:
  // the rest then answers windows from `next` on only.
  struct Rest {
    std::size_t next = 0;
    Answer so_far;
    std::size_t base = 0;
    Answer start;
    enum class Entries : std::uint8_t { None, Kept, GivenUp };
    Entries entries = Entries::None;
    std::vector<std::uint32_t> selected, numbers;
    std::vector<double> sums, largest, smallest;
    std::size_t bytes = 0;  // what the entries took from the budget
  };
  // What a place holds beside it in the values.
  enum class Beside : std::uint8_t { Nothing, Number, Error };

  const Value& value_at(const Line& line, std::uint32_t p) const {
    const auto place = static_cast<std::uint32_t>(line.first + p + 1);
    return line.across ? sheet_.value_ref(line.number, place) : sheet_.value_ref(place, line.number);
  }

  std::uint32_t intern(FlatMap<std::string, std::uint32_t>& table, std::string key) {
    const auto it = table.find(key);
    if (it != table.end()) return it->second;
    if (!share_.take(2 * (sizeof(std::pair<std::string, std::uint32_t>) + key.size()))) return kNoClass;
    const auto id = static_cast<std::uint32_t>(table.size());
    table.try_emplace(std::move(key), id);
    return id;
  }

  // The keys of the equality sets a value is in: none, one, or two for a
  // blank; false when refused.
  bool equal_keys(EqualLine& line, const Value& v, std::uint32_t out[2], std::size_t& n) {
    n = 0;
    const auto put = [&](std::uint32_t id) {
      if (id == kNoClass) return false;
      out[n++] = id;
      return true;
    };
    if (holds_number(v)) {
      const double x = held_number(v);
      if (std::isnan(x)) return true;  // equal to nothing
      return put(intern(line.keys, number_class_key(x)));
    }
    if (v.is_str()) {
      if (v.as_str().empty()) return put(intern(line.keys, kEmptyTextKey));
      std::string folded = ascii_lower(v.as_str());
      if (const auto it = line.texts.find(folded); it != line.texts.end()) return put(it->second);
      // A text that reads as a number is selected with it. Folding keeps
      // that reading: the letters a number text may hold are read in
      // either case.
      const auto x = typed_number(v.as_str());
      const std::uint32_t id = intern(line.keys, x ? number_class_key(*x) : text_class_key(folded));
      if (id == kNoClass || !share_.take(2 * (sizeof(std::pair<std::string, std::uint32_t>) + folded.size())))
        return false;
      line.texts.try_emplace(std::move(folded), id);
      return put(id);
    }
    if (v.is_empty()) return put(intern(line.keys, kBlankKey)) && put(intern(line.keys, kEmptyTextKey));
    if (v.is_boolean()) return put(intern(line.keys, tagged_key('B', v.as_boolean() ? 1 : 0)));
    if (v.is_error()) return put(intern(line.keys, tagged_key('x', static_cast<std::uint8_t>(v.as_error()))));
    return true;  // an array and its kind: equal to nothing
  }

  // The class "<>x" tells a value by, or kNoClass for one no "<>x" leaves
  // out (NaN, an array).
  std::uint32_t class_of(NotEqualLine& line, const Value& v, bool& refused) {
    std::string key;
    if (holds_number(v)) {
      const double x = held_number(v);
      if (std::isnan(x)) return kNoClass;
      key = number_class_key(x);
    } else if (v.is_str()) {
      key = text_class_key(ascii_lower(v.as_str()));
    } else if (v.is_empty()) {
      key = kBlankKey;
    } else if (v.is_boolean()) {
      key = tagged_key('B', v.as_boolean() ? 1 : 0);
    } else if (v.is_error()) {
      key = tagged_key('x', static_cast<std::uint8_t>(v.as_error()));
    } else {
      return kNoClass;
    }
    const std::uint32_t id = intern(line.classes, std::move(key));
    refused = id == kNoClass;
    return id;
  }

  // The id of the set of `key`, made when new; kNoClass when refused.
  std::uint32_t set_of(std::string key) {
    const std::uint32_t id = intern(sets_, std::move(key));
    if (id == kNoClass) return kNoClass;
    if (id == sets_ids_.size()) {
      if (!share_.take(sizeof(Set))) return kNoClass;
      sets_ids_.emplace_back();
    }
    return id;
  }

  // A place of a window whose one varying criterion is a numeric ordering:
  // the number its line holds, if the filters pass it, and the value beside.
  bool read_bounded_place(std::uint32_t p, std::span<const Test> tests) {
    bool passes = true;
    std::optional<double> key;
    for (std::size_t i = 0; i < tests.size(); ++i) {
      const Value& v = value_at(lines_[i], p);
      if (roles_[i] == Test::Role::Filter) passes = passes && tests[i].passes(v, tests[i].test);
      // An ordering on a number compares numbers only: never a text that
      // reads as one, a blank, a Boolean.
      if (roles_[i] == Test::Role::Bound && holds_number(v)) key = held_number(v);
    }
    const Value& v = value_at(*values_, p);
    const auto beside = holds_number(v) ? BoundExtremes::Beside::Number
                        : v.is_error()  ? BoundExtremes::Beside::Error
                                        : BoundExtremes::Beside::Nothing;
    return bound_->read(passes ? key : std::nullopt, beside, holds_number(v) ? held_number(v) : 0.0);
  }

  std::optional<Answer> bounded(std::span<const Test> tests, std::uint64_t length) const {
    for (std::size_t i = 0; i < tests.size(); ++i) {
      if (roles_[i] != Test::Role::Bound) continue;
      if (std::isnan(tests[i].key.number)) return std::nullopt;
      const BoundExtremes::Answer b = bound_->answer(tests[i].op, tests[i].key.number, length);
      Answer a;
      a.selected = b.selected;
      a.numbers = b.numbers;
      a.largest = b.largest;
      a.smallest = b.smallest;
      a.first_error = b.first_error;
      return a;
    }
    return std::nullopt;
  }

  bool read_place(std::uint32_t p, std::span<const Test> tests) {
    if (bound_) return read_bounded_place(p, tests);
    bool passes = true;
    std::uint32_t keys[kMostSets][2];
    std::size_t counts[kMostSets];
    std::size_t e = 0, ne = 0;
    std::uint32_t cls = kNoClass;  // the class of the one "<>" line
    for (std::size_t i = 0; i < tests.size(); ++i) {
      const Value& v = value_at(lines_[i], p);
      switch (roles_[i]) {
        case Test::Role::Filter:
          passes = passes && tests[i].passes(v, tests[i].test);
          break;
        case Test::Role::Equal:
          if (e >= kMostSets || !equal_keys(equal_[e], v, keys[e], counts[e])) return false;
          ++e;
          break;
        case Test::Role::Bound: return false;  // not beside equalities
        case Test::Role::NotEqual: {
          bool refused = false;
          cls = class_of(not_equal_[ne], v, refused);
          if (refused || !share_.append(not_equal_[ne].class_at, cls)) return false;
          ++ne;
          break;
        }
      }
    }
    Beside beside = Beside::Nothing;
    double x = 0;
    if (values_) {
      const Value& v = value_at(*values_, p);
      beside = holds_number(v) ? Beside::Number : v.is_error() ? Beside::Error : Beside::Nothing;
      if (beside == Beside::Number) {
        x = held_number(v);
        exact_.add(x);
        plain_ = plain_ && !std::isnan(x) && !(x == 0 && std::signbit(x));
      }
      if (!not_equal_.empty() && (!share_.append(beside_, beside) || !share_.append(numbers_, x))) return false;
    }
    if (!passes) return true;
    // The sets the place is in: one key of each equality line, every
    // choice (a blank is in two sets of its line).
    std::size_t choices = 1;
    for (std::size_t l = 0; l < e; ++l) {
      if (counts[l] == 0) return true;  // in no set of that line
      choices *= counts[l];
    }
    if (choices > kMostSets) return false;
    for (std::size_t c = 0; c < choices; ++c) {
      std::string key = "c";
      std::size_t rest = c;
      for (std::size_t l = 0; l < e; ++l) {
        append_bits32(key, keys[l][rest % counts[l]]);
        rest /= counts[l];
      }
      const std::uint32_t whole = set_of(key);
      if (whole == kNoClass || !add_place(sets_ids_[whole], p, beside, x)) return false;
      if (!subtract_) continue;
      if (beside == Beside::Error && !share_.append(sets_ids_[whole].errors, std::pair(p, cls))) return false;
      key[0] = 'f';
      append_bits32(key, cls);
      const std::uint32_t part = set_of(std::move(key));
      if (part == kNoClass || !add_place(sets_ids_[part], p, beside, x)) return false;
      if (kept_ == Kept::Extremes && beside == Beside::Number && !std::isnan(x)) {
        note_best(sets_ids_[whole].high, cls, sets_ids_[part].largest.back(), true);
        note_best(sets_ids_[whole].low, cls, sets_ids_[part].smallest.back(), false);
      }
    }
    return true;
  }

  // A class whose numbers in a set now have `v` as their largest (or
  // smallest): kept if it is among the set's two best.
  static void note_best(Best& b, std::uint32_t cls, double v, bool largest) {
    const auto better = [&](double a, double than) { return largest ? a > than : a < than; };
    if (b.n > 0 && b.cls[0] == cls) {
      b.v[0] = v;
      return;
    }
    if (b.n > 1 && b.cls[1] == cls) {
      b.v[1] = v;
    } else if (b.n < 2) {
      b.cls[b.n] = cls;
      b.v[b.n] = v;
      ++b.n;
    } else if (better(v, b.v[1])) {
      b.cls[1] = cls;
      b.v[1] = v;
    } else {
      return;
    }
    if (b.n > 1 && better(b.v[1], b.v[0])) {
      std::swap(b.cls[0], b.cls[1]);
      std::swap(b.v[0], b.v[1]);
    }
  }

  // The place p joins the set, with the answer so far at it (only its
  // place where the places are walked).
  bool add_place(Set& s, std::uint32_t p, Beside beside, double x) {
    if (!share_.append(s.places, p)) return false;
    if ((!not_equal_.empty() && !subtract_) || !values_) return true;
    const bool number = beside == Beside::Number;
    if (beside == Beside::Error && !s.first_error) s.first_error = p;
    const std::uint32_t before = s.numbers.empty() ? 0 : s.numbers.back();
    if (!share_.append(s.numbers, before + (number ? 1u : 0u))) return false;
    if (kept_ == Kept::Totals) {
      // Nothing added leaves -0 as it is, as a scan leaves it.
      const double sum = s.sums.empty() ? -0.0 : s.sums.back();
      if (!share_.append(s.sums, number ? sum + x : sum)) return false;
    } else if (kept_ == Kept::Extremes) {
      const double nan = std::numeric_limits<double>::quiet_NaN();
      double high = s.largest.empty() ? nan : s.largest.back(), low = s.smallest.empty() ? nan : s.smallest.back();
      // A later equal number is not larger: the first is kept, as a walk
      // in order keeps it.
      if (number && !std::isnan(x)) {
        if (std::isnan(high) || x > high) high = x;
        if (std::isnan(low) || x < low) low = x;
      }
      if (!share_.append(s.largest, high) || !share_.append(s.smallest, low)) return false;
    }
    return true;
  }

  // The answer of a set's places before `length`.
  Answer from_entries(const Set& s, std::uint64_t length) const {
    const auto k = static_cast<std::size_t>(std::lower_bound(s.places.begin(), s.places.end(), length) - s.places.begin());
    Answer a;
    a.selected = k;
    if (k == 0 || !values_) return a;
    a.numbers = s.numbers[k - 1];
    if (kept_ == Kept::Totals) a.sum = s.sums[k - 1];
    if (kept_ == Kept::Extremes) {
      a.largest = s.largest[k - 1];
      a.smallest = s.smallest[k - 1];
    }
    if (s.first_error && *s.first_error < length) a.first_error = *s.first_error;
    return a;
  }

  // The counts of a set less the parts of the classes `out` of the one
  // "<>" line (and, for Totals, the difference of their sums), from the
  // entries; no error.
  Answer counts_without(const Set& s, const std::string& key, const std::array<std::uint32_t, 2>& out,
                        std::uint64_t length) const {
    Answer a = from_entries(s, length);
    a.first_error.reset();
    std::string part_key = key;
    part_key[0] = 'f';
    for (const std::uint32_t cls : out) {
      if (cls == kNoClass) continue;
      std::string k = part_key;
      append_bits32(k, cls);
      const auto it = sets_.find(k);
      if (it == sets_.end()) continue;
      const Answer part = from_entries(sets_ids_[it->second], length);
      a.selected -= part.selected;
      a.numbers -= part.numbers;
      if (kept_ == Kept::Totals) a.sum -= part.sum;
    }
    return a;
  }

  // The answer of a set less the parts of the classes `out` of the one
  // "<>" line, from the entries: counts are exact, sums where the numbers
  // read add up exactly in any order, extremes from the set's two best
  // classes at the end read (where no NaN nor -0 was read); nothing
  // otherwise, or where errors beside many places left out come first.
  std::optional<Answer> without(const Set& s, const std::string& key, const std::array<std::uint32_t, 2>& out,
                                std::uint64_t length) const {
    Answer a = counts_without(s, key, out, length);
    if (!values_) return a;
    std::size_t looked = 0;
    for (const auto& [place, cls] : s.errors) {
      if (place >= length) break;
      if (cls == kNoClass || (cls != out[0] && cls != out[1])) {
        a.first_error = place;
        break;
      }
      if (++looked > 64) return std::nullopt;
    }
    if (kept_ == Kept::Totals) {
      // The difference of two exact sums is the sum of the rest in any
      // order; an empty one is -0, as a scan's.
      if (!exact_.exact()) return std::nullopt;
      if (a.numbers == 0) a.sum = -0.0;
    } else if (kept_ == Kept::Extremes) {
      if (length != read_ || !plain_ || out[1] != kNoClass) return std::nullopt;
      const auto best = [&](const Best& b) {
        if (b.n > 0 && b.cls[0] != out[0]) return b.v[0];
        return b.n > 1 ? b.v[1] : std::numeric_limits<double>::quiet_NaN();
      };
      a.largest = best(s.high);
      a.smallest = best(s.low);
    }
    return a;
  }

  // The answer of a set less the classes `out` of each "<>" line, carried
  // on place by place as far as windows have asked, with its entries at
  // each place; nothing when stopped, or where a window ending before the
  // place carried to asks and the entries were given up.
  std::optional<Answer> carried(const Set& s, const std::string& key,
                                const std::vector<std::array<std::uint32_t, 2>>& out, std::uint64_t length) {
    std::string rest_key = key;
    for (const auto& classes : out) {
      append_bits32(rest_key, classes[0]);
      append_bits32(rest_key, classes[1]);
    }
    auto it = rests_.find(rest_key);
    if (it == rests_.end()) {
      if (!share_.take(sizeof(Rest) + 2 * rest_key.size() + 32)) return std::nullopt;
      it = rests_.try_emplace(rest_key).first;
      // Before the first place of a class left out, the rest is the whole
      // set: its answer there is taken from the set's entries, and carried
      // on from that place (a category that first appears where it is
      // asked costs nothing to carry).
      if (subtract_) {
        std::uint64_t first = read_;
        std::string part_key = key;
        part_key[0] = 'f';
        for (const std::uint32_t cls : out.front()) {
          if (cls == kNoClass) continue;
          std::string k = part_key;
          append_bits32(k, cls);
          if (const auto part = sets_.find(k); part != sets_.end() && !sets_ids_[part->second].places.empty())
            first = std::min<std::uint64_t>(first, sets_ids_[part->second].places.front());
        }
        first = std::min(first, length);
        it->second.so_far = from_entries(s, first);
        it->second.next = static_cast<std::size_t>(std::lower_bound(s.places.begin(), s.places.end(), first) -
                                                   s.places.begin());
        it->second.base = it->second.next;
        it->second.start = it->second.so_far;
      }
    }
    Rest& rest = it->second;
    // Carried past the window's end: its answer holds places the window
    // does not, the entries hold the window's (made at the first such ask).
    if (rest.next > 0 && s.places[rest.next - 1] >= length) {
      if (rest.entries == Rest::Entries::None && !make_entries(s, out, rest)) return std::nullopt;
      return from_rest(s, key, out, rest, length);
    }
    std::uint64_t turn = 0;
    for (; rest.next < s.places.size() && s.places[rest.next] < length; ++rest.next) {
      if (!interrupt_every(turn++)) return std::nullopt;
      // Kept before it is carried on: a failed allocation leaves the rest
      // as it was.
      Answer so_far = rest.so_far;
      const std::uint32_t q = s.places[rest.next];
      if (kept_by(out, q)) add(so_far, q);
      if (rest.entries == Rest::Entries::Kept && !keep_entry(rest, so_far)) give_up_entries(rest);
      rest.so_far = so_far;
    }
    return rest.so_far;
  }

  // Whether the rest less the classes `out` keeps the place q.
  bool kept_by(const std::vector<std::array<std::uint32_t, 2>>& out, std::uint32_t q) const {
    for (std::size_t l = 0; l < out.size(); ++l) {
      const std::uint32_t c = not_equal_[l].class_at[q];
      if (c != kNoClass && (c == out[l][0] || c == out[l][1])) return false;
    }
    return true;
  }

  // The entries of a rest from `base` to where it was carried, carried
  // again from `start`; false when stopped (none kept, made at the next
  // ask) or refused (given up).
  bool make_entries(const Set& s, const std::vector<std::array<std::uint32_t, 2>>& out, Rest& rest) {
    give_up_entries(rest);  // none yet (but what a failed allocation left)
    rest.entries = Rest::Entries::None;
    Answer so_far = rest.start;
    std::uint64_t turn = 0;
    for (std::size_t i = rest.base; i < rest.next; ++i) {
      if (!interrupt_every(turn++)) {
        give_up_entries(rest);
        rest.entries = Rest::Entries::None;
        return false;
      }
      const std::uint32_t q = s.places[i];
      if (kept_by(out, q)) add(so_far, q);
      if (!keep_entry(rest, so_far)) {
        give_up_entries(rest);
        return false;
      }
    }
    rest.entries = Rest::Entries::Kept;
    return true;
  }

  // The answer `a` of a rest at the next place carried, kept while a
  // quarter of the budget is left: what the windows cannot do without
  // comes first, and windows asked in row order answer without entries.
  bool keep_entry(Rest& r, const Answer& a) {
    std::size_t* taken = &r.bytes;
    const std::size_t spare = share_.budget().total() / 4;
    if (!subtract_) {
      if (!share_.append(r.selected, static_cast<std::uint32_t>(a.selected), taken, spare)) return false;
      if (values_ && !share_.append(r.numbers, static_cast<std::uint32_t>(a.numbers), taken, spare)) return false;
    }
    if (kept_ == Kept::Totals && values_) return share_.append(r.sums, a.sum, taken, spare);
    if (kept_ == Kept::Extremes && values_)
      return share_.append(r.largest, a.largest, taken, spare) && share_.append(r.smallest, a.smallest, taken, spare);
    return true;
  }
  void give_up_entries(Rest& r) {
    r.entries = Rest::Entries::GivenUp;
    r.selected = {};
    r.numbers = {};
    r.sums = {};
    r.largest = {};
    r.smallest = {};
    share_.give_back(r.bytes);
    r.bytes = 0;
  }

  // The answer of a rest for a window ending before the place it was
  // carried to, from its entries.
  std::optional<Answer> from_rest(const Set& s, const std::string& key,
                                  const std::vector<std::array<std::uint32_t, 2>>& out, const Rest& rest,
                                  std::uint64_t length) const {
    if (rest.entries != Rest::Entries::Kept) return std::nullopt;
    const auto k = static_cast<std::size_t>(std::lower_bound(s.places.begin(), s.places.end(), length) -
                                            s.places.begin());
    if (k <= rest.base) return from_entries(s, length);
    const std::size_t i = k - 1 - rest.base;
    Answer a;
    if (subtract_) {
      a = counts_without(s, key, out.front(), length);
    } else {
      a.selected = rest.selected[i];
      if (values_) a.numbers = rest.numbers[i];
    }
    if (!values_) return a;
    if (kept_ == Kept::Totals) a.sum = rest.sums[i];
    if (kept_ == Kept::Extremes) {
      a.largest = rest.largest[i];
      a.smallest = rest.smallest[i];
    }
    a.first_error.reset();
    if (rest.so_far.first_error && *rest.so_far.first_error < length) a.first_error = rest.so_far.first_error;
    return a;
  }

  // The place q taken into an answer carried in place order.
  void add(Answer& a, std::uint32_t q) const {
    ++a.selected;
    if (!values_) return;
    if (beside_[q] == Beside::Error) {
      if (!a.first_error) a.first_error = q;
      return;
    }
    if (beside_[q] != Beside::Number) return;
    const double x = numbers_[q];
    ++a.numbers;
    if (kept_ == Kept::Totals) {
      a.sum += x;
    } else if (kept_ == Kept::Extremes && !std::isnan(x)) {
      if (std::isnan(a.largest) || x > a.largest) a.largest = x;
      if (std::isnan(a.smallest) || x < a.smallest) a.smallest = x;
    }
  }

  const Sheet& sheet_;
  BudgetShare share_;  // before what it pays for, given back after it is gone
  std::string question_;
  std::uint32_t shape_;
  std::vector<Test::Role> roles_;
  std::vector<Line> lines_;
  std::optional<Line> values_;
  Kept kept_;
  bool subtract_ = false;   // one "<>" line: the rest is a set less its parts
  std::uint64_t read_ = 0;  // the places [0, read_) are read
  std::vector<EqualLine> equal_;
  std::vector<NotEqualLine> not_equal_;
  // "c" and the equality lines' key ids -> an equality set; "f", those and
  // a class of the "<>" line -> that class's part of it.
  FlatMap<std::string, std::uint32_t> sets_;
  std::vector<Set> sets_ids_;
  ExactSum exact_;      // the numbers beside the places read
  bool plain_ = true;   // none of them NaN or -0
  // With "<>": beside each place read, what the values hold.
  std::vector<Beside> beside_;
  std::vector<double> numbers_;
  FlatMap<std::string, Rest> rests_;
  // Where one criterion is a numeric ordering (and the others filters):
  // the extremes beside the numbers it may select.
  std::optional<BoundExtremes> bound_;
};

RunningWindows::RunningWindows(const Sheet& sheet, IndexBudget& budget) : sheet_(sheet), budget_(budget) {}
RunningWindows::~RunningWindows() = default;

std::optional<RunningWindows::Answer> RunningWindows::answer(std::span<const Test> tests,
                                                             const std::optional<Line>& values, Kept kept,
                                                             std::uint64_t length) {
  // A window reads every place, blanks too: one far longer than the sheet
  // has cells (a whole column over a few rows) is left to the indexes,
  // which read the stored cells only.
  if (length == 0 || length > 2 * std::uint64_t{sheet_.size()} + kLongestBlank || tests.empty() ||
      tests.size() > kMostTests)
    return std::nullopt;
  bool equalities = false;
  std::size_t bounds = 0;
  for (const Test& t : tests) {
    if (t.line.first + length > UINT32_MAX) return std::nullopt;
    equalities = equalities || t.role != Test::Role::Filter;
    bounds += t.role == Test::Role::Bound ? 1 : 0;
  }
  // An ordering that changes from formula to formula is kept for extremes
  // only, beside filters: one of them.
  if (bounds > 0) {
    const bool ordering = std::all_of(tests.begin(), tests.end(), [](const Test& t) {
      return t.role != Test::Role::Bound ||
             (t.op == CompareOp::Lt || t.op == CompareOp::Le || t.op == CompareOp::Gt || t.op == CompareOp::Ge);
    });
    const bool beside_filters = std::all_of(tests.begin(), tests.end(), [](const Test& t) {
      return t.role == Test::Role::Bound || t.role == Test::Role::Filter;
    });
    if (bounds > 1 || !ordering || !beside_filters || kept != Kept::Extremes || !values) return std::nullopt;
  }
  if (!equalities || (values && values->first + length > UINT32_MAX)) return std::nullopt;
  // The shape first, most often the one last asked (a column of formulas
  // alike): where its windows do not pay, a question only has one already
  // made, which starts where one of the shape's windows left starts. The
  // keys are built in a buffer kept from ask to ask: most asks find their
  // window, or are answered otherwise, without allocating.
  question_of(key_, tests, values, kept, false);
  if (shapes_.empty() || key_ != last_shape_key_) {
    // Room first: a failed allocation leaves every shape with its entry.
    if (shapes_.size() == shapes_.capacity()) shapes_.reserve(2 * shapes_.size() + 4);
    const auto [at, made] = shape_ids_.try_emplace(key_, static_cast<std::uint32_t>(shapes_.size()));
    if (made) shapes_.emplace_back();
    last_shape_key_.clear();  // matches no key, should the copy fail
    last_shape_key_ = key_;
    last_shape_ = at->second;
  }
  const std::uint32_t shape = last_shape_;
  if (const ShapeUse& use = shapes_[shape];
      !use.pays() && std::find(use.firsts.begin(), use.firsts.end(), tests.front().line.first) == use.firsts.end())
    return std::nullopt;
  question_of(key_, tests, values, kept, true);
  const std::string& question = key_;
  const std::uint64_t asked = question_hash(question);
  std::uint32_t slot = 0;
  if (const auto it = by_hash_.find(asked); it != by_hash_.end()) {
    slot = it->second;
    // Another question of the same hash has the window: this one is left
    // to the indexes.
    if (windows_[slot]->question() != question) return std::nullopt;
  } else {
    if (!shapes_[shape].pays()) return std::nullopt;
    if (const auto d = drops_.empty() ? drops_.end() : drops_.find(question);
        d != drops_.end() && d->second >= kMostDrops)
      return std::nullopt;
    // Made at an ask with another end than one before: a question asked
    // with one end only (every formula's "COUNTIF(A$1:A$9999,"<>")") reads
    // one rectangle again and again, which the rectangle's own index answers
    // for less than a window reading every place.
    const bool same_end = ends_.again(asked ^ (length * 0x9e3779b97f4a7c15ULL));
    if (!asks_.again(asked) || same_end) return std::nullopt;
    auto made = std::make_unique<Window>(sheet_, budget_, question, shape, tests, values, kept);
    if (!free_slots_.empty()) {
      slot = free_slots_.back();
      free_slots_.pop_back();
      windows_[slot] = std::move(made);
    } else {
      slot = static_cast<std::uint32_t>(windows_.size());
      windows_.push_back(std::move(made));
    }
    shapes_[shape].firsts.push_back(tests.front().line.first);
    by_hash_.try_emplace(asked, slot);
    ++shapes_[shape].windows;
    for (const Line& line : windows_[slot]->lines()) {
      // Once per line: a line the window reads twice met the slot last.
      auto& readers = watchers_[watch_key(line.across, line.number)];
      if (readers.empty() || readers.back() != slot) readers.push_back(slot);
    }
    ++builds_;
  }
  Window& window = *windows_[slot];
  ShapeUse& use = shapes_[window.shape()];
  const std::uint64_t read_before = window.read();
  const auto read = window.read_to(length, tests);
  use.read += window.read() - read_before;
  switch (read) {
    case Window::Read::Stopped: return std::nullopt;
    case Window::Read::Refused:
      drops_[window.question()] = kMostDrops;  // past the budget: not made again
      drop(slot);
      return std::nullopt;
    case Window::Read::Done: break;
  }
  auto answered = window.answer(tests, length);
  if (answered) ++use.answered;
  return answered;
}

void RunningWindows::drop(std::uint32_t slot) {
  for (const Line& line : windows_[slot]->lines()) {
    const auto it = watchers_.find(watch_key(line.across, line.number));
    if (it == watchers_.end()) continue;
    auto& readers = it->second;
    readers.erase(std::remove(readers.begin(), readers.end(), slot), readers.end());
  }
  by_hash_.erase(question_hash(windows_[slot]->question()));
  std::vector<std::uint64_t>& firsts = shapes_[windows_[slot]->shape()].firsts;
  if (const auto at = std::find(firsts.begin(), firsts.end(), windows_[slot]->first()); at != firsts.end())
    firsts.erase(at);
  windows_[slot].reset();
  free_slots_.push_back(slot);
}

void RunningWindows::cell_changed(std::uint32_t row, std::uint32_t col) {
  if (by_hash_.empty()) return;
  for (const bool across : {false, true}) {
    const auto it = watchers_.find(watch_key(across, across ? row : col));
    if (it == watchers_.end()) continue;
    const std::uint32_t place = across ? col : row;
    // Copied: a drop takes the slot out of the list.
    const std::vector<std::uint32_t> readers = it->second;
    for (const std::uint32_t slot : readers) {
      if (windows_[slot] == nullptr || !windows_[slot]->has_read(across, across ? row : col, place)) continue;
      ++drops_[windows_[slot]->question()];
      drop(slot);
    }
  }
}

}  // namespace quarvid
