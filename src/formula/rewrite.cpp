#include "formula/rewrite.h"

#include <algorithm>

#include "formula/formula_lexer.h"
#include "formula/parser.h"
#include "types/merge_sort.h"
#include "types/unicode.h"

namespace quarvid {
namespace {

bool is_ref_rest_char(char c) { return c == '$' || c == ':' || is_ascii_digit(c) || is_ascii_letter(c); }

// A quoted prefix "'...'!" at `pos`: the end (past "!") and the unescaped name.
std::optional<std::pair<std::size_t, std::string>> quoted_prefix_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '\'') return std::nullopt;
  const std::optional<std::size_t> end = quoted_run_end(text, pos);
  if (!end || *end >= text.size() || text[*end] != '!') return std::nullopt;
  std::string name;
  append_unquoted(name, text.substr(pos + 1, *end - pos - 2), '\'');
  return std::make_pair(*end + 1, std::move(name));
}

// A bare prefix "name!" at `pos`: the end (past "!") and the name.
std::optional<std::pair<std::size_t, std::string>> bare_prefix_at(std::string_view text, std::size_t pos) {
  const std::size_t end = bare_sheet_name_end(text, pos);
  if (end == pos || end >= text.size() || text[end] != '!') return std::nullopt;
  return std::make_pair(end + 1, std::string(text.substr(pos, end - pos)));
}

const std::string* renamed_to(const std::map<std::string, std::string>& renamed, std::string_view sheet_name) {
  auto it = renamed.find(to_lower(sheet_name));
  return it == renamed.end() ? nullptr : &it->second;
}

// Rewrites sheet prefixes by a lexical scan (string literals skipped) for
// texts the parser and the piece splitter both refuse. None: the scan met an
// unterminated quote.
std::optional<std::string> rename_prefixes_lexically(std::string_view text,
                                                     const std::map<std::string, std::string>& renamed) {
  std::string out;
  std::size_t i = 0;
  bool prev_word = false;  // the previous character continues a name, so no prefix starts here
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const std::optional<std::size_t> end = quoted_run_end(text, i);
      if (!end) return std::nullopt;
      out.append(text.substr(i, *end - i));
      i = *end;
      prev_word = false;
      continue;
    }
    if (c == '\'') {
      auto q = quoted_prefix_at(text, i);
      if (!q) return std::nullopt;
      const std::string* to = renamed_to(renamed, q->second);
      out.append(to ? quote_sheet_name(*to) + "!" : std::string(text.substr(i, q->first - i)));
      i = q->first;
      prev_word = false;
      continue;
    }
    if (!prev_word) {
      if (auto b = bare_prefix_at(text, i)) {
        const std::string* to = renamed_to(renamed, b->second);
        out.append(to ? quote_sheet_name(*to) + "!" : std::string(text.substr(i, b->first - i)));
        i = b->first;
        continue;
      }
    }
    std::size_t next = i;
    const char32_t ch = utf8_next(text, next);
    prev_word = is_bare_sheet_name_char(ch) || ch == U'.';
    out.append(text.substr(i, next - i));
    i = next;
  }
  return out;
}

}  // namespace

std::string with_stored_equals(std::string_view stored, std::string body) {
  if (trim_white_space(stored).starts_with('=')) return "=" + body;
  return body;
}

std::string rewritten_body(std::string_view formula, std::vector<RefEdit> edits) {
  // Blanks after the "=" sit outside every reference; they are dropped with it.
  return std::string(trim_white_space(apply_ref_edits(formula_body(formula), std::move(edits))));
}

std::string apply_ref_edits(std::string_view text, std::vector<RefEdit> edits) {
  merge_sort(edits, [](const RefEdit& a, const RefEdit& b) { return a.start < b.start; });
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t byte = 0;   // byte offset of character position `chars`
  std::uint32_t chars = 0;
  auto advance_to = [&](std::uint32_t target) {
    while (chars < target && byte < text.size()) {
      utf8_next(text, byte);
      ++chars;
    }
  };
  std::size_t copied = 0;
  for (const RefEdit& e : edits) {
    if (e.start < chars) continue;  // overlapping edit: never produced by the rewriters
    advance_to(e.start);
    out.append(text.substr(copied, byte - copied));
    out.append(e.text);
    advance_to(e.end);
    copied = byte;
  }
  out.append(text.substr(copied));
  return out;
}

