// Cells put into a sheet by a thread of their own: while a large worksheet
// part is read, storing each cell (finding its row, growing the row) costs
// about half as much as reading it, so the two overlap instead of adding up.
//
// The sheet ends up exactly as if the caller had put every cell itself, in
// the same order: cells are handed over in batches and stored one batch after
// another. An exception thrown while storing (out of memory) is rethrown to
// the caller at its next hand-over or at finish(); the cells after it are
// not stored. Internal to src/reader/.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vm/sheet.h"

namespace quarvid {

class CellStoreThread {
 public:
  // `sheet` must outlive this object and must not be used otherwise until
  // finish() returned, except through reserve(). When no thread can be
  // started every put stores directly. The two threads take about as long
  // per cell, so a deep ring lets either pause (a busy machine) without
  // stopping the other; 16 batches of cells hold under 5 MiB.
  explicit CellStoreThread(Sheet& sheet, std::size_t batch_cells = 4096, std::size_t batches = 16);
  ~CellStoreThread();  // stops the thread; cells not yet stored are dropped
  CellStoreThread(const CellStoreThread&) = delete;
  CellStoreThread& operator=(const CellStoreThread&) = delete;

  // Stores Cell(value) with the formula text, if any, at (row, col), and
  // the file's spelling of it (Cell::set_read_formula). The cell is made in
  // its place in the batch (values are moved once); the formula text gets
  // its own allocation on the storing thread.
  void put(std::uint32_t row, std::uint32_t col, Value&& value, std::optional<std::string>&& formula,
           std::optional<std::string>&& spelling = std::nullopt) {
    if (!threaded_) {
      Cell cell(std::move(value));
      if (formula) cell.set_read_formula(*formula, spelling);
      formula.reset();
      sheet_.put(row, col, std::move(cell));
      return;
    }
    Pending& p = filling_.emplace_back(row, col);
    p.cell.value = std::move(value);
    if (formula) {
      p.formula = std::move(*formula);
      p.has_formula = true;
      // Rare: the text and its spelling share the one buffer.
      if (spelling) {
        if (p.formula.size() > UINT32_MAX) throw std::bad_alloc();
        p.spelling_at = static_cast<std::uint32_t>(p.formula.size());
        p.has_spelling = true;
        p.formula.append(*spelling);
      }
    }
    if (filling_.size() == batch_cells_) hand_over();
  }
  // Sheet::reserve, taken only while the sheet is still the caller's (no
  // cell handed over yet): it is a hint.
  void reserve(std::size_t n) {
    if (!handed_over_) sheet_.reserve(n);
  }
  // Waits until every cell put is in the sheet, which is the caller's again.
  void finish();

 private:
  struct Pending {
    std::uint32_t row;
    std::uint32_t col;
    Cell cell;  // without its formula, which is
    std::string formula;  // followed by its spelling from spelling_at on, when it has one
    bool has_formula = false;
    bool has_spelling = false;
    std::uint32_t spelling_at = 0;
  };
  using Batch = std::vector<Pending>;

  void hand_over();
  void work();
  void store(Batch& batch);
  [[noreturn]] void rethrow_failure();

  Sheet& sheet_;
  const std::size_t batch_cells_;
  const std::size_t batches_;
  Batch filling_;  // the caller's batch
  bool handed_over_ = false;
  std::mutex mutex_;
  std::condition_variable to_worker_;  // a batch was added, or finishing / stop
  std::condition_variable to_caller_;  // room was made, the work ended or failed
  std::vector<Batch> ring_;            // `count_` full batches from `head_`, in order
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool finishing_ = false;  // no more batches come: store the rest and end
  bool stop_ = false;       // end now
  bool done_ = false;       // the worker ended after storing everything
  bool worker_waits_ = false;
  bool caller_waits_ = false;  // the ring was full: the caller sleeps until half is free
  std::exception_ptr failure_;
  bool threaded_ = false;
  std::thread worker_;
};

}  // namespace quarvid
