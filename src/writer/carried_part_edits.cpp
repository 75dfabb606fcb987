#include "writer/carried_part_edits.h"

#include <vector>

#include "types/unicode.h"
#include "vm/vm.h"
#include "writer/carried_chart.h"
#include "writer/carried_comments.h"
#include "writer/carried_controls.h"
#include "writer/carried_drawing.h"
#include "writer/carried_pivot.h"
#include "writer/carried_vml.h"
#include "writer/part_carry.h"
#include "writer/position_edits.h"
#include "writer/sheet_parts.h"
#include "xml/utf16_text.h"
#include "xml/xml_well_formed.h"

namespace quarvid {

namespace {

// The relationships of a part: (id, type suffix, target entry name).
struct PartLink {
  std::string id;
  std::string_view type;
  std::string target;
};

std::vector<PartLink> links_of(const PackageEntries& entries, const std::string& part,
                               std::vector<RelationshipTarget>& storage) {
  std::vector<PartLink> out;
  const std::string rels = relationships_entry_of(entries, part);
  const auto it = entries.find(rels);
  if (it == entries.end() || !is_valid_utf8(it->second)) return out;
  storage = read_relationship_type_targets(it->second);
  const std::string folder = rels_part_folder(rels);
  for (const RelationshipTarget& rel : storage) {
    std::string target = entry_name_in(entries, resolve_rel_target(folder, rel.target));
    if (entries.contains(target)) out.push_back({rel.id, type_suffix(rel.type), std::move(target)});
  }
  return out;
}

std::optional<CarriedKind> sheet_part_kind(std::string_view type) {
  if (type == "drawing") return CarriedKind::Drawing;
  if (type == "vmlDrawing") return CarriedKind::Vml;
  if (type == "comments") return CarriedKind::Comments;
  if (type == "threadedComment") return CarriedKind::ThreadedComments;
  if (type == "pivotTable") return CarriedKind::PivotTable;
  if (type == "ctrlProp") return CarriedKind::ControlProps;
  return std::nullopt;
}

bool is_chart(std::string_view type) { return type == "chart" || type == "chartEx"; }

void add_drawing(const PackageEntries& entries, const std::string& drawing, const CarriedPart& host,
                 std::map<std::string, CarriedPart>& out) {
  out.emplace(drawing, CarriedPart{CarriedKind::Drawing, host.host_part, host.host_key});
  std::vector<RelationshipTarget> storage;
  for (const PartLink& link : links_of(entries, drawing, storage))
    if (is_chart(link.type)) out.emplace(link.target, CarriedPart{CarriedKind::Chart, host.host_part, host.host_key});
}

// A carried part's text as UTF-8: a view of its entry, or a text of its own
// when it had to be inflated or decoded.
struct PartText {
  std::optional<std::string> owned;
  const std::string* entry = nullptr;
  std::string_view text() const { return owned ? std::string_view(*owned) : std::string_view(*entry); }
};

// None when the part's data cannot be read (it does not inflate, or is not
// text a parser could decode).
std::optional<PartText> read_part(const std::string& name, const SourceView& view,
                                  const std::map<std::string, Failure>& damaged,
                                  const CompressedEntryReader& read_compressed) {
  if (damaged.contains(name)) return std::nullopt;
  const auto it = view.entries.find(name);
  if (it == view.entries.end()) return std::nullopt;
  PartText out{std::nullopt, &it->second};
  if (it->second.empty() && view.deflated.contains(name)) {
    out.owned = read_compressed(name);
    if (!out.owned) return std::nullopt;
  }
  if (auto utf8 = utf16_part_as_utf8(out.owned ? *out.owned : it->second)) {
    if (!*utf8) return std::nullopt;
    out.owned = std::move(**utf8);
  }
  return out;
}

bool readable(CarriedKind kind, std::string_view text) {
  return kind == CarriedKind::Vml ? vml_readable(text) : is_well_formed_xml_document(text);
}

// What belongs to cells, and so goes with them when their rows are sorted.
bool belongs_to_cells(CarriedKind kind) {
  return kind == CarriedKind::Comments || kind == CarriedKind::ThreadedComments || kind == CarriedKind::Vml;
}

// Whether the edits since loading can concern a part: its host's rows or
// Whether the edits since loading can concern a part: its host's rows or
// columns moved (or were sorted, for the notes of its cells), or its text
// names a sheet that was edited, renamed or deleted (names as loaded; a sort
// changes no reference), or a table an edit changed. A name that XML or a
// formula may write otherwise (quotes, "&", "<", ">") is taken to be named
// anywhere.
class EditedSheets {
 public:
  explicit EditedSheets(const Vm& vm) : vm_(vm) {
    for (const SourceSheetShift& edit : vm.changes.source_sheet_shifts) {
      if (edit.copy != 0) continue;  // a copy's edits reach no part of the source
      // A sort and a delete with a shift left move notes with their cells.
      if (edit.sort || edit.band) sorted_.insert(edit.part_path);
      if (!edit.sort) add(edit.source_key);
    }
    for (const auto& [key, name] : vm.changes.renamed_sheets) add(key);
    for (const std::string& key : vm.changes.deleted_sheets) add(key);
    for (const TableFate& fate : vm.changes.table_fates) add(to_lower(fate.name));
  }

  bool may_concern(const CarriedPart& part, std::string_view text) const {
    if (!part.host_part.empty() && !position_edits_of(vm_, loaded_text_host(part.host_part, part.host_key)).empty())
      return true;
    if (belongs_to_cells(part.kind) && sorted_.contains(part.host_part)) return true;
    if (anywhere_ || keys_.empty()) return anywhere_;
    const std::string lower = to_lower(text);
    for (const std::string& key : keys_)
      if (lower.find(key) != std::string::npos) return true;
    return false;
  }

