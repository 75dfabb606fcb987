// The event handling of the worksheet part reader, shared by the reader of
// a whole part (read_worksheet) and the reader that hands a part over row by
// row (WorksheetRowReader): both see a cell exactly alike. Internal to
// src/reader/.
#pragma once

#include <algorithm>
#include <cmath>

#include "formula/file_prefixes.h"
#include "reader/cell_store_thread.h"
#include "reader/workbook_parts.h"
#include "reader/worksheet_reader.h"
#include "types/background_release.h"
#include "types/date_serial.h"
#include "types/number_text.h"
#include "types/unicode.h"
#include "vm/hidden_spans.h"
#include "xml/chunked_xml_reader.h"
#include "xml/xml_escape.h"
#include "xml/xml_text.h"
#include "xml/xml_tokenizer.h"
#include "xml/xml_well_formed.h"

// GCC 12 reports uninitialised reads inside std::variant moves once these
// handlers are inlined into a row loop; the optimised code reads nothing
// uninitialised (the same false positive the sanitizer build silences).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace quarvid::worksheet_detail {

// The t attribute of a cell (exact, case-sensitive); anything else is a number.
enum class CellType : std::uint8_t { Number, Str, Boolean, Error, Shared, Date, InlineStr };

inline CellType cell_type(std::string_view t) {
  if (t.size() == 1 && t[0] == 's') return CellType::Shared;  // the common case, without a compare call
  if (t.empty()) return CellType::Number;
  if (t == "s") return CellType::Shared;
  if (t == "str") return CellType::Str;
  if (t == "b") return CellType::Boolean;
  if (t == "e") return CellType::Error;
  if (t == "d") return CellType::Date;
  if (t == "inlineStr") return CellType::InlineStr;
  return CellType::Number;
}

class WorksheetEvents {
 public:
  // Below this size a worksheet's cells are stored by the thread that reads
  // them: a thread costs more than it would save.
  static constexpr std::uint64_t kStoreOnThreadFromBytes = 1 << 20;

  WorksheetEvents(const std::vector<SharedText>& shared_strings,
                  const std::vector<std::optional<std::uint32_t>>& xf_num_fmt_ids, std::uint64_t budget,
                  bool row_mode = false)
      : shared_strings_(shared_strings), xf_num_fmt_ids_(xf_num_fmt_ids), budget_(budget), row_mode_(row_mode) {}

  // Row mode: the reader sees the content of one row element at a time and
  // collects the values of its cells, by column in document order; styles,
  // formulas and the settings of rows and columns are not kept. A cell's
  // reference chooses its column only: its row is the row being read.
  void begin_row(std::uint32_t row) {
    row_ = row;
    col_ = 0;
    column_overflow_ = false;
    row_cells_.clear();
    in_cell_ = false;
    value_capture_ = false;
    text_capture_ = false;
    formula_capture_ = false;
    in_phonetic_ = false;
  }
  void on_event(const XmlEvent& ev) {
    switch (ev.kind) {
      case XmlEventKind::StartTag:
      case XmlEventKind::EmptyTag: on_start(ev); break;
      case XmlEventKind::Text: on_text(ev.text); break;
      case XmlEventKind::EndTag: on_end(local_name(ev.name)); break;
      case XmlEventKind::EndOfInput: break;
    }
  }
  // A text of at least this many bytes has its cells stored into the sheet
  // by a thread of their own (CellStoreThread) while it is read.
  void store_on_thread_from(std::uint64_t bytes) { store_on_thread_from_ = bytes; }

  // Row mode: the first cell whose reference names a column past the last.
  bool column_overflow() const { return column_overflow_; }
  std::vector<std::pair<std::uint32_t, Value>>& end_row() {
    commit_cell();
    in_cell_ = false;
    return row_cells_;
  }

  // One pass over a whole text in memory.
  WorksheetData run(std::string_view xml) {
    XmlReader reader(xml);
    auto data = run_events(
        xml.size(),
        [&]() -> Result<std::pair<XmlEvent, std::uint64_t>> {
          const std::uint64_t offset = xml.size() - reader.rest().size();
          return std::pair{reader.next(), offset};
        },
        [&]() { return reader.rest(); }, [&](std::size_t n) { reader.skip(n); });
    return std::move(*data);
  }

  // One pass over a text read in pieces, never held whole; `size_hint` (the
  // text's declared size) bounds the cells reserved. Fails as the reader fails.
  Result<WorksheetData> run(ChunkedXmlReader& reader, std::uint64_t size_hint) {
    return run_events(
        size_hint,
        [&]() -> Result<std::pair<XmlEvent, std::uint64_t>> {
          QV_ASSIGN_OR_RETURN(XmlEvent ev, reader.next());
          return std::pair{ev, reader.event_begin()};
        },
        [&]() { return reader.held(); }, [&](std::size_t n) { reader.skip(n); });
  }

