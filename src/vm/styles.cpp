// Style patches laid over each other, and the four operations that record
// style requests per cell, row, column and copied cell.
#include "types/flat_map.h"

#include "vm/vm.h"

namespace quarvid {

void FontPatch::merge(FontPatch& target, const FontPatch& patch) {
  if (patch.bold) target.bold = patch.bold;
  if (patch.italic) target.italic = patch.italic;
  if (patch.underline) target.underline = patch.underline;
  if (patch.strike) target.strike = patch.strike;
  if (patch.size) target.size = patch.size;
  if (patch.color) target.color = patch.color;
  if (patch.name) target.name = patch.name;
}

void BorderPatch::merge(BorderPatch& target, const BorderPatch& patch) {
  if (patch.left) target.left = patch.left;
  if (patch.right) target.right = patch.right;
  if (patch.top) target.top = patch.top;
  if (patch.bottom) target.bottom = patch.bottom;
  if (patch.diagonal) target.diagonal = patch.diagonal;
}

void AlignmentPatch::merge(AlignmentPatch& target, const AlignmentPatch& patch) {
  if (patch.horizontal) target.horizontal = patch.horizontal;
  if (patch.vertical) target.vertical = patch.vertical;
  if (patch.wrap_text) target.wrap_text = patch.wrap_text;
  if (patch.indent) target.indent = patch.indent;
}

namespace {

// Merges one shared part: a target without the part shares the patch's; a
// present one gets a fresh merged copy (the old one may be shared).
template <typename T>
void merge_part(Shared<T>& target, const Shared<T>& patch) {
  if (!patch) return;
  if (!target) {
    target = patch;
    return;
  }
  T merged = *target;
  T::merge(merged, *patch);
  target = Shared<T>(std::move(merged));
}

void merge_plain_fields(StylePatch& target, const StylePatch& patch) {
  if (patch.fill) target.fill = patch.fill;
  if (patch.protection) {
    if (!target.protection) target.protection = ProtectionPatch{};
    if (patch.protection->locked) target.protection->locked = patch.protection->locked;
    if (patch.protection->hidden) target.protection->hidden = patch.protection->hidden;
  }
  if (patch.named_style) target.named_style = patch.named_style;
}

// Lays one patch over many targets. Cells styled by one earlier request share
// their parts, so each distinct old part is merged once and the result shared.
class PatchApplier {
 public:
  explicit PatchApplier(const StylePatch& patch) : patch_(patch) {}

  void apply(StylePatch& target) {
    merge_cached(target.font, patch_.font, fonts_);
    merge_plain_fields(target, patch_);
    merge_cached(target.border, patch_.border, borders_);
    merge_cached(target.alignment, patch_.alignment, alignments_);
  }

 private:
  // old part -> (old part kept alive so its address is not reused, merged part)
  template <typename T>
  using Cache = FlatMap<const T*, std::pair<Shared<T>, Shared<T>>>;

  template <typename T>
  static void merge_cached(Shared<T>& target, const Shared<T>& patch, Cache<T>& cache) {
    if (!patch) return;
    if (!target) {
      target = patch;
      return;
    }
    auto [it, inserted] = cache.try_emplace(target.get());
    if (inserted) {
      it->second.first = target;
      it->second.second = target;
      merge_part(it->second.second, patch);
    }
    target = it->second.second;
  }

  const StylePatch& patch_;
  Cache<FontPatch> fonts_;
  Cache<BorderPatch> borders_;
  Cache<AlignmentPatch> alignments_;
};

}  // namespace

void StylePatch::merge(StylePatch& target, const StylePatch& patch) {
  merge_part(target.font, patch.font);
  merge_plain_fields(target, patch);
  merge_part(target.border, patch.border);
  merge_part(target.alignment, patch.alignment);
}

void Vm::set_style(std::string_view sheet_key, const CellRange& range, const StylePatch& patch) {
  if (range.r2 < range.r1 || range.c2 < range.c1) return;
  SheetEntry* e = entry(sheet_key);
  if (!e) return;
  auto& overrides = e->cell_style_overrides;
  // Everything that allocates comes first: the merged patches of the cells
  // already styled, built aside, and room for every cell. Storing them then
  // moves patches and copies `patch`, whose parts are shared and whose fill
  // is a short colour text, so an allocation failure changes nothing.
  std::vector<std::pair<std::uint64_t, StylePatch>> merged;
  PatchApplier applier(patch);
  const auto each_cell = [&](auto&& f) {
    for (std::uint64_t r = range.r1; r <= range.r2; ++r)
      for (std::uint64_t c = range.c1; c <= range.c2; ++c)
        f(pack_cell_key(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)));
  };
  each_cell([&](std::uint64_t key) {
    if (auto it = overrides.find(key); it != overrides.end()) {
      StylePatch next = it->second;
      applier.apply(next);
      merged.emplace_back(key, std::move(next));
    }
  });
  overrides.reserve(overrides.size() + range.cell_count() - merged.size());
  for (auto& [key, next] : merged) overrides.find(key)->second = std::move(next);
  each_cell([&](std::uint64_t key) { overrides.try_emplace(key, patch); });
}

namespace {

// The merged patch is built aside and moved in: a failure changes nothing.
void merge_into(std::map<std::uint32_t, StylePatch>& overrides, std::uint32_t index, const StylePatch& patch) {
  auto it = overrides.find(index);
  StylePatch next = it == overrides.end() ? StylePatch{} : it->second;
  StylePatch::merge(next, patch);
  if (it == overrides.end())
    overrides.emplace(index, std::move(next));
  else
    it->second = std::move(next);
}

}  // namespace

void Vm::set_row_style(std::string_view sheet_key, std::uint32_t row, const StylePatch& patch) {
  if (SheetEntry* e = entry(sheet_key)) merge_into(e->row_style_overrides, row, patch);
}

void Vm::set_column_style(std::string_view sheet_key, std::uint32_t col, const StylePatch& patch) {
  if (SheetEntry* e = entry(sheet_key)) merge_into(e->column_style_overrides, col, patch);
}

void Vm::copy_style(std::string_view sheet_key, std::uint32_t source_row, std::uint32_t source_col,
                    const CellRange& range) {
  if (range.r2 < range.r1 || range.c2 < range.c1) return;
  SheetEntry* e = entry(sheet_key);
  if (!e) return;
  auto& copies = e->style_copies;
  copies.reserve(copies.size() + range.cell_count());
  const CellPos source{source_row, source_col};
  for (std::uint64_t r = range.r1; r <= range.r2; ++r)
    for (std::uint64_t c = range.c1; c <= range.c2; ++c)
      copies.insert_or_assign(pack_cell_key(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)), source);
}

}  // namespace quarvid