 private:
  void add(const std::string& key) {
    if (key.empty() || key.find_first_of("'&<>\"") != std::string::npos) anywhere_ = true;
    else keys_.insert(key);
  }
  const Vm& vm_;
  std::set<std::string> keys_;
  std::set<std::string> sorted_;  // the parts of the sheets whose cells moved without a row or column edit
  bool anywhere_ = false;
};

}  // namespace

std::optional<std::string> readable_part_text(const std::string& name, CarriedKind kind, const SourceView& view,
                                              const std::map<std::string, Failure>& damaged,
                                              const CompressedEntryReader& read_compressed) {
  std::optional<PartText> text = read_part(name, view, damaged, read_compressed);
  if (!text || !readable(kind, text->text())) return std::nullopt;
  if (text->owned) return std::move(*text->owned);
  return *text->entry;
}

std::optional<std::string> carry_part_text(CarriedKind kind, std::string_view text, const PartCarry& carry,
                                           const std::set<std::string>& dropped_ids) {
  switch (kind) {
    case CarriedKind::Drawing: return carry_drawing(text, carry, dropped_ids);
    case CarriedKind::Vml: return carry_vml(text, carry);
    case CarriedKind::Comments: return carry_comments(text, "comment", carry);
    case CarriedKind::ThreadedComments: return carry_comments(text, "threadedComment", carry);
    case CarriedKind::Chart: return carry_chart(text, carry);
    case CarriedKind::PivotCache: return carry_pivot_cache(text, carry);
    case CarriedKind::ControlProps: return carry_control_props(text, carry);
    case CarriedKind::PivotTable: break;  // it may go whole: carry_pivot_table
  }
  return std::nullopt;
}

std::map<std::string, CarriedPart> find_carried_parts(const Vm& vm, const PackageEntries& entries,
                                                      const SourceLayout& layout) {
  std::map<std::string, CarriedPart> out;
  std::vector<RelationshipTarget> storage;
  for (const auto& [key, entry] : vm.entries()) {
    if (!entry.source || !entry.source->part_path || !entry.source->loaded_name) continue;
    const CarriedPart host{CarriedKind::Drawing, entry_name_in(entries, *entry.source->part_path),
                           Vm::sheet_key(*entry.source->loaded_name)};
    for (const PartLink& link : links_of(entries, host.host_part, storage)) {
      const auto kind = sheet_part_kind(link.type);
      if (!kind) continue;
      if (*kind == CarriedKind::Drawing) add_drawing(entries, link.target, host, out);
      else out.emplace(link.target, CarriedPart{*kind, host.host_part, host.host_key});
    }
  }
  // A chart sheet's charts and the pivot caches belong to no sheet: only
  // their references follow the edits.
  for (const PartLink& link : links_of(entries, layout.workbook_part, storage)) {
    if (link.type == "pivotCacheDefinition") {
      out.emplace(link.target, CarriedPart{CarriedKind::PivotCache, {}, {}});
    } else if (link.type == "chartsheet") {
      std::vector<RelationshipTarget> inner;
      for (const PartLink& drawing : links_of(entries, link.target, inner))
        if (drawing.type == "drawing") add_drawing(entries, drawing.target, CarriedPart{}, out);
    }
  }
  return out;
}

std::set<std::string> carry_parts_through_edits(const Vm& vm, SourceView& view,
                                                const std::map<std::string, Failure>& damaged,
                                                const CompressedEntryReader& read_compressed) {
  const std::map<std::string, CarriedPart> parts = find_carried_parts(vm, view.entries, view.layout);
  const EditedSheets edited(vm);
  std::set<std::string> dropped;
  std::set<std::string> kept_unread;  // damaged, but nothing it refers to moved
  std::map<std::string, PartText> texts;
  for (const auto& [name, part] : parts) {
    auto text = read_part(name, view, damaged, read_compressed);
    if (!text) {
      dropped.insert(name);
    } else if (readable(part.kind, text->text())) {
      texts.emplace(name, std::move(*text));
    } else if (edited.may_concern(part, text->text())) {
      dropped.insert(name);
    } else {
      kept_unread.insert(name);
    }
  }
  // A pivot table cannot stand without its cache, nor a drawing that cannot
  // be patched without a part it shows.
  std::vector<RelationshipTarget> storage;
  for (const auto& [name, part] : parts) {
    const bool needs_links = part.kind == CarriedKind::PivotTable || kept_unread.contains(name);
    if (!needs_links || dropped.contains(name)) continue;
    for (const PartLink& link : links_of(view.entries, name, storage))
      if ((part.kind != CarriedKind::PivotTable || link.type == "pivotCacheDefinition") && dropped.contains(link.target))
        dropped.insert(name);
  }

  for (const auto& [name, part_text] : texts) {
    if (dropped.contains(name)) continue;
    const std::string_view text = part_text.text();
    const CarriedPart& part = parts.at(name);
    const PartCarry carry = part_carry(vm, loaded_text_host(part.host_part, part.host_key));
    std::optional<std::string> moved;
    if (part.kind == CarriedKind::PivotTable) {
      auto table = carry_pivot_table(text, carry);
      if (table && !*table) {
        dropped.insert(name);
        continue;
      }
      if (table) moved = std::move(*table);
    } else {
      std::set<std::string> dropped_ids;
      if (part.kind == CarriedKind::Drawing)
        for (const PartLink& link : links_of(view.entries, name, storage))
          if (dropped.contains(link.target)) dropped_ids.insert(link.id);
      moved = carry_part_text(part.kind, text, carry, dropped_ids);
    }
    if (!moved) continue;
    view.entries[name] = std::move(*moved);
    view.deflated.erase(name);
  }
  return dropped;
}

}  // namespace quarvid