 private:
  // `next()` gives each event with the offset of its first byte in the text;
  // `held()` views text not yet read (any prefix of it) and `skip(n)` passes
  // over bytes read from that view directly.
  template <typename Next, typename Held, typename Skip>
  Result<WorksheetData> run_events(std::uint64_t size_hint, Next&& next, Held&& held, Skip&& skip) {
    text_size_ = size_hint;
    if (!row_mode_ && size_hint >= store_on_thread_from_) {
      // A batch holds about 300 KiB: a part of a few MB gets the smallest
      // ring, so the batches never cost more than its text would.
      const auto batches = static_cast<std::size_t>(std::clamp<std::uint64_t>(size_hint >> 20, 4, 16));
      store_thread_.emplace(data_.cells, 4096, batches);
    }
    // A read the host stopped leaves the cells read so far to be freed on
    // a thread of their own (millions of them take a noticeable part of a
    // second), once the storing thread below is done with them.
    ReleasedIfStopped<WorksheetData> release_when_stopped{data_};
    // However the read ends, the thread is done with the sheet when it does.
    struct StopStoring {
      std::optional<CellStoreThread>& thread;
      ~StopStoring() { thread.reset(); }
    } stop_storing{store_thread_};
    std::size_t depth = 0;
    for (;;) {
      // Between cells, runs of cells in their common shapes are read
      // straight from the text; anything else goes through the events.
      if (!in_cell_ && !value_capture_ && !text_capture_ && !formula_capture_) {
        if (const std::size_t used = read_plain_cells(held())) skip(used);
        if (data_.outside_reference) return finished_data();
      }
      QV_ASSIGN_OR_RETURN(const auto event, next());
      const auto& [ev, offset] = event;
      if (ev.kind == XmlEventKind::EndOfInput) break;
      switch (ev.kind) {
        case XmlEventKind::StartTag:
        case XmlEventKind::EmptyTag:
          if (depth == 1) note_root_child(local_name(ev.name), offset);
          if (ev.kind == XmlEventKind::StartTag) ++depth;
          on_start(ev);
          break;
        case XmlEventKind::Text: on_text(ev.text); break;
        case XmlEventKind::EndTag:
          if (depth > 0) --depth;
          on_end(local_name(ev.name));
          break;
        case XmlEventKind::EndOfInput: break;
      }
      if (data_.outside_reference) return finished_data();  // the load fails: read no further
    }
    commit_cell();
    close_hidden_run();
    return finished_data();
  }

  // The data read, with every cell stored.
  WorksheetData finished_data() {
    if (store_thread_) store_thread_->finish();
    style_ids_.finish();
    // Rows hidden unless listed: every row but the listed, shown ones.
    if (data_.hidden.rows_hidden_by_default) data_.hidden.rows = uncovered_runs(shown_rows_, 1, kMaxSheetRows);
    // The levels as rows and columns gave them, made into groups.
    for (auto* spans : {&data_.outlines.rows, &data_.outlines.columns})
      if (!spans->empty()) *spans = outline_groups(*spans);
    return std::move(data_);
  }

  // Reads the cells at the start of `text` written in the shapes nearly every
  // producer uses, exactly as their events would be read:
  //   <c r=".." s=".." t=".."/>  or  <c ...>[<f>..</f>][<v>..</v> | <is><t>..</t></is>]</c>
  // (attributes r, s, t each at most once, in any order, double quoted,
  // without '&'; texts without '\r'), with white space between cells. Stops
  // at the first other shape or where the text is cut; returns the bytes read.
  std::size_t read_plain_cells(std::string_view text) {
    std::size_t used = 0;
    for (;;) {
      std::size_t at = used;
      while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\t')) ++at;
      const std::size_t cell = read_plain_cell(text.substr(at));
      if (cell == 0) return used;
      used = at + cell;
      if (data_.outside_reference) return used;
    }
  }

  // `lit` stands at text[i]. Inlined so that each literal becomes a few
  // compares: a library call per tag is a large part of reading a cell.
  [[gnu::always_inline]] static bool stands_at(std::string_view text, std::size_t i, std::string_view lit) {
    if (i > text.size() || text.size() - i < lit.size()) return false;
    for (std::size_t k = 0; k < lit.size(); ++k)
      if (text[i + k] != lit[k]) return false;
    return true;
  }