std::string format_cell_ref(std::uint32_t column, std::uint32_t row, bool col_abs, bool row_abs) {
  std::string out;
  if (col_abs) out.push_back('$');
  out.append(a1_column_letters(column));
  if (row_abs) out.push_back('$');
  out.append(std::to_string(row));
  return out;
}

std::string quote_sheet_name(std::string_view name) {
  bool bare = !name.empty();
  std::size_t i = 0;
  bool first = true;
  while (bare && i < name.size()) {
    const char32_t c = utf8_next(name, i);
    bare = first ? is_bare_sheet_name_start(c) : is_bare_sheet_name_char(c);
    first = false;
  }
  if (bare) return std::string(name);
  std::string out = "'";
  for (char c : name) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

Result<std::optional<std::string>> rewrite_refs_for_shift(std::string_view formula, std::string_view host_key,
                                                          std::string_view edited_key, bool columns,
                                                          const RefShift& shift) {
  if (shift.changes_nothing()) return std::optional<std::string>{};
  QV_ASSIGN_OR_RETURN(auto parsed, parse_formula_with_refs(formula));
  std::vector<RefEdit> edits;
  for (const RefOccurrence& ref : parsed.refs) {
    const bool concerns = ref.sheet ? to_lower(ref.sheet->name) == edited_key : host_key == edited_key;
    if (!concerns) continue;
    if (ref.kind == RefOccurrence::Kind::CellRef) {
      const std::uint32_t k = columns ? ref.col1 : ref.row1;
      const std::optional<std::uint32_t> moved = shift.point(k);
      if (!moved) {
        edits.push_back({ref.span.start, ref.span.end, "#REF!"});
        continue;
      }
      if (*moved == k) continue;
      edits.push_back({ref.span.start, ref.span.end,
                       columns ? format_cell_ref(*moved, ref.row1, ref.col_abs1, ref.row_abs1)
                               : format_cell_ref(ref.col1, *moved, ref.col_abs1, ref.row_abs1)});
      continue;
    }
    const std::uint32_t a = columns ? ref.col1 : ref.row1, b = columns ? ref.col2 : ref.row2;
    const bool first_is_low = a <= b;
    const std::optional<IndexSpan> moved = shift.span(std::min(a, b), std::max(a, b));
    if (!moved) {
      edits.push_back({ref.span.start, ref.span.end, "#REF!"});
      continue;
    }
    const std::uint32_t na = first_is_low ? moved->first : moved->last;
    const std::uint32_t nb = first_is_low ? moved->last : moved->first;
    if (na != a)
      edits.push_back({ref.first.start, ref.first.end,
                       columns ? format_cell_ref(na, ref.row1, ref.col_abs1, ref.row_abs1)
                               : format_cell_ref(ref.col1, na, ref.col_abs1, ref.row_abs1)});
    if (nb != b)
      edits.push_back({ref.second.start, ref.second.end,
                       columns ? format_cell_ref(nb, ref.row2, ref.col_abs2, ref.row_abs2)
                               : format_cell_ref(ref.col2, nb, ref.col_abs2, ref.row_abs2)});
  }
  if (edits.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{rewritten_body(formula, std::move(edits))};
}

Result<std::optional<std::string>> rewrite_refs_for_rename(std::string_view formula, std::string_view old_key,
                                                           std::string_view new_name) {
  QV_ASSIGN_OR_RETURN(auto parsed, parse_formula_with_refs(formula));
  std::vector<RefEdit> edits;
  for (const RefOccurrence& ref : parsed.refs) {
    if (ref.sheet && to_lower(ref.sheet->name) == old_key)
      edits.push_back({ref.sheet->start, ref.sheet->end, quote_sheet_name(new_name)});
  }
  if (edits.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{rewritten_body(formula, std::move(edits))};
}

Result<MoveRewrite> rewrite_refs_for_move(std::string_view formula, std::string_view sheet_key,
                                          const CellRange& moved, std::int64_t row_offset,
                                          std::int64_t col_offset) {
  return rewrite_refs_for_move(formula, sheet_key, sheet_key, moved, row_offset, col_offset);
}

Result<MoveRewrite> rewrite_refs_for_move(std::string_view formula, std::string_view host_key,
                                          std::string_view sheet_key, const CellRange& moved,
                                          std::int64_t row_offset, std::int64_t col_offset) {
  if (row_offset == 0 && col_offset == 0) return MoveRewrite{};
  const bool unqualified_concern = host_key == sheet_key;
  QV_ASSIGN_OR_RETURN(auto parsed, parse_formula_with_refs(formula));
  auto inside = [&](std::uint32_t row, std::uint32_t col) { return moved.contains(row, col); };
  auto shifted = [](std::uint32_t v, std::int64_t by) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(v) + by, 0, UINT32_MAX));
  };
  std::vector<RefEdit> edits;
  for (const RefOccurrence& ref : parsed.refs) {
    if (ref.sheet ? to_lower(ref.sheet->name) != sheet_key : !unqualified_concern) continue;
    if (ref.kind == RefOccurrence::Kind::CellRef) {
      if (inside(ref.row1, ref.col1))
        edits.push_back({ref.span.start, ref.span.end,
                         format_cell_ref(shifted(ref.col1, col_offset), shifted(ref.row1, row_offset), ref.col_abs1,
                                         ref.row_abs1)});
      continue;
    }
    const bool a = inside(ref.row1, ref.col1), b = inside(ref.row2, ref.col2);
    if (a != b) return MoveRewrite{RewriteKind::Ambiguous, {}};
    if (!a) continue;
    edits.push_back({ref.first.start, ref.first.end,
                     format_cell_ref(shifted(ref.col1, col_offset), shifted(ref.row1, row_offset), ref.col_abs1,
                                     ref.row_abs1)});
    edits.push_back({ref.second.start, ref.second.end,
                     format_cell_ref(shifted(ref.col2, col_offset), shifted(ref.row2, row_offset), ref.col_abs2,
                                     ref.row_abs2)});
  }
  if (edits.empty()) return MoveRewrite{};
  return MoveRewrite{RewriteKind::Rewritten, rewritten_body(formula, std::move(edits))};
}

