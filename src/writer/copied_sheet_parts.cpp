#include "writer/copied_sheet_parts.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "reader/workbook_parts.h"
#include "types/unicode.h"
#include "writer/copy_left_out.h"
#include "writer/part_carry.h"
#include "writer/rels_xml.h"
#include "writer/tag_attribute.h"
#include "writer/text_host.h"
#include "writer/text_splice.h"
#include "writer/vml_shape_ids.h"
#include "xml/xml_fragment.h"
#include "xml/xml_text.h"

namespace quarvid {

namespace {

// A relationship leading to no part: to a target outside the package, or to
// a place in the workbook ("#Sheet1!A1", a picture's link), which the copy
// keeps as it is.
bool leads_to_no_part(std::string_view element) {
  const auto mode = get_attribute(element, "TargetMode");
  if (mode && *mode == "External") return true;
  const auto target = get_attribute(element, "Target");
  return target && target->starts_with('#');
}

// The relationships of a sheet whose parts its copy takes copies of (by the
// last segment of their type); what they hold that the copy leaves out is
// left out of the copies (copy_left_out.h).
bool copied_with_sheet(std::string_view type) {
  return type == "drawing" || type == "printerSettings" || type == "image" || type == "vmlDrawing" ||
         type == "comments" || type == "ctrlProp";
}

// The parts whose texts the edits reach, as their relationship's type names them.
std::optional<CarriedKind> kind_of(std::string_view type) {
  if (type == "drawing") return CarriedKind::Drawing;
  if (type == "vmlDrawing") return CarriedKind::Vml;
  if (type == "comments") return CarriedKind::Comments;
  if (type == "chart" || type == "chartEx") return CarriedKind::Chart;
  if (type == "ctrlProp") return CarriedKind::ControlProps;
  return std::nullopt;
}

// A name for a copy of `part` that no part has: its name with the number
// before its extension replaced by the first free one ("drawing1.xml" ->
// "drawing3.xml"; "logo.png" -> "logo1.png").
std::string fresh_name(const std::string& part, std::set<std::string>& taken) {
  const std::size_t slash = part.rfind('/');
  std::size_t dot = part.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = part.size();
  std::size_t digits = dot;
  while (digits > 0 && part[digits - 1] >= '0' && part[digits - 1] <= '9' && (slash == std::string::npos || digits - 1 > slash))
    --digits;
  const std::string stem = part.substr(0, digits), extension = part.substr(dot);
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = stem + std::to_string(n) + extension;
    if (taken.insert(ascii_lower(candidate)).second) return candidate;
  }
}

// Copies parts with what they lead to, for one copied sheet.
class PartCopier {
 public:
  PartCopier(const SourceView& view, const std::map<std::string, Failure>& damaged,
             const CompressedEntryReader& read_compressed, PartCarry carry,
             const std::map<std::uint32_t, std::uint32_t>& shape_blocks, const CopyLeftOut& left_out,
             std::set<std::string>& taken, CopiedSheetParts& out)
      : view_(view), damaged_(damaged), read_compressed_(read_compressed), carry_(std::move(carry)),
        shape_blocks_(shape_blocks), left_out_(left_out), taken_(taken), out_(out) {}

  // The name of the copy of `part` (of the kind its relationship names),
  // made with what it leads to; none when it cannot be copied, and then
  // nothing of the attempt stays.
  std::optional<std::string> copy_whole(const std::string& part, std::optional<CarriedKind> kind) {
    const std::size_t entries = out_.entries.size(), overrides = out_.overrides.size();
    const std::map<std::string, std::optional<std::string>> done = done_;
    std::optional<std::string> name = copy(part, kind);
    if (name) return name;
    for (std::size_t i = entries; i < out_.entries.size(); ++i) out_.deflated.erase(out_.entries[i].first);
    out_.entries.resize(entries);
    out_.overrides.resize(overrides);
    done_ = done;
    return std::nullopt;
  }

