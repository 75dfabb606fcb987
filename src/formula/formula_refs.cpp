#include "formula/formula_refs.h"

#include "formula/formula_lexer.h"
#include "types/cell_range.h"
#include "types/unicode.h"

namespace quarvid {

namespace {

enum class CornerKind : std::uint8_t { Cell, Column, Row };

// The corner written at `pos`: "$"? letters (1 to 3, a column of the grid)
// "$"? digits (a row of the grid), one of the two parts at least. A "$"
// before digits alone marks the row. None when no corner stands there.
std::optional<std::pair<RefCorner, CornerKind>> read_corner(std::string_view s, std::size_t pos) {
  std::size_t i = pos;
  const bool first_dollar = i < s.size() && s[i] == '$';
  if (first_dollar) ++i;
  const std::size_t letters = i;
  while (i < s.size() && is_ascii_letter(s[i])) ++i;
  const bool has_col = i > letters;
  std::size_t j = i;
  const bool second_dollar = has_col && j < s.size() && s[j] == '$';
  if (second_dollar) ++j;
  const std::size_t digits = j;
  while (j < s.size() && is_ascii_digit(s[j])) ++j;
  const bool has_row = j > digits;
  std::uint32_t col = 0, row = 0;
  if (has_col) {
    const auto c = grid_column_of(s.substr(letters, i - letters));
    if (!c) return std::nullopt;
    col = *c;
  }
  if (has_row) {
    const auto r = grid_row_of(s.substr(digits, j - digits));
    if (!r) return std::nullopt;
    row = *r;
  }
  if (has_col && has_row) {
    return std::make_pair(RefCorner{pos, j, col, row, first_dollar, second_dollar}, CornerKind::Cell);
  }
  if (has_col) {
    if (second_dollar) return std::nullopt;  // "A$" and nothing after
    return std::make_pair(RefCorner{pos, i, col, 0, first_dollar, false}, CornerKind::Column);
  }
  if (has_row) {
    return std::make_pair(RefCorner{pos, j, 0, row, false, first_dollar}, CornerKind::Row);
  }
  return std::nullopt;
}

// A reference may end here: nothing that would make the run a longer name,
// a sheet prefix or a table.
bool ends_cleanly(std::string_view s, std::size_t pos) {
  return pos >= s.size() || !(is_formula_name_char(s[pos]) || s[pos] == '!' || s[pos] == '[' || s[pos] == '$');
}

std::size_t skip_blanks(std::string_view s, std::size_t pos) {
  while (pos < s.size() && is_formula_blank(s[pos])) ++pos;
  return pos;
}

// The coordinate part at `pos`: a cell, an area, whole columns or rows. The
// shape and corners go into `ref`; false when none stands there.
bool read_coordinates(std::string_view s, std::size_t pos, FormulaRef& ref) {
  const auto first = read_corner(s, pos);
  if (!first) return false;
  const auto& [corner, kind] = *first;
  if (kind == CornerKind::Cell) {
    if (!ends_cleanly(s, corner.end)) return false;
    ref.shape = RefShape::Cell;
    ref.first = ref.second = corner;
    // Blanks may stand around the ":" of an area of two cells.
    const std::size_t colon = skip_blanks(s, corner.end);
    if (colon < s.size() && s[colon] == ':') {
      const auto second = read_corner(s, skip_blanks(s, colon + 1));
      if (second && second->second == CornerKind::Cell && ends_cleanly(s, second->first.end)) {
        ref.shape = RefShape::Area;
        ref.second = second->first;
      }
    }
    return true;
  }
  if (corner.end >= s.size() || s[corner.end] != ':') return false;
  const auto second = read_corner(s, corner.end + 1);
  if (!second || second->second != kind || !ends_cleanly(s, second->first.end)) return false;
  ref.shape = kind == CornerKind::Column ? RefShape::Columns : RefShape::Rows;
  ref.first = corner;
  ref.second = second->first;
  return true;
}

// After a prefix's "!" at `pos`: the coordinates, else the name or error
// literal the prefix qualifies (shape Name). Returns where the reference ends.
std::size_t finish_prefixed(std::string_view s, std::size_t pos, FormulaRef& ref) {
  if (read_coordinates(s, pos, ref)) return ref.second.end;
  ref.shape = RefShape::Name;
  std::size_t end = pos;
  if (pos < s.size()) {
    const FormulaToken t = next_formula_token(s, pos);
    if (t.kind == FormulaTokenKind::Name || t.kind == FormulaTokenKind::ErrorLiteral) end = t.end;
  }
  ref.first = ref.second = RefCorner{pos, end, 0, 0, false, false};
  return end;
}

// The sheet part of a quoted prefix: an external book when it holds "[",
// else one sheet or a range of sheets (a sheet name never holds ":").
void classify_quoted(std::string_view inside, FormulaRef& ref) {
  std::string name;
  append_unquoted(name, inside, '\'');
  if (name.find('[') != std::string::npos) {
    ref.prefix = RefPrefix::External;
    return;
  }
  const std::size_t colon = name.find(':');
  if (colon == std::string::npos) {
    ref.prefix = RefPrefix::Sheet;
    ref.sheet = std::move(name);
    return;
  }
  ref.prefix = RefPrefix::Sheets;
  ref.sheet = name.substr(0, colon);
  ref.last_sheet = name.substr(colon + 1);
}

// The sheet name a name token or a closed quoted token writes; none for another token.
std::optional<std::string> sheet_name_of(std::string_view s, const FormulaToken& t) {
  if (t.kind == FormulaTokenKind::Name) return std::string(s.substr(t.start, t.end - t.start));
  if (t.kind != FormulaTokenKind::QuotedName || !t.closed) return std::nullopt;
  std::string name;
  append_unquoted(name, s.substr(t.start + 1, t.end - t.start - 2), '\'');
  return name;
}

// A prefix starting with the token `t`: "Data!", "'My Sheet'!", "'Jan:Mar'!",
// or a range of sheets written in two parts, "Jan:Mar!", "Jan:'Mar 1'!";
// the position of its "!", or none.
std::optional<std::size_t> prefix_end(std::string_view s, const FormulaToken& t, FormulaRef& ref) {
  if (t.end < s.size() && s[t.end] == '!') {
    if (t.kind == FormulaTokenKind::QuotedName) {
      ref.quoted = true;
      classify_quoted(s.substr(t.start + 1, t.end - t.start - 2), ref);
      return t.end;
    }
    ref.prefix = RefPrefix::Sheet;
    ref.sheet = std::string(s.substr(t.start, t.end - t.start));
    return t.end;
  }
  if (t.end + 1 >= s.size() || s[t.end] != ':') return std::nullopt;
  const FormulaToken last = next_formula_token(s, t.end + 1);
  if (last.end >= s.size() || s[last.end] != '!') return std::nullopt;
  auto first_name = sheet_name_of(s, t), last_name = sheet_name_of(s, last);
  if (!first_name || !last_name) return std::nullopt;
  ref.prefix = RefPrefix::Sheets;
  ref.quoted = t.kind == FormulaTokenKind::QuotedName || last.kind == FormulaTokenKind::QuotedName;
  ref.sheet = std::move(*first_name);
  ref.last_sheet = std::move(*last_name);
  return last.end;
}

Status unreadable(const char* why) { return fail(why); }

// ---- structured references --------------------------------------------------

// A column name as written inside brackets: "'" escapes the character after it.
TableRefColumn table_column(std::string_view s, std::size_t start, std::size_t end, bool bracketed) {
  TableRefColumn column{start, end, bracketed, {}};
  for (std::size_t i = start; i < end; ++i) {
    if (s[i] == '\'' && i + 1 < end) ++i;
    column.name.push_back(s[i]);
  }
  return column;
}

// One item of a list at `pos` (before `last`, the closing "]"): "[A]",
// "[#Data]", or a bare "A" up to the next ","; its inside's bounds and the
// position after it. None when it cannot be read.
struct ListItem {
  std::size_t start, end, after;
  bool bracketed;
};
std::optional<ListItem> read_list_item(std::string_view s, std::size_t pos, std::size_t last) {
  if (s[pos] == '[') {
    const std::optional<std::size_t> end = bracketed_run_end(s, pos);
    if (!end || *end > last) return std::nullopt;
    return ListItem{pos + 1, *end - 1, *end, true};
  }
  std::size_t after = pos;
  while (after < last && s[after] != ',' && s[after] != ':' && s[after] != '[') ++after;
  std::size_t end = after;
  while (end > pos && is_formula_blank(s[end - 1])) --end;
  if (end == pos) return std::nullopt;
  return ListItem{pos, end, after, false};
}

// The column items of the brackets [open, close): "Tbl[Col]", "Tbl[@Col]",
// "Tbl[@[Col]]", "Tbl[[#Data],[A]:[C]]"; none for "Tbl[]", "Tbl[#All]" or
// content that does not read as items.
void read_table_columns(std::string_view s, std::size_t open, std::size_t close, TableRef& ref) {
  const std::size_t last = close - 1;  // the closing "]"
  std::size_t i = skip_blanks(s, open + 1);
  if (i >= last || s[i] == '#') return;
  if (s[i] == '@') {
    i = skip_blanks(s, i + 1);
    if (i >= last) return;
    const std::optional<ListItem> item = read_list_item(s, i, last);
    if (item && skip_blanks(s, item->after) == last)
      ref.columns.push_back(table_column(s, item->start, item->end, item->bracketed));
    return;
  }
  if (s[i] != '[') {
    ref.columns.push_back(table_column(s, open + 1, last, false));
    return;
  }
  std::vector<TableRefColumn> columns;
  bool span = false;
  for (;;) {
    const std::optional<ListItem> item = read_list_item(s, i, last);
    if (!item) return;
    const bool special = item->end > item->start && s[item->start] == '#';
    if (!special) columns.push_back(table_column(s, item->start, item->end, item->bracketed));
    i = skip_blanks(s, item->after);
    if (!special && i < last && s[i] == ':') {
      i = skip_blanks(s, i + 1);
      const std::optional<ListItem> second = i < last ? read_list_item(s, i, last) : std::nullopt;
      if (!second || span) return;
      columns.push_back(table_column(s, second->start, second->end, second->bracketed));
      span = true;
      i = skip_blanks(s, second->after);
    }
    if (i >= last) break;
    if (s[i] != ',') return;
    i = skip_blanks(s, i + 1);
    if (i >= last) return;
  }
  if (span && columns.size() != 2) return;
  ref.columns = std::move(columns);
  ref.span = span;
}

TableRef table_ref(std::string_view s, std::size_t start, std::size_t name_end, std::size_t close) {
  TableRef ref;
  ref.start = start;
  ref.name_end = name_end;
  ref.end = close;
  read_table_columns(s, name_end, close, ref);
  return ref;
}

// A name or bracket right after a book index ("[1]Tbl[Col]") or a name
// belongs to another workbook or to that name.
bool follows_book_or_name(std::string_view s, std::size_t pos) {
  return pos > 0 && (s[pos - 1] == ']' || is_formula_name_char(s[pos - 1]));
}

}  // namespace

std::optional<std::uint32_t> grid_column_of(std::string_view letters) {
  if (letters.empty() || letters.size() > 3) return std::nullopt;  // four letters are past XFD
  std::uint32_t col = 0;
  for (const char c : letters) {
    if (!is_ascii_letter(c)) return std::nullopt;
    col = col * 26 + static_cast<std::uint32_t>((c | 0x20) - 'a' + 1);
  }
  if (col > kMaxSheetColumns) return std::nullopt;
  return col;
}

std::optional<std::uint32_t> grid_row_of(std::string_view digits) {
  if (digits.empty() || digits.size() > 7) return std::nullopt;  // eight digits are past the last row
  std::uint32_t row = 0;
  for (const char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
    row = row * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (row == 0 || row > kMaxSheetRows) return std::nullopt;
  return row;
}

Status scan_formula_refs(std::string_view s, std::vector<FormulaRef>& out, std::vector<TableRef>* tables) {
  std::size_t pos = 0;
  std::size_t parens = 0, braces = 0;
  while (pos < s.size()) {
    const char c = s[pos];
    if (is_formula_blank(c) || c == '\n' || c == '\r') {
      ++pos;
      continue;
    }
    const FormulaToken t = next_formula_token(s, pos);
    pos = t.end;
    switch (t.kind) {
      case FormulaTokenKind::Text:
        if (!t.closed) return unreadable("a text in double quotes is not closed");
        break;
      case FormulaTokenKind::QuotedName: {
        if (!t.closed) return unreadable("a quoted sheet name is not closed");
        if (braces > 0) break;
        FormulaRef ref;
        if (const auto bang = prefix_end(s, t, ref)) {
          ref.prefix_start = t.start;
          ref.prefix_end = *bang;
          pos = finish_prefixed(s, *bang + 1, ref);
          out.push_back(std::move(ref));
        }
        break;
      }
      case FormulaTokenKind::Bracketed: {
        if (!t.closed) return unreadable("a '[' is not closed");
        if (braces > 0) break;
        // "[1]Data!A1", "[1]'My Data'!A1", "[1]Jan:Mar!A1", "[1]!Name": a
        // reference into another workbook, whatever sheet names it holds.
        FormulaRef ref;
        std::optional<std::size_t> bang;
        if (t.end < s.size() && s[t.end] == '!') {
          bang = t.end;
        } else if (t.end < s.size() && (is_formula_name_start(s[t.end]) || s[t.end] == '\'')) {
          bang = prefix_end(s, next_formula_token(s, t.end), ref);
        }
        if (!bang) {
          // "[@Col]", "[[#This Row],[Col]]": the table the formula lies in
          // (a book index stands before a name: "[1]Tbl[Col]").
          const bool book = t.end < s.size() && is_formula_name_start(s[t.end]);
          if (tables && !book && !follows_book_or_name(s, t.start))
            tables->push_back(table_ref(s, t.start, t.start, t.end));
          break;
        }
        ref.prefix = RefPrefix::External;
        ref.sheet.clear();
        ref.last_sheet.clear();
        ref.prefix_start = t.start;
        ref.prefix_end = *bang;
        pos = finish_prefixed(s, *bang + 1, ref);
        out.push_back(std::move(ref));
        break;
      }
      case FormulaTokenKind::ErrorLiteral:
        // "#REF!$A$1": the coordinates after the error's "!" belong to it.
        if (s[t.end - 1] == '!') {
          FormulaRef owned;
          if (read_coordinates(s, t.end, owned)) pos = owned.second.end;
        }
        break;
      case FormulaTokenKind::Number: {
        if (braces > 0 || t.end >= s.size() || s[t.end] != ':') break;
        FormulaRef ref;
        if (read_coordinates(s, t.start, ref) && ref.shape == RefShape::Rows) {
          pos = ref.second.end;
          out.push_back(std::move(ref));
        }
        break;
      }
      case FormulaTokenKind::Name: {
        if (braces > 0) break;
        FormulaRef ref;
        if (const auto bang = prefix_end(s, t, ref)) {
          ref.prefix_start = t.start;
          ref.prefix_end = *bang;
          pos = finish_prefixed(s, *bang + 1, ref);
          out.push_back(std::move(ref));
          break;
        }
        const bool own = !follows_book_or_name(s, t.start);
        if (t.end < s.size() && s[t.end] == '[') {  // a table
          const FormulaToken brackets = next_formula_token(s, t.end);
          if (!brackets.closed) return unreadable("a '[' is not closed");
          pos = brackets.end;
          if (tables && own) tables->push_back(table_ref(s, t.start, t.end, brackets.end));
          break;
        }
        const std::size_t next = skip_blanks(s, t.end);
        if (next < s.size() && s[next] == '(') break;  // a function
        if (read_coordinates(s, t.start, ref)) {
          pos = ref.second.end;
          out.push_back(std::move(ref));
        } else if (tables && own) {
          tables->push_back(TableRef{t.start, t.end, t.end, true, {}, false});
        }
        break;
      }
      case FormulaTokenKind::Other:
        switch (c) {
          case '$': {
            FormulaRef ref;
            if (braces == 0 && read_coordinates(s, t.start, ref)) {
              pos = ref.second.end;
              out.push_back(std::move(ref));
            }
            break;
          }
          case '(':
            ++parens;
            break;
          case ')':
            if (parens == 0) return unreadable("a ')' has no '('");
            --parens;
            break;
          case '{':
            ++braces;
            break;
          case '}':
            if (braces == 0) return unreadable("a '}' has no '{'");
            --braces;
            break;
          case ']':
            return unreadable("a ']' has no '['");
          default:
            break;
        }
        break;
    }
  }
  if (parens > 0) return unreadable("a '(' is not closed");
  if (braces > 0) return unreadable("a '{' is not closed");
  return {};
}

}  // namespace quarvid
