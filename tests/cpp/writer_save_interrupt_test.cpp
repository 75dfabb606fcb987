// A save and a load stopped at each of their interrupt points in turn: every
// stop fails Interrupted and leaves nothing behind (the target as it was, no
// temporary file, no thread still running); past the last point they
// succeed. The workbook is large enough that the compressing threads, the
// reader's read-ahead and cell-store threads and the walks that ask every
// few thousand turns all take part.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "reader/load_into_model.h"
#include "reader/package_reader.h"
#include "types/interrupt_watch.h"
#include "vm/vm.h"
#include "writer/save_workbook.h"
#include "xml/zip_archive.h"
#include "interrupt_hosts.h"
#include "test_folder.h"

namespace quarvid {
namespace {

using testing_interrupts::StopAtAsk;

// The threads of this process now.
std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(tasks))
      if (e->d_name[0] != '.') ++n;
    ::closedir(tasks);
  }
  return n;
}

std::set<std::string> folder_names(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

void put_file(const std::filesystem::path& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

constexpr std::uint32_t kStopRows = 12'000;

struct SaveLoadStops : test::TestFolder {
  SaveLoadStops() : TestFolder("quarvid_stops_") {}

  // Over 1 MB of worksheet and thousands of shared strings; saved and
  // loaded again, so that a save reads a source package back.
  Vm loaded_workbook() {
    Vm fresh;
    Sheet& sheet = fresh.active_sheet_mut();
    for (std::uint32_t r = 1; r <= kStopRows; ++r) {
      sheet.put_value(r, 1, Value::integer(r));
      sheet.put_value(r, 2, Value::str("text number " + std::to_string(r)));
      sheet.put_value(r, 3, Value::floating(r / 7.0));
    }
    sheet.put(1, 4, Cell(Value::integer(2), "=A1*2"));
    const std::string path = (dir / "source.xlsx").string();
    EXPECT_TRUE(save_workbook(fresh, path));
    auto loaded = load_workbook_path(path);
    EXPECT_TRUE(loaded);
    Vm vm;
    load_parsed_workbook(vm, std::move(loaded->sheets));
    vm.source_path = path;
    vm.source_bytes = std::move(loaded->package_bytes);
    return vm;
  }
};

TEST_F(SaveLoadStops, ASaveStoppedAtAnyPointLeavesItsTargetAsItWas) {
  Vm vm = loaded_workbook();
  vm.active_sheet_mut().put_value(2, 5, Value::str("edited"));
  const std::size_t threads = thread_count();
  // An existing target of each kind, and a new one.
  for (const std::string name : {"old.xlsx", "old.ods", "new.xlsm"}) {
    const std::filesystem::path target = dir / name;
    const bool existed = name.starts_with("old");
    if (existed) put_file(target, "old bytes");
    const std::set<std::string> before = folder_names(dir);
    int stops = 0;
    for (int stop_at = 1;; ++stop_at) {
      StopAtAsk host{0, stop_at};
      Status saved;
      {
        InterruptWatch watch({&StopAtAsk::ask, &host}, 0);
        saved = save_workbook(vm, target.string());
      }
      if (saved) {
        ASSERT_LT(host.asked, stop_at) << name;  // past the last point
        break;
      }
      ++stops;
      ASSERT_EQ(saved.error().code, ErrorCode::Interrupted) << name << " stop " << stop_at << ": "
                                                            << saved.error().message;
      EXPECT_EQ(folder_names(dir), before) << name << " stop " << stop_at;
      if (existed) {
        EXPECT_EQ(*read_file_bytes(target.string()), "old bytes") << name << " stop " << stop_at;
      }
      EXPECT_EQ(thread_count(), threads) << name << " stop " << stop_at;
    }
    EXPECT_GT(stops, 40) << name;
    auto back = load_workbook_path(target.string());
    ASSERT_TRUE(back) << name;
    ASSERT_EQ(back->sheets.size(), 1u);
    EXPECT_EQ(back->sheets[0].cells.value_at(2, 5), Value::str("edited")) << name;
    EXPECT_EQ(back->sheets[0].cells.value_at(kStopRows, 2), Value::str("text number " + std::to_string(kStopRows)));
  }
}

TEST_F(SaveLoadStops, ALoadStoppedAtAnyPointLeavesNothing) {
  (void)loaded_workbook();
  Vm fresh;
  for (std::uint32_t r = 1; r <= kStopRows; ++r)
    fresh.active_sheet_mut().put_value(r, 1, Value::str("t" + std::to_string(r)));
  ASSERT_TRUE(save_workbook(fresh, (dir / "source.ods").string()));
  const std::size_t threads = thread_count();
  for (const std::string name : {"source.xlsx", "source.ods"}) {
    const std::string path = (dir / name).string();
    int stops = 0;
    for (int stop_at = 1;; ++stop_at) {
      StopAtAsk host{0, stop_at};
      Result<LoadedWorkbook> loaded;
      {
        InterruptWatch watch({&StopAtAsk::ask, &host}, 0);
        loaded = load_workbook_path(path);
      }
      if (loaded) {
        ASSERT_LT(host.asked, stop_at) << name;
        ASSERT_EQ(loaded->sheets.size(), 1u);
        EXPECT_EQ(loaded->sheets[0].cells.size(), name == "source.ods" ? kStopRows : 3 * kStopRows + 1);
        break;
      }
      ++stops;
      ASSERT_EQ(loaded.error().code, ErrorCode::Interrupted) << name << " stop " << stop_at << ": "
                                                             << loaded.error().message;
      EXPECT_EQ(thread_count(), threads) << name << " stop " << stop_at;
    }
    EXPECT_GT(stops, 20) << name;
  }
}

}  // namespace
}  // namespace quarvid