 private:
  std::optional<std::string> copy(const std::string& part, std::optional<CarriedKind> kind) {
    if (const auto known = done_.find(part); known != done_.end()) return known->second;
    done_.emplace(part, std::nullopt);  // a part leading back to itself is not copied
    const auto bytes = view_.entries.find(part);
    if (bytes == view_.entries.end() || damaged_.contains(part)) return std::nullopt;

    // Its text without what the copy leaves out, and the relationships only
    // that used.
    std::optional<std::string> read;
    std::set<std::string> unused;
    if (kind) {
      read = readable_part_text(part, *kind, view_, damaged_, read_compressed_);
      if (!read) return std::nullopt;
      if (std::optional<std::optional<std::string>> rest = copied_part_without(*kind, *read, left_out_)) {
        if (!*rest) return std::nullopt;  // nothing of it stays
        unused = values_only_left_out(*read, **rest);
        read = std::move(*rest);
      }
    }
    const std::string name = fresh_name(part, taken_);

    // Its relationships, each to a copy of what it leads to. A drawing
    // loses the objects whose part cannot be copied; any other part cannot
    // be copied without them.
    std::vector<std::string> links;
    std::set<std::string> dropped_ids;
    const std::string rels = relationships_entry_of(view_.entries, part);
    if (const auto found = view_.entries.find(rels); found != view_.entries.end()) {
      if (!is_valid_utf8(found->second)) return std::nullopt;
      const std::string folder = rels_part_folder(rels);
      for (std::string_view element : collect_elements(found->second, "Relationship")) {
        if (const auto id = get_attribute(element, "Id"); id && unused.contains(*id)) continue;
        if (leads_to_no_part(element)) {
          links.emplace_back(element);
          continue;
        }
        const auto target = get_attribute(element, "Target");
        std::optional<std::string> copied;
        if (target) {
          const std::string type(type_suffix(get_attribute(element, "Type").value_or("")));
          copied = copy(entry_name_in(view_.entries, resolve_rel_target(folder, *target)), kind_of(type));
        }
        if (copied) {
          links.push_back(with_tag_attribute(element, "Target", relative_target(folder_of_part(name), *copied)));
        } else if (kind == CarriedKind::Drawing) {
          if (const auto id = get_attribute(element, "Id")) dropped_ids.insert(*id);
        } else {
          return std::nullopt;
        }
      }
    }

    std::string text;
    if (kind) {
      std::optional<std::string> moved = carry_part_text(*kind, *read, carry_, dropped_ids);
      text = moved ? std::move(*moved) : std::move(*read);
      // The copy's VML shapes are numbered in blocks of its own, and its
      // drawing names them so.
      if (kind == CarriedKind::Vml || kind == CarriedKind::Drawing)
        if (std::optional<std::string> renumbered = with_vml_shape_blocks(text, shape_blocks_))
          text = std::move(*renumbered);
    } else if (const auto stored = view_.deflated.find(part); stored != view_.deflated.end() && bytes->second.empty()) {
      out_.deflated.emplace(name, stored->second);
    } else {
      text = bytes->second;
    }
    out_.entries.emplace_back(name, std::move(text));
    if (!links.empty()) {
      out_.entries.emplace_back(relationships_part_of(name),
                                write_relationships_xml(std::vector<std::string_view>(links.begin(), links.end())));
    }
    if (auto type = carried_content_type(view_.content_types, "/" + part))
      out_.overrides.emplace_back("/" + name, std::move(*type));
    done_[part] = name;
    return name;
  }

  const SourceView& view_;
  const std::map<std::string, Failure>& damaged_;
  const CompressedEntryReader& read_compressed_;
  const PartCarry carry_;
  const std::map<std::uint32_t, std::uint32_t>& shape_blocks_;  // a block of the source's VML -> the copy's
  const CopyLeftOut& left_out_;
  std::set<std::string>& taken_;
  CopiedSheetParts& out_;
  std::map<std::string, std::optional<std::string>> done_;  // source part -> its copy
};

// The blocks of shape numbers the package's VML drawings claim (those its
// relationships call so).
std::set<std::uint32_t> claimed_vml_shape_blocks(const SourceView& view, const std::map<std::string, Failure>& damaged,
                                                 const CompressedEntryReader& read_compressed) {
  std::set<std::string> drawings;
  for (const auto& [name, bytes] : view.entries) {
    if (!ascii_iends_with(name, ".rels") || !is_valid_utf8(bytes)) continue;
    const std::string folder = rels_part_folder(name);
    for (const RelationshipTarget& rel : read_relationship_type_targets(bytes))
      if (type_suffix(rel.type) == "vmlDrawing")
        drawings.insert(entry_name_in(view.entries, resolve_rel_target(folder, rel.target)));
  }
  std::set<std::uint32_t> out;
  for (const std::string& name : drawings)
    if (const auto text = readable_part_text(name, CarriedKind::Vml, view, damaged, read_compressed))
      out.merge(vml_shape_blocks(*text));
  return out;
}

}  // namespace

