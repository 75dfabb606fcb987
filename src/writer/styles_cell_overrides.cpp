/*
 * Turns the style patches of single cells into cell formats and points the cells at them. Cells
 * with the same base format and the same patch are grouped first, so each distinct combination is
 * built once, however many cells share it. Building starts from the base format, lays the patch's
 * parts over it, and interns the changed font, fill, border and finally the format itself in lists
 * read from the styles text. The lists then replace their sections in the text, and the group
 * results become the cells' indices. Row and column patches use the same building steps.
 */
#include "writer/styles_cell_overrides.h"

#include <utility>

#include <absl/hash/hash.h>

#include "types/number_text.h"
#include "writer/style_fragments.h"
#include "xml/xml_fragment.h"
#include "xml/xml_out.h"
#include "xml/xml_tokenizer.h"

namespace quarvid {
namespace {

// The schema fixes this order of children inside a format, so a new alignment has to precede an
// existing protection.
const std::vector<std::string>& xf_child_order() {
  static const std::vector<std::string> kOrder{"alignment", "protection"};
  return kOrder;
}

std::string fill_xml(std::string_view argb) {
  std::string out = "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"";
  out.append(xml_attr(argb)).append("\"/><bgColor indexed=\"64\"/></patternFill></fill>");
  return out;
}

std::string index_text(std::uint32_t index) {
  std::string out;
  append_decimal(out, index);
  return out;
}

// Sets the entry index attribute of a format and its apply flag.
std::string point_at(std::string_view xf, std::string_view id_attr, std::uint32_t index, std::string_view flag) {
  // The flag is set along with the index to mark that this format applies its own entry for the
  // part.
  return set_xml_attribute(set_xml_attribute(xf, id_attr, index_text(index)), flag, "1");
}

// What decides the format a patch makes from a base format. Patch parts are
// compared by identity: the cells of one styled range share their parts, so
// they fall into one group; equal parts held apart only cost a second build,
// whose texts the entry lists then share.
struct PatchGroupKey {
  std::uint32_t base = 0;
  const void* font = nullptr;
  const void* border = nullptr;
  const void* alignment = nullptr;
  const void* named = nullptr;
  // Compared by its text, unlike the parts above: the colour is stored inside each patch, so its
  // address would differ between patches with the same fill.
  const std::string* fill = nullptr;
  std::optional<bool> locked;
  std::optional<bool> hidden;
  // Tells a patch with an empty protection part from one without any. The former still writes a
  // protection child and its apply flag, so the two must not share a group.
  bool protection = false;

