/*
 * Numbers each position as keep() records it, then counts the numbers down in undo(), so only the
 * last held cell ever needs comparing. Array formulas come back from one whole copy instead.
 */
#include "vm/cell_undo.h"

namespace quarvid {

void CellUndo::keep(std::uint32_t row, std::uint32_t col) {
  // Room first: a failing allocation records nothing.
  if (const Cell* held = sheet_->find(row, col)) held_.emplace_back(recorded_, *held);
  if (!runs_.empty() && runs_.back().row == row && runs_.back().last_col + std::uint64_t{1} == col) {
    ++runs_.back().last_col;
  } else {
    try {
      runs_.push_back(Run{row, col, col});
    } catch (...) {
      // Left behind, this cell would share its number with the next position recorded.
      if (!held_.empty() && held_.back().first == recorded_) held_.pop_back();
      throw;
    }
  }
  ++recorded_;
}

void CellUndo::undo() {
  std::uint64_t at = recorded_;
  for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
    // Starts one past the end in 64 bits: columns 2 to 4 start at 5 and visit 4, 3, 2; a first
    // column of 0 still ends the loop.
    for (std::uint64_t col = run->last_col + std::uint64_t{1}; col-- > run->first_col;) {
      --at;
      const auto c = static_cast<std::uint32_t>(col);
      if (!held_.empty() && held_.back().first == at) {
        sheet_->put(run->row, c, std::move(held_.back().second));
        held_.pop_back();
      } else {
        sheet_->erase(run->row, c);
      }
    }
  }
  runs_.clear();
  held_.clear();
  recorded_ = 0;
  if (arrays_before_) {
    *arrays_ = std::move(*arrays_before_);
    arrays_before_.reset();
  }
}

Status CellUndo::release_array_formulas(ArrayFormulas& arrays, const CellRange& area) {
  if (arrays.empty()) return {};
  QV_TRY(check_array_overwrite(arrays, area, ""));
  bool covers = false;
  arrays.for_each_meeting(area, [&](const ArrayFormula&) { covers = true; });
  if (!covers) return {};
  // Later releases keep the first copy, so they must pass the same `arrays`.
  if (!arrays_before_) {
    arrays_before_.emplace(arrays);  // the copy first: a failing allocation lets nothing go
    arrays_ = &arrays;
  }
  arrays.erase_within(area);
  return {};
}

}  // namespace quarvid