std::optional<std::vector<NamePiece>> split_name_pieces(std::string_view text) {
  std::vector<NamePiece> pieces;
  std::size_t start = 0;
  bool in_quote = false;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == '\'') in_quote = !in_quote;  // a doubled quote toggles twice
    if (i < text.size() && (text[i] != ',' || in_quote)) continue;
    const std::string_view piece = trim_white_space(text.substr(start, i - start));
    start = i + 1;
    NamePiece out;
    std::string_view rest = piece;
    if (auto q = quoted_prefix_at(piece, 0)) {
      out.sheet = q->second;
      out.prefix_text = std::string(piece.substr(0, q->first));
      rest = piece.substr(q->first);
    } else if (auto b = bare_prefix_at(piece, 0)) {
      out.sheet = b->second;
      out.prefix_text = std::string(piece.substr(0, b->first));
      rest = piece.substr(b->first);
    } else if (piece.empty()) {
      return std::nullopt;
    }
    if (!std::all_of(rest.begin(), rest.end(), is_ref_rest_char)) return std::nullopt;
    out.rest = std::string(rest);
    pieces.push_back(std::move(out));
  }
  return pieces;
}

DefinedNameRewrite rewrite_defined_name_for_renames(std::string_view text,
                                                    const std::map<std::string, std::string>& renamed) {
  if (renamed.empty()) return {};
  if (auto parsed = parse_formula_with_refs(text)) {
    std::vector<RefEdit> edits;
    for (const RefOccurrence& ref : parsed->refs) {
      if (!ref.sheet) continue;
      if (const std::string* to = renamed_to(renamed, ref.sheet->name))
        edits.push_back({ref.sheet->start, ref.sheet->end, quote_sheet_name(*to)});
    }
    if (edits.empty()) return {};
    return {RewriteKind::Rewritten, rewritten_body(text, std::move(edits))};
  }
  if (auto pieces = split_name_pieces(text)) {
    std::string joined;
    for (std::size_t i = 0; i < pieces->size(); ++i) {
      const NamePiece& p = (*pieces)[i];
      if (i) joined.push_back(',');
      const std::string* to = p.sheet ? renamed_to(renamed, *p.sheet) : nullptr;
      joined.append(to ? quote_sheet_name(*to) + "!" : p.prefix_text);
      joined.append(p.rest);
    }
    if (joined == text) return {};
    return {RewriteKind::Rewritten, std::move(joined)};
  }
  // Neither a formula this system parses nor a list of areas: rename the
  // prefixes that really name a renamed sheet, wherever they stand.
  if (auto lexical = rename_prefixes_lexically(text, renamed)) {
    if (*lexical == text) return {};
    return {RewriteKind::Rewritten, std::move(*lexical)};
  }
  const std::string lower = to_lower(text);
  for (const auto& [old_key, name] : renamed)
    if (!old_key.empty() && lower.find(old_key + "!") != std::string::npos) return {RewriteKind::Drop, {}};
  return {};
}

}  // namespace quarvid