  // One cell as read_plain_cells reads it, or 0 (nothing read or changed).
  std::size_t read_plain_cell(std::string_view text) {
    if (text.size() < 4 || text[0] != '<' || text[1] != 'c') return 0;
    std::string_view attrs[3];  // r, s, t
    bool seen[3] = {false, false, false};
    std::size_t i = 2;
    while (i < text.size() && text[i] == ' ') {
      if (i + 4 >= text.size() || text[i + 2] != '=' || text[i + 3] != '"') return 0;
      const char name = text[i + 1];
      const int slot = name == 'r' ? 0 : name == 's' ? 1 : name == 't' ? 2 : -1;
      if (slot < 0 || seen[slot]) return 0;
      // Values are a few bytes: a loop beats a library call here.
      std::size_t close = i + 4;
      while (close < text.size() && text[close] != '"') {
        if (text[close] == '&') return 0;
        ++close;
      }
      if (close == text.size()) return 0;
      attrs[slot] = text.substr(i + 4, close - i - 4);
      seen[slot] = true;
      i = close + 1;
    }
    if (i >= text.size()) return 0;
    bool empty = false;
    if (text[i] == '/') {
      if (i + 1 >= text.size() || text[i + 1] != '>') return 0;
      empty = true;
      i += 2;
    } else if (text[i] == '>') {
      ++i;
    } else {
      return 0;
    }
    // The body is matched whole before anything is stored.
    std::optional<std::string_view> formula, value, inline_text;
    std::string_view formula_attrs;
    bool formula_empty = false;  // <f .../>: the cell uses a shared formula
    bool references = false;     // some text holds a '&'
    if (!empty) {
      // The text of <tag>..</tag> at i (no markup, no '\r' inside), advancing i.
      // (GCC takes a lambda's always_inline only in this spelling and place.)
      const auto element = [&](std::string_view open, std::string_view close)
                               __attribute__((always_inline)) -> std::optional<std::string_view> {
        if (!stands_at(text, i, open)) return std::nullopt;
        const std::size_t from = i + open.size();
        // Most texts here are a few bytes: a loop beats library calls.
        std::size_t lt = from;
        while (lt < text.size() && text[lt] != '<') {
          if (text[lt] == '\r') return std::nullopt;
          references |= text[lt] == '&';
          ++lt;
        }
        if (lt == text.size() || !stands_at(text, lt, close)) return std::nullopt;
        const std::string_view inner = text.substr(from, lt - from);
        i = lt + close.size();
        return inner;
      };
      formula = element("<f>", "</f>");
      if (!formula && stands_at(text, i, "<f ")) {
        // A formula element with attributes (a shared formula's master or
        // user, an application's flags), double quoted, without '&'.
        std::size_t close = i + 3;
        bool quoted = false;
        for (; close < text.size(); ++close) {
          const char ch = text[close];
          if (ch == '"') quoted = !quoted;
          else if (ch == '&' || ch == '<' || ch == '\'' || ch == '\r') return 0;
          else if (ch == '>' && !quoted) break;
        }
        if (close == text.size()) return 0;
        formula_empty = text[close - 1] == '/';
        formula_attrs = text.substr(i + 2, close - (i + 2) - (formula_empty ? 1 : 0));
        i = close + 1;
        if (!formula_empty) {
          formula = element("", "</f>");
          if (!formula) return 0;
        }
      }
      if (stands_at(text, i, "<f")) return 0;  // a formula of another shape
      value = element("<v>", "</v>");
      if (!value && !formula) {
        inline_text = element("<is><t>", "</t></is>");
        // <t>'s attributes do not change how its text is read.
        if (!inline_text) inline_text = element("<is><t xml:space=\"preserve\">", "</t></is>");
      }
      if (!stands_at(text, i, "</c>")) return 0;
      i += 4;
    }
    // The attribute values hold no '&': nothing to unescape.
    begin_cell(attrs[2], seen[0] ? &attrs[0] : nullptr, seen[1] ? &attrs[1] : nullptr, false);
    const auto unescaped = [&](std::string_view t) {
      return references ? unescape_xml_view(t, plain_scratch_) : t;
    };
    in_cell_ = !empty;
    if (empty || data_.outside_reference) return i;
    if (formula_empty) on_formula_start(formula_attrs, true);
    if (formula) {
      on_formula_start(formula_attrs, false);
      if (!formula->empty()) on_text(unescaped(*formula));
      on_end("f");
    }
    if (value) {
      value_capture_ = true;
      preserve_ = false;
      if (!value->empty()) on_text(unescaped(*value));
      on_end("v");
    }
    if (inline_text) {
      text_capture_ = true;
      if (!inline_text->empty()) on_text(unescaped(*inline_text));
      on_end("t");
    }
    on_end("c");
    return i;
  }

  void note_root_child(std::string_view name, std::uint64_t offset) {
    if (name == "dataValidations" && !data_.data_validations_at) data_.data_validations_at = offset;
    else if (name == "autoFilter" && !data_.autofilter_at) data_.autofilter_at = offset;
    else if (name == "tableParts" && !data_.table_parts_at) data_.table_parts_at = offset;
  }

  bool has_position() const { return row_ != 0 && col_ != 0; }
  std::uint64_t key() const { return pack_cell_key(row_, col_); }