std::map<std::string, CopiedSheetParts> copy_parts_of_copied_sheets(const Vm& vm, const SourceView& view,
                                                                   const std::map<std::string, Failure>& damaged,
                                                                   const CompressedEntryReader& read_compressed) {
  std::map<std::string, CopiedSheetParts> out;
  std::set<std::string> taken;
  std::set<std::uint32_t> claimed;  // blocks of VML shape numbers
  for (const auto& [key, entry] : vm.entries()) {
    const std::optional<TextHost> host = sheet_text_host(vm, entry);
    // Without the text (not UTF-8) the copy keeps no element to point at them.
    if (!host || !host->is_copy() || !view.worksheet_texts.contains(key)) continue;
    if (taken.empty()) {
      for (const auto& [name, bytes] : view.entries) taken.insert(ascii_lower(name));
      claimed = claimed_vml_shape_blocks(view, damaged, read_compressed);
    }
    CopiedSheetParts& parts = out[key];
    // The save reads the copy's kept fragments from its text without the
    // cells, which it writes from the model.
    parts.sheet_text = sheet_frame(view.worksheet_texts.at(key));
    const std::string rels = relationships_entry_of(view.entries, entry_name_in(view.entries, host->part_path));
    const auto found = view.entries.find(rels);
    if (found == view.entries.end() || !is_valid_utf8(found->second)) continue;
    const std::vector<std::string_view> elements = collect_elements(found->second, "Relationship");
    const std::string folder = rels_part_folder(rels);
    // The relationships leading to parts: what the copy leaves out is read
    // through them.
    std::vector<SheetRelationship> relationships;
    for (std::string_view element : elements) {
      const auto id = get_attribute(element, "Id");
      const auto target = get_attribute(element, "Target");
      if (!id || !target || leads_to_no_part(element)) continue;
      relationships.push_back({*id, std::string(type_suffix(get_attribute(element, "Type").value_or(""))),
                               entry_name_in(view.entries, resolve_rel_target(folder, *target))});
    }
    const CopyLeftOut left_out =
        copy_left_out(*parts.sheet_text, relationships, [&](const std::string& part, CarriedKind kind) {
          return readable_part_text(part, kind, view, damaged, read_compressed);
        });
    // Each block the VML drawings it takes number their shapes in becomes
    // one no drawing of the package claims.
    std::map<std::uint32_t, std::uint32_t> shape_blocks;
    for (const SheetRelationship& rel : relationships) {
      if (rel.type != "vmlDrawing") continue;
      if (const auto text = readable_part_text(rel.part, CarriedKind::Vml, view, damaged, read_compressed))
        for (const std::uint32_t block : vml_shape_blocks(*text))
          if (!shape_blocks.contains(block)) shape_blocks.emplace(block, claim_vml_shape_block(claimed));
    }
    // The relationships only the entries it leaves out used go with them.
    std::set<std::string> unused;
    if (std::optional<std::string> own = copy_sheet_text(*parts.sheet_text, left_out, shape_blocks)) {
      unused = values_only_left_out(*parts.sheet_text, *own);
      parts.sheet_text = std::move(own);
    }
    PartCarry carry = part_carry(vm, *host);
    // Once the copy's rows or columns moved, its sheet keeps no controls
    // entries (carried_sheet_elements.h), as a loaded sheet keeps none: the
    // properties parts go with them and the VML shapes alone draw its form
    // controls.
    const bool control_entries_kept = carry.positions.empty();
    PartCopier copier(view, damaged, read_compressed, std::move(carry), shape_blocks, left_out, taken, parts);
    for (std::string_view element : elements) {
      const auto id = get_attribute(element, "Id");
      if (!id || unused.contains(*id)) continue;
      if (leads_to_no_part(element)) {
        parts.links.push_back({std::string(element), std::nullopt});
        continue;
      }
      const std::string type(type_suffix(get_attribute(element, "Type").value_or("")));
      const auto target = get_attribute(element, "Target");
      if (!target || !copied_with_sheet(type) || (type == "ctrlProp" && !control_entries_kept)) continue;
      if (std::optional<std::string> copied =
              copier.copy_whole(entry_name_in(view.entries, resolve_rel_target(folder, *target)), kind_of(type)))
        parts.links.push_back({std::string(element), std::move(copied)});
    }
  }
  return out;
}