  bool operator==(const PatchGroupKey& o) const {
    const bool same_fill = (fill == nullptr) == (o.fill == nullptr) && (fill == nullptr || *fill == *o.fill);
    return base == o.base && font == o.font && border == o.border && alignment == o.alignment &&
           named == o.named && same_fill && locked == o.locked && hidden == o.hidden && protection == o.protection;
  }
  template <typename H>
  friend H AbslHashValue(H h, const PatchGroupKey& k) {
    // Hashes the fill's text rather than its pointer, because keys that compare equal must hash
    // alike. The separate flag tells a missing fill from one whose text happens to match the
    // placeholder.
    return H::combine(std::move(h), k.base, k.font, k.border, k.alignment, k.named,
                      k.fill ? std::string_view(*k.fill) : std::string_view("\x01"), k.fill != nullptr, k.locked,
                      k.hidden, k.protection);
  }
};

PatchGroupKey group_key(std::uint32_t base, const StylePatch& patch) {
  PatchGroupKey key;
  key.base = base;
  key.font = patch.font.get();
  key.border = patch.border.get();
  key.alignment = patch.alignment.get();
  key.named = patch.named_style.get();
  key.fill = patch.fill ? &*patch.fill : nullptr;
  if (patch.protection) {
    key.protection = true;
    key.locked = patch.protection->locked;
    key.hidden = patch.protection->hidden;
  }
  return key;
}

struct GroupInput {
  // Comes from whichever cell opened the group; any member would do, since equal keys lead to the
  // same format. It points into the model, which must outlive the groups.
  const StylePatch* patch = nullptr;
  std::uint32_t base = 0;
};

}  // namespace

StyleEntryLists list_style_entries(std::string_view styles_text) {
  return StyleEntryLists{
      StyleEntryList(collect_child_elements(styles_text, "fonts", "font"), kDefaultFont),
      StyleEntryList(collect_child_elements(styles_text, "fills", "fill"), kDefaultFill),
      StyleEntryList(collect_child_elements(styles_text, "borders", "border"), kDefaultBorder),
      StyleEntryList(collect_child_elements(styles_text, "cellXfs", "xf"), kDefaultXf),
  };
}

// The result views `styles_text` and, unlike the entry lists, has no fallback entry, so it may be
// empty.
std::vector<std::string_view> named_style_formats(std::string_view styles_text) {
  return collect_child_elements(styles_text, "cellStyleXfs", "xf");
}

std::optional<std::uint32_t> read_cell_styles(std::string_view styles_text, std::string_view style_name) {
  std::string scratch;
  for (const std::string_view element : collect_child_elements(styles_text, "cellStyles", "cellStyle")) {
    const auto tag = find_next_start_tag(element, 0);
    if (!tag) continue;
    const auto name = attribute_view(tag->attr_part, "name", scratch);
    // Compared before the next attribute is read, because both reads share `scratch`. An entry
    // with a matching name but no readable xfId is passed over, and a later one of that name can
    // still answer.
    if (!name || *name != style_name) continue;
    const auto xf_id = attribute_view(tag->attr_part, "xfId", scratch);
    if (!xf_id) continue;
    if (const auto id = parse_whole_number<std::uint32_t>(*xf_id)) return id;
  }
  return std::nullopt;
}

Result<std::uint32_t> build_xf_xml(std::uint32_t base_index, const StylePatch& patch, StyleEntryLists& lists,
                                   const std::vector<std::string_view>& named_formats,
                                   std::string_view styles_text) {
  std::string xf(lists.cell_xfs.at_or(base_index, kDefaultXf));
  // A named style replaces the base format entirely; the remaining parts of the patch are then
  // laid over the style's own format. This has to come first, or it would wipe out what they set.
  if (patch.named_style) {
    const auto xf_id = read_cell_styles(styles_text, *patch.named_style);
    if (!xf_id) return fail("named style '" + *patch.named_style + "' not found in this file's <cellStyles>");
    // A cell style whose format is missing leaves a plain format that points
    // at no style format: an xfId past the list would be read as damage.
    xf = *xf_id < named_formats.size() ? set_xml_attribute(named_formats[*xf_id], "xfId", index_text(*xf_id))
                                       : std::string(kDefaultXf);
  }
  if (patch.font) {
    const std::string_view base = lists.fonts.at_or(get_attribute_u32(xf, "fontId"), kDefaultFont);
    // `base` views an entry of the list, and interning may move the entries. The patched text is
    // therefore complete before the list can grow.
    const std::uint32_t id = lists.fonts.intern(patch_font_xml(base, *patch.font));
    xf = point_at(xf, "fontId", id, "applyFont");
  }
  if (patch.fill) {
    // The base fill is not consulted: a fill patch replaces it whole. With the built-in
    // stylesheet's two fills, a new colour becomes fill 2, and the format using it becomes cell
    // format 1 after the single existing one.
    const std::uint32_t id = lists.fills.intern(fill_xml(*patch.fill));
    xf = point_at(xf, "fillId", id, "applyFill");
  }
  if (patch.border) {
    const std::string_view base = lists.borders.at_or(get_attribute_u32(xf, "borderId"), kDefaultBorder);
    const std::uint32_t id = lists.borders.intern(patch_border_xml(base, *patch.border));
    xf = point_at(xf, "borderId", id, "applyBorder");
  }
  if (patch.alignment) {
    xf = upsert_child_with_content(xf, "alignment", xf_child_order(), patch_alignment_xml(xf, *patch.alignment));
    xf = set_xml_attribute(xf, "applyAlignment", "1");
  }
  if (patch.protection) {
    xf = upsert_child_with_content(xf, "protection", xf_child_order(), patch_protection_xml(xf, *patch.protection));
    xf = set_xml_attribute(xf, "applyProtection", "1");
  }
  // A format equal to an existing one takes that one's index, so groups that end in the same text
  // share an entry.
  return lists.cell_xfs.intern(xf);
}

std::string splice_style_entries(std::string_view styles_text, const StyleEntryLists& lists) {
  std::string text(styles_text);
  splice_style_section(text, "fonts", lists.fonts.block("fonts"));
  splice_style_section(text, "fills", lists.fills.block("fills"));
  splice_style_section(text, "borders", lists.borders.block("borders"));
  splice_style_section(text, "cellXfs", lists.cell_xfs.block("cellXfs"));
  declare_default_namespace(text);
  return text;
}

Result<std::optional<std::string>> write_cell_styles(const Vm& vm, std::string_view styles_text,
                                                     StyleIndexMaps& maps) {
  bool any = false;
  for (const auto& [key, entry] : vm.entries()) any = any || !entry.cell_style_overrides.empty();
  if (!any) return std::optional<std::string>();

  const std::string text = utf8_lossy_copy(styles_text);
  StyleEntryLists lists = list_style_entries(text);
  const std::vector<std::string_view> named = named_style_formats(text);

  // Every patched cell joins the group of its (base format, patch).
  CellGroups<PatchGroupKey, GroupInput> groups;
  std::vector<GroupedSheet> sheets = group_sheet_cells(
      vm, maps, &SheetEntry::cell_style_overrides, groups, [](std::uint32_t base, const StylePatch& patch) {
        return std::pair{group_key(base, patch), GroupInput{&patch, base}};
      });

  // New entries are numbered by where their first cell lies, so the output does not depend on the
  // iteration order of the hash maps.
  for (const std::uint32_t g : groups.in_first_cell_order()) {
    auto& group = groups.groups()[g];
    // A failure here leaves `maps` untouched, since indices are assigned only after every group
    // has been built.
    QV_ASSIGN_OR_RETURN(auto index, build_xf_xml(group.payload.base, *group.payload.patch, lists, named, text));
    group.result = index;
  }
  assign_group_results(vm, maps, sheets, groups);
  return std::optional<std::string>(splice_style_entries(text, lists));
}

}  // namespace quarvid