  void on_start(const XmlEvent& ev) {
    const std::string_view name = local_name(ev.name);
    if (inline_item_open_) keep_inline_tag(ev, name);
    if (name.size() == 1) {
      switch (name[0]) {
        case 'c': on_cell(ev.attr_text); in_cell_ = ev.kind == XmlEventKind::StartTag; return;
        case 'v': case 'f': case 't': break;
        default: return;
      }
    }
    // Inside a row only cells matter: nothing else may pile up across rows.
    if (row_mode_ && name.size() != 1 && name != "rPh") return;
    const bool empty = ev.kind == XmlEventKind::EmptyTag;
    if (name == "c") {
      on_cell(ev.attr_text);
      in_cell_ = !empty;
    } else if (name == "v") {
      if (!in_cell_ || empty) return;
      value_capture_ = true;
      preserve_ = false;
      AttributeWalker walker(ev.attr_text);
      RawAttribute attr;
      while (walker.next(attr)) {
        if (attr.name == "xml:space") {
          preserve_ = attr.raw_value == "preserve";
          break;
        }
      }
    } else if (name == "f") {
      if (!in_cell_) return;
      on_formula_start(ev.attr_text, empty);
    } else if (name == "t") {
      text_capture_ = in_cell_ && !empty;
    } else if (name == "rPh") {
      in_phonetic_ = !empty;
    } else if (name == "is") {
      // An inline string's element is kept, should it hold runs.
      if (in_cell_ && !empty && type_ == CellType::InlineStr && !inline_item_open_) {
        inline_item_.assign("<si>");
        inline_item_open_ = true;
        inline_rich_ = inline_prefixed_ = false;
      }
    } else if (name == "row") {
      on_row(ev.attr_text);
    } else if (name == "col") {
      on_col(ev.attr_text);
    } else if (name == "sheetFormatPr") {
      std::string scratch;
      if (auto height = attribute_view(ev.attr_text, "defaultRowHeight", scratch))
        default_row_height_ = parse_decimal_float(*height).value_or(kNoDefaultHeight);
      data_.hidden.rows_hidden_by_default = attr_bool(ev.attr_text, "zeroHeight");
    } else if (name == "mergeCell") {
      std::string scratch;
      if (auto ref = attribute_view(ev.attr_text, "ref", scratch)) {
        const auto range = parse_area_ref(*ref);
        if (!range) return note_outside("mergeCell", "ref", *ref);
        if (!range->is_single_cell()) data_.merges.push_back(*range);
      }
    } else if (name == "dimension") {
      if (data_.dimension) return;
      std::string scratch;
      if (auto ref = attribute_view(ev.attr_text, "ref", scratch)) {
        // The dimension is only a hint for reserving room: one that does not
        // read as a range inside the sheet is ignored, the cells decide.
        const auto range = parse_area_ref(*ref);
        if (range && range->r2 >= range->r1 && range->c2 >= range->c1) {
          data_.dimension = *range;
          // The declared extent bounds the cell count; the text length bounds it
          // too (a stored cell takes at least 22 bytes of XML).
          const std::uint64_t area = range->cell_count();
          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(area, text_size_ / 22));
          if (store_thread_) store_thread_->reserve(n);
          else data_.cells.reserve(n);
        }
      }
    }
  }

  // Stores the cell read so far (its value and formula, either may be absent).
  void commit_cell() {
    if (row_mode_) {
      if (pending_value_) row_cells_.emplace_back(pending_col_, std::move(*pending_value_));
      pending_value_.reset();
      return;
    }
    if (!pending_value_ && !pending_formula_) return;
    if (store_thread_) {
      if (!pending_value_) pending_value_.emplace();
      store_thread_->put(pending_row_, pending_col_, std::move(*pending_value_), std::move(pending_formula_),
                         std::move(pending_spelling_));
    } else {
      Cell cell(pending_value_ ? std::move(*pending_value_) : Value::empty());
      if (pending_formula_) cell.set_read_formula(*pending_formula_, pending_spelling_);
      pending_formula_.reset();
      data_.cells.put(pending_row_, pending_col_, std::move(cell));
    }
    pending_value_.reset();
    pending_formula_.reset();
    pending_spelling_.reset();
  }

  void on_cell(std::string_view attr_text) {
    std::string_view type;
    std::optional<std::string_view> ref;
    std::optional<std::string_view> style;
    std::optional<std::string_view> metadata;
    AttributeWalker walker(attr_text);
    RawAttribute attr;
    while (walker.next(attr)) {
      const std::string_view n = local_name(attr.name);
      if (n == "r" && !ref) ref = attr.raw_value;
      else if (n == "t" && type.data() == nullptr) type = attr.raw_value;
      else if (n == "s" && !style) style = attr.raw_value;
      else if (n == "cm" && !metadata) metadata = attr.raw_value;
    }
    begin_cell(type, ref ? &*ref : nullptr, style ? &*style : nullptr);
    // The cell's metadata index: kept for an array formula, where it marks
    // a dynamic array.
    if (metadata && !row_mode_) pending_cm_ = parse_whole_number<std::uint32_t>(*metadata).value_or(0);
  }

  // A cell element begins with these attribute values, as written (`escaped`:
  // they may hold references; an absent one is null, which costs the plain
  // path less than copying optional views).
  void begin_cell(std::string_view type, const std::string_view* ref, const std::string_view* style,
                  bool escaped = true) {
    commit_cell();
    // Cell attributes never need unescaping in practice; handle it anyway.
    const auto unescaped = [&](std::string_view t, std::string& scratch) {
      return escaped ? unescape_xml_view(t, scratch) : t;
    };
    type_ = cell_type(unescaped(type, scratch_));
    std::string_view ref_text;
    std::optional<CellRefParts> parts;
    if (ref) {
      ref_text = unescaped(*ref, ref_scratch_);
      parts = parse_cell_ref_parts(ref_text);
    }
    if (parts && row_mode_) {
      // The row being read is the cell's row; only the column is taken.
      if (parts->col > kMaxSheetColumns) column_overflow_ = true;
      col_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(parts->col, kMaxSheetColumns));
    } else if (ref && !row_mode_) {
      const auto pos = parts ? cell_inside_sheet(*parts) : std::nullopt;
      if (!pos) return note_outside("c", "r", ref_text);
      row_ = pos->row;
      col_ = pos->col;
    } else if (row_ != 0) {
      // A cell without a (readable) reference is the next one of its row.
      col_ = col_ == UINT32_MAX ? col_ : col_ + 1;
      if (col_ > kMaxSheetColumns) {
        if (row_mode_) column_overflow_ = true;
        else return note_outside("c", "r", "(after " + a1_cell_text(row_, kMaxSheetColumns) + ")");
      }
    }
    pending_row_ = row_;
    pending_col_ = col_;
    pending_cm_ = 0;
    inline_item_open_ = false;
    inline_rich_ = false;
    value_buffer_.clear();
    formula_buffer_.clear();
    value_capture_ = false;
    formula_capture_ = false;
    text_capture_ = false;
    in_phonetic_ = false;
    if (has_position() && style && !row_mode_) {
      if (auto s = parse_whole_number<std::uint32_t>(unescaped(*style, scratch_))) {
        style_ids_.add(row_, col_, *s);
        if (*s < xf_num_fmt_ids_.size() && xf_num_fmt_ids_[*s] && *xf_num_fmt_ids_[*s] != 0)
          data_.num_fmt_ids.emplace_back(key(), *xf_num_fmt_ids_[*s]);
      }
    }
  }

  void on_formula_start(std::string_view attr_text, bool empty) {
    if (row_mode_) return;  // rows carry values only
    std::string scratch;
    const auto kind = attribute_view(attr_text, "t", scratch);
    const bool shared = kind && *kind == "shared";
    const bool array = kind && *kind == "array";
    if (kind && *kind == "dataTable") {
      // A data table's f element holds no text, only the table's range and
      // input cells; nothing is captured.
      if (has_position()) read_data_table(attr_text);
      return;
    }
    std::optional<std::uint32_t> si;
    if (shared) {
      if (auto si_text = attribute_view(attr_text, "si", scratch)) si = parse_whole_number<std::uint32_t>(*si_text);
    }
    if (empty) {
      // A cell that only refers to a shared formula.
      if (si && has_position()) data_.shared_uses.push_back({key(), *si});
      return;
    }
    formula_buffer_.clear();
    formula_capture_ = true;
    pending_shared_si_ = si;
    pending_array_ref_.reset();
    if (array && has_position()) {
      // The range the array formula fills; its first cell is the one that
      // holds the formula. A range that does not start there, or does not
      // read, leaves the formula a plain one.
      std::optional<CellRange> range = CellRange{row_, col_, row_, col_};
      if (auto ref = attribute_view(attr_text, "ref", scratch)) range = parse_area_ref(*ref);
      if (range && range->r1 == row_ && range->c1 == col_ && range->r2 >= range->r1 && range->c2 >= range->c1)
        pending_array_ref_ = *range;
    }
  }

  // <f t="dataTable" ref="B2:D5" dt2D="1" dtr="1" r1="A1" r2="A2"/> on the
  // anchor of its range. One whose range does not start at this cell, or
  // lacks an input cell it needs (r1; r2 for two inputs, unless marked
  // deleted), is left out: the cells keep their values.
  void read_data_table(std::string_view attr_text) {
    std::string scratch;
    ArrayFormula table{CellRange{row_, col_, row_, col_}};
    table.kind = ArrayKind::DataTable;
    if (auto ref = attribute_view(attr_text, "ref", scratch)) {
      const auto range = parse_area_ref(*ref);
      if (!range || range->r1 != row_ || range->c1 != col_ || range->r2 < range->r1 || range->c2 < range->c1) return;
      table.ref = *range;
    }
    const std::pair<DataTableFlag, const char*> flags[] = {
        {kTwoInputs, "dt2D"}, {kRowInput, "dtr"}, {kInput1Deleted, "del1"}, {kInput2Deleted, "del2"}};
    for (const auto& [flag, name] : flags)
      if (attr_bool(attr_text, name)) table.table_flags |= flag;
    const auto input = [&](const char* name, CellPos& to, bool needed) {
      const auto text = attribute_view(attr_text, name, scratch);
      const auto cell = text ? parse_cell_ref(*text) : std::nullopt;
      if (cell) to = *cell;
      return cell.has_value() || !needed;
    };
    if (!input("r1", table.input1, (table.table_flags & kInput1Deleted) == 0)) return;
    const bool two = (table.table_flags & kTwoInputs) != 0;
    if (!input("r2", table.input2, two && (table.table_flags & kInput2Deleted) == 0)) return;
    data_.array_formulas.append_loaded(table);
    // The anchor is a stored cell even when the file gives it no value.
    if (!pending_value_) pending_value_.emplace();
  }

  void on_row(std::string_view attr_text) {
    commit_cell();
    // Every row has attributes: they are found in one walk, each as
    // attribute_view / attr_bool would read it.
    static constexpr std::string_view kNames[] = {"r",  "hidden", "customHeight", "ht",
                                                  "customFormat", "s", "outlineLevel", "collapsed"};
    std::optional<std::string_view> raw[std::size(kNames)];
    find_raw_attributes(attr_text, kNames, raw);
    std::string scratch;
    const auto view = [&](std::size_t i) -> std::optional<std::string_view> {
      if (!raw[i]) return std::nullopt;
      return unescape_xml_view(*raw[i], scratch);
    };
    const auto flag = [&](std::size_t i) {
      const auto v = view(i);
      return v && parse_xml_bool(*v) == true;
    };
    if (auto r = view(0)) {
      const auto number = parse_whole_number<std::uint32_t>(*r);
      if (!number || *number == 0 || *number > kMaxSheetRows) return note_outside("row", "r", *r);
      row_ = *number;
    } else {
      // A row without a number is the one after the previous row.
      if (row_ >= kMaxSheetRows) return note_outside("row", "r", "(after " + std::to_string(row_) + ")");
      row_ = row_ + 1;
    }
    col_ = 0;
    if (row_ != 0 && !data_.first_row) data_.first_row = row_;
    if (flag(1) && row_ != 0) {
      if (hidden_open_ && hidden_run_.last != UINT32_MAX && hidden_run_.last + 1 == row_) {
        hidden_run_.last = row_;
      } else {
        close_hidden_run();
        hidden_open_ = true;
        hidden_run_ = {row_, row_};
      }
    } else {
      close_hidden_run();
      if (data_.hidden.rows_hidden_by_default) {
        if (!shown_rows_.empty() && shown_rows_.back().last + 1 == row_) shown_rows_.back().last = row_;
        else shown_rows_.push_back({row_, row_});
      }
    }
    if (auto ht = view(3)) {
      // A height the application computed (no customHeight) still shows the
      // row at that height. One that is just the sheet's default says
      // nothing (some producers write it on every row) and is not kept.
      const bool custom = flag(2);
      if (auto h = parse_decimal_float(*ht); h && (custom || *h != default_row_height_))
        data_.row_heights[row_] = RowHeight{*h, custom};
    }
    if (flag(4)) {
      if (auto s = view(5)) {
        if (auto style = parse_whole_number<std::uint32_t>(*s)) data_.row_style_ids[row_] = *style;
      }
    }
    const std::uint8_t level = outline_level(view(6));
    const bool collapsed = flag(7);
    if (level != 0 || collapsed) {
      std::vector<OutlineSpan>& runs = data_.outlines.rows;
      if (!runs.empty() && runs.back().last + 1 == row_ && runs.back().level == level &&
          runs.back().collapsed == collapsed) {
        runs.back().last = row_;
      } else {
        runs.push_back({row_, row_, level, collapsed});
      }
    }
  }

  // An outlineLevel attribute: 0 when absent or unreadable; the file format
  // has seven levels, and a deeper one is taken as the deepest.
  static std::uint8_t outline_level(std::optional<std::string_view> text) {
    if (!text) return 0;
    const auto level = parse_whole_number<std::uint32_t>(*text);
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(level.value_or(0), kMaxOutlineLevel));
  }

  void keep_inline_tag(const XmlEvent& ev, std::string_view name) {
    inline_prefixed_ |= name.size() != ev.name.size();
    inline_rich_ |= is_run_or_reading(name);
    inline_item_.push_back('<');
    inline_item_.append(name).append(ev.attr_text);
    inline_item_.append(ev.kind == XmlEventKind::EmptyTag ? "/>" : ">");
  }

  void note_outside(std::string_view element, std::string_view attribute, std::string_view value) {
    if (data_.outside_reference) return;
    data_.outside_reference =
        WorksheetData::OutsideReference{std::string(element), std::string(attribute), std::string(value)};
    row_ = 0;  // nothing more is stored
    col_ = 0;
  }

  void close_hidden_run() {
    if (hidden_open_) data_.hidden.rows.push_back(hidden_run_);
    hidden_open_ = false;
  }

  void on_col(std::string_view attr_text) {
    std::string scratch;
    std::optional<std::uint32_t> min;
    std::optional<std::uint32_t> max;
    if (auto v = attribute_view(attr_text, "min", scratch)) min = parse_whole_number<std::uint32_t>(*v);
    if (auto v = attribute_view(attr_text, "max", scratch)) max = parse_whole_number<std::uint32_t>(*v);
    if (!min || !max) return;
    if (attr_bool(attr_text, "hidden")) data_.hidden.columns.push_back({*min, *max});
    // A width without customWidth (an application's best fit) is shown all
    // the same: kept with its flag.
    if (auto w = attribute_view(attr_text, "width", scratch)) {
      if (auto width = parse_decimal_float(*w))
        data_.column_widths.push_back(
            {*min, *max, *width, attr_bool(attr_text, "customWidth"), attr_bool(attr_text, "bestFit")});
    }
    const std::uint8_t level = outline_level(attribute_view(attr_text, "outlineLevel", scratch));
    const bool collapsed = attr_bool(attr_text, "collapsed");
    if (level != 0 || collapsed) data_.outlines.columns.push_back({*min, *max, level, collapsed});
    if (auto s = attribute_view(attr_text, "style", scratch)) {
      if (auto style = parse_whole_number<std::uint32_t>(*s)) data_.column_style_ids.push_back({*min, *max, *style});
    }
  }

  void store(Value value) { pending_value_ = std::move(value); }

  // Stores a text written in the cell itself. Files without a shared strings
  // table (streaming writers) repeat the same short texts in many cells: equal
  // short texts share one allocation, up to a bounded number of distinct ones.
  void store_text(std::string_view raw) {
    static constexpr std::size_t kMaxInternedSize = 64;
    static constexpr std::size_t kMaxInterned = 1 << 16;
    text_scratch_.clear();
    append_decoded_cell_text(text_scratch_, raw);
    if (row_mode_ || text_scratch_.size() > kMaxInternedSize) {
      store(Value::str(std::string(text_scratch_)));
      return;
    }
    if (const auto it = interned_.find(std::string_view(text_scratch_)); it != interned_.end()) {
      store(Value::str(it->second));
      return;
    }
    SharedText text{std::string(text_scratch_)};
    // The key views the shared allocation itself, which never moves or changes.
    if (interned_.size() < kMaxInterned) interned_.emplace(text.view(), text);
    store(Value::str(std::move(text)));
  }

  void store_typed(std::string_view text) {
    if (type_ == CellType::Str) {
      store_text(text);
    } else if (type_ == CellType::Boolean) {
      store(Value::boolean(text == "1"));
    } else if (type_ == CellType::Error) {
      if (auto kind = error_kind_from_text(text)) store(Value::error(*kind));
      else store(Value::str(std::string(text)));
    } else if (type_ == CellType::Shared) {
      if (auto index = parse_whole_number<std::uint64_t>(text); index && *index < shared_strings_.size()) {
        // Shared, not copied; still counted, so a load's budget for text in
        // cells does not depend on how the file spells its strings.
        const SharedText& shared = shared_strings_[*index];
        const std::size_t size = shared.str().size();
        if (size > budget_ - data_.copied_text_bytes) {
          data_.copied_text_exceeded = true;
          return;
        }
        data_.copied_text_bytes += size;
        store(Value::str(shared));
      }
    } else if (type_ == CellType::Date) {
      if (auto serial = iso8601_to_serial(text)) store(std::move(*serial));
      else if (!text.empty()) store(Value::str(std::string(text)));
    } else if (auto whole = short_whole_number(text)) {
      store(Value::integer(*whole));
    } else if (auto x = parse_decimal_float(text)) {
      if (auto i = normalized_integer(*x)) store(Value::integer(*i));
      else store(Value::floating(*x));
    }
  }

  // A text of at most 15 digits and nothing else, as a number: what the
  // general parse gives for it exactly (it is below 2^53), without its detour
  // through a double. Most numbers in cells are such whole numbers.
  static std::optional<std::int64_t> short_whole_number(std::string_view text) {
    if (text.empty() || text.size() > 15) return std::nullopt;
    std::int64_t n = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  }

  // The text of a v element as its cell's type reads it. A formula's text
  // result is data, kept to the character: spaces around "  Widget  " and a
  // lone no-break space are what the formula gave. A number may stand
  // between XML white space (unless xml:space keeps it, which makes it no
  // number); the other types' short codes read alike with any blanks
  // around them.
  std::string_view value_text(std::string_view text) const {
    if (type_ == CellType::Str || preserve_) return text;
    if (type_ == CellType::Number) return trim_xml_white_space(text);
    return trim_white_space(text);
  }

  void on_text(std::string_view text) {
    if (inline_item_open_) append_xml_text(inline_item_, text);
    if (value_capture_) {
      value_capture_ = false;
      if (has_position()) store_typed(value_text(text));
    } else if (text_capture_) {
      if (!in_phonetic_) value_buffer_.append(text);
    } else if (formula_capture_) {
      formula_buffer_.append(text);
    }
  }

  void on_end(std::string_view name) {
    if (inline_item_open_) {
      const bool closes = name == "is";
      inline_item_.append("</").append(closes ? "si" : name).push_back('>');
      inline_item_open_ = !closes;
    }
    // Names of one letter are told apart by that letter (no compare call).
    const char one = name.size() == 1 ? name[0] : '\0';
    if (one == 'f') {
      if (formula_capture_ && has_position() && !formula_buffer_.empty()) {
        // Formula text carries "_xHHHH_" escapes like cell text does.
        std::string_view formula = formula_buffer_;
        if (formula.find("_x") != std::string_view::npos) {
          decoded_formula_.clear();
          append_decoded_cell_text(decoded_formula_, formula);
          formula = decoded_formula_;
        }
        std::string text = strip_future_function_prefixes(formula);
        // The file's own text goes with the cell when a save would spell
        // its names otherwise.
        std::optional<std::string> spelling;
        if (!writer_spells_as(formula, text, spelling_scratch_)) spelling.emplace(formula);
        if (pending_shared_si_)
          data_.shared_masters.insert_or_assign(*pending_shared_si_, WorksheetData::SharedMaster{key(), text, spelling});
        if (pending_array_ref_) data_.array_formulas.append_loaded(ArrayFormula{*pending_array_ref_, pending_cm_});
        pending_formula_ = std::move(text);
        pending_spelling_ = std::move(spelling);
      } else if (formula_capture_ && has_position() && pending_shared_si_) {
        // "<f t="shared" si="0"></f>": a cell that uses a shared formula,
        // spelt with an end tag as some producers write it.
        data_.shared_uses.push_back({key(), *pending_shared_si_});
      }
      formula_capture_ = false;
      pending_array_ref_.reset();
      pending_shared_si_.reset();
    } else if (one == 't') {
      text_capture_ = false;
    } else if (name == "rPh") {
      in_phonetic_ = false;
    } else if (one == 'v') {
      if (value_capture_ && has_position()) {
        if (type_ == CellType::Str || type_ == CellType::Error) store(Value::str(std::string()));
        else if (type_ == CellType::Boolean) store(Value::boolean(false));
      }
      value_capture_ = false;
    } else if (one == 'c') {
      if (type_ == CellType::InlineStr && !value_buffer_.empty() && has_position()) {
        if (inline_rich_ && !inline_prefixed_ && !inline_item_open_ && !row_mode_ &&
            is_well_formed_xml_content(inline_item_, ForbiddenCharacters::DroppedLater)) {
          // A text of its own, never shared with another cell's: the runs
          // are found by it.
          text_scratch_.clear();
          append_decoded_cell_text(text_scratch_, value_buffer_);
          SharedText text{std::string(text_scratch_)};
          data_.rich_texts.push_back(RichText{text, inline_item_, std::nullopt});
          store(Value::str(std::move(text)));
        } else {
          store_text(value_buffer_);
        }
        value_buffer_.clear();
      }
      inline_item_open_ = false;
      inline_rich_ = false;
      commit_cell();
      in_cell_ = false;
      text_capture_ = false;
      formula_capture_ = false;
      value_capture_ = false;
    }
  }

  const std::vector<SharedText>& shared_strings_;
  const std::vector<std::optional<std::uint32_t>>& xf_num_fmt_ids_;
  const std::uint64_t budget_;
  const bool row_mode_;
  std::vector<std::pair<std::uint32_t, Value>> row_cells_;
  WorksheetData data_;
  // Cells come in document order: their style ids are appended.
  CellIds::Appender style_ids_{data_.cell_style_ids};
  std::uint64_t store_on_thread_from_ = kStoreOnThreadFromBytes;
  // Declared after data_: gone before the sheet it stores into.
  std::optional<CellStoreThread> store_thread_;
  std::uint32_t row_ = 0;
  std::uint32_t col_ = 0;
  std::uint64_t text_size_ = 0;
  CellType type_ = CellType::Number;
  std::string value_buffer_;
  std::string formula_buffer_;
  std::string decoded_formula_;
  std::string spelling_scratch_;
  std::string scratch_;
  std::string ref_scratch_;
  std::string text_scratch_;
  std::string plain_scratch_;
  FlatMap<std::string_view, SharedText> interned_;
  std::optional<std::uint32_t> pending_shared_si_;
  std::optional<CellRange> pending_array_ref_;  // the f element read is an array formula's
  std::uint32_t pending_cm_ = 0;
  std::optional<Value> pending_value_;
  std::optional<std::string> pending_formula_;
  std::optional<std::string> pending_spelling_;  // the file's text of it, when a save must keep it
  std::uint32_t pending_row_ = 0;
  std::uint32_t pending_col_ = 0;
  bool in_cell_ = false;
  bool value_capture_ = false;
  bool preserve_ = false;
  bool text_capture_ = false;
  bool formula_capture_ = false;
  bool in_phonetic_ = false;
  bool column_overflow_ = false;
  bool hidden_open_ = false;
  Span hidden_run_;
  // Under zeroHeight, the runs of rows listed and not hidden, in document order.
  std::vector<Span> shown_rows_;
  // The inline string element of the cell being read, made into a shared
  // strings item as its events come (only cells the plain reader passes
  // over: one with runs is never plain).
  std::string inline_item_;
  bool inline_item_open_ = false;
  bool inline_rich_ = false;      // it holds runs or readings
  bool inline_prefixed_ = false;  // an element of it carries a prefix
  // The sheet's defaultRowHeight (sheetFormatPr comes before the rows); a
  // value no height equals until one is read.
  static constexpr double kNoDefaultHeight = -1;
  double default_row_height_ = kNoDefaultHeight;
};


}  // namespace quarvid::worksheet_detail

#pragma GCC diagnostic pop