void add_copied_sheet_parts(const std::vector<SheetPartPlan>& plans, std::map<std::string, CopiedSheetParts>& copies,
                            CarriedParts& carried, std::map<std::string, ZipDeflatedEntry>& deflated) {
  for (const SheetPartPlan& plan : plans) {
    const auto copy = copies.find(plan.key);
    if (copy == copies.end()) continue;
    CopiedSheetParts& parts = copy->second;
    std::vector<std::string>& ids = carried.copied_sheet_rel_ids[plan.key];
    std::vector<std::string> elements;
    for (const CopiedSheetParts::Link& link : parts.links) {
      ids.push_back(get_attribute(link.element, "Id").value_or(""));
      elements.push_back(link.part ? with_tag_attribute(link.element, "Target",
                                                        relative_target(rels_part_folder(plan.rels_part_name), *link.part))
                                   : link.element);
    }
    if (!elements.empty()) {
      std::string text = write_relationships_xml(std::vector<std::string_view>(elements.begin(), elements.end()));
      // A relationships part the source left at that name belonged to no
      // part of the package: the copy's takes its place.
      auto left = std::find_if(carried.entries.begin(), carried.entries.end(),
                               [&](const auto& e) { return e.first == plan.rels_part_name; });
      if (left != carried.entries.end()) left->second = std::move(text);
      else carried.entries.emplace_back(plan.rels_part_name, std::move(text));
    }
    for (auto& entry : parts.entries) carried.entries.push_back(std::move(entry));
    for (auto& override : parts.overrides) carried.overrides.push_back(std::move(override));
    for (auto& [name, stored] : parts.deflated) deflated.insert_or_assign(name, std::move(stored));
    if (parts.sheet_text) carried.copied_sheet_texts.insert_or_assign(plan.key, std::move(*parts.sheet_text));
  }
  sort_carried(carried);
}

namespace {

// A sheet part's text around its cells: before its sheetData and from that
// element's end tag on (the whole text where it has no cells). The cells,
// most of a large sheet's text, hold no rule ids.
std::array<std::string_view, 2> around_cells(std::string_view text) {
  std::size_t pos = 0;
  while (const std::optional<StartTagRecord> tag = find_next_start_tag(text, pos)) {
    if (local_name(tag->name) == "sheetData") {
      if (!tag->closed || tag->self_closing()) break;
      // The cells run to the text's last end tag of the element: what
      // follows them is short.
      const std::size_t close = text.rfind("</" + std::string(tag->name) + ">");
      if (close == std::string_view::npos || close < tag->end()) break;
      return {text.substr(0, tag->offset), text.substr(close)};
    }
    pos = tag->end();
  }
  return {text, {}};
}

}  // namespace

std::set<std::string> extension_rule_ids(const std::map<std::string, std::string_view>& worksheet_texts) {
  std::set<std::string> out;
  std::set<const char*> read;  // a copy's text is its source's: read once
  for (const auto& [key, text] : worksheet_texts) {
    if (!read.insert(text.data()).second) continue;
    for (std::string_view part : around_cells(text))
      for (std::string_view id : collect_elements(part, "id"))
        if (const auto content = element_content(id)) out.emplace(*content);
  }
  return out;
}

void keep_as_copy(KeptSheetXml& kept, std::set<std::string>& used_rule_ids) {
  // The copy's rule ids, each made one no rule has by a number of its own in
  // place of its first eight digits ("{00000001-...}").
  std::map<std::string, std::string> renamed;
  std::uint64_t next = 1;
  const auto own_id = [&](std::string_view id) -> const std::string& {
    auto [it, fresh] = renamed.try_emplace(std::string(id));
    if (!fresh) return it->second;
    const std::string_view rest = id.size() == 38 && id.front() == '{' ? id.substr(9) : "-0000-0000-0000-000000000000}";
    do {
      char head[20];
      std::snprintf(head, sizeof head, "{%08llX", static_cast<unsigned long long>(next++));
      it->second = std::string(head) + std::string(rest);
    } while (!used_rule_ids.insert(it->second).second);
    return it->second;
  };
  for (std::string& format : kept.conditional_formattings) {
    TextSplices splices;
    for (std::string_view id : collect_elements(format, "id"))
      if (const auto content = element_content(id)) splices.replace(format, *content, own_id(*content));
    if (!splices.empty()) format = splices.apply(format);
  }
  if (kept.ext_lst) {
    TextSplices splices;
    for (std::string_view rule : collect_elements(*kept.ext_lst, "cfRule"))
      if (const auto id = get_attribute(rule, "id"))
        splices.replace(*kept.ext_lst, rule, with_tag_attribute(rule, "id", own_id(*id)));
    if (!splices.empty()) kept.ext_lst = splices.apply(*kept.ext_lst);
  }

  kept.sheet_protection.reset();
  if (kept.sheet_pr) kept.sheet_pr = with_tag_attribute(*kept.sheet_pr, "codeName", std::nullopt);
  if (kept.sheet_views) {
    TextSplices splices;
    for (std::string_view view : collect_elements(*kept.sheet_views, "sheetView"))
      if (get_attribute(view, "tabSelected"))
        splices.replace(*kept.sheet_views, view, with_tag_attribute(view, "tabSelected", std::nullopt));
    if (!splices.empty()) kept.sheet_views = splices.apply(*kept.sheet_views);
  }
}

}  // namespace quarvid
