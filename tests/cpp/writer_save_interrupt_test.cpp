// A save and a load stopped at each of their interrupt points in turn: every
// stop fails Interrupted and leaves nothing behind (the target as it was, no
// temporary file, no thread still running but the one freeing what a load
// read, which ends by itself); past the last point they succeed. The
// workbook is large enough that the compressing threads, the reader's
// read-ahead and cell-store threads and the walks that ask every few
// thousand turns all take part.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "reader/load_into_model.h"
#include "reader/package_reader.h"
#include "types/background_release.h"
#include "types/interrupt_watch.h"
#include "vm/structure/sheet_ops.h"
#include "vm/vm.h"
#include "writer/defined_names.h"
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

// Whether the process is back to at most `count` threads within a few
// seconds: a stopped load leaves what it read to a thread of its own to
// free, which ends once done.
bool threads_settle(std::size_t count) {
  for (int waited_ms = 0; thread_count() > count; waited_ms += 5) {
    if (waited_ms > 20'000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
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

// A save whose host says stop at its host.stop_at-th ask.
Status save_stopped_at(const Vm& vm, const std::filesystem::path& target, StopAtAsk& host) {
  InterruptWatch watch({&StopAtAsk::ask, &host}, 0);
  return save_workbook(vm, target.string());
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
      const Status saved = save_stopped_at(vm, target, host);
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
      // A thread the save joined can still be listed for a moment after it
      // ended (the kernel lets the joiner go before it removes the thread).
      EXPECT_TRUE(threads_settle(threads)) << name << " stop " << stop_at;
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
    int first_released = 0;  // the first stop that left something to free
    for (int stop_at = 1;; ++stop_at) {
      StopAtAsk host{0, stop_at};
      Result<LoadedWorkbook> loaded;
      const std::uint64_t releases = background_releases().load();
      {
        InterruptWatch watch({&StopAtAsk::ask, &host}, 0);
        loaded = load_workbook_path(path);
      }
      if (loaded) {
        ASSERT_LT(host.asked, stop_at) << name;
        ASSERT_EQ(loaded->sheets.size(), 1u);
        EXPECT_EQ(loaded->sheets[0].cells.size(), name == "source.ods" ? kStopRows : 3 * kStopRows + 1);
        EXPECT_EQ(background_releases().load(), releases) << name;  // a whole load frees nothing
        break;
      }
      ++stops;
      ASSERT_EQ(loaded.error().code, ErrorCode::Interrupted) << name << " stop " << stop_at << ": "
                                                             << loaded.error().message;
      // Once the file is read, what each stop leaves goes to a thread of its own.
      const bool released = background_releases().load() > releases;
      if (released && first_released == 0) first_released = stop_at;
      EXPECT_TRUE(released || first_released == 0) << name << " stop " << stop_at;
      EXPECT_TRUE(threads_settle(threads)) << name << " stop " << stop_at;
    }
    EXPECT_GT(stops, 20) << name;
    EXPECT_GT(first_released, 0) << name;
  }
}

std::filesystem::path corpus_dir() {
  const std::filesystem::path root(QUARVID_SOURCE_DIR);
  std::error_code ec;
  for (const std::filesystem::path& base : {root.parent_path(), root.parent_path().parent_path()})
    if (std::filesystem::is_directory(base / "shared" / "corpus" / "excel-authored", ec))
      return base / "shared" / "corpus" / "excel-authored";
  return {};
}

// The workbook at `path` as load_workbook makes it.
Vm load_vm(const std::string& path) {
  auto loaded = load_workbook_path(path);
  EXPECT_TRUE(loaded) << path << ": " << loaded.error().message;
  Vm vm;
  if (!loaded) return vm;
  load_parsed_workbook(vm, std::move(loaded->sheets));
  vm.source_path = path;
  vm.source_bytes = std::move(loaded->package_bytes);
  if (loaded->cell_style_names) {
    vm.cell_style_names = std::move(*loaded->cell_style_names);
    vm.cell_style_number_formats = std::move(loaded->cell_style_number_formats);
  }
  load_rich_texts(vm, std::move(loaded->rich_texts));
  vm.source_defined_names = std::move(loaded->defined_names);
  return vm;
}

// Saves `vm` to `target` stopped at each interrupt point in turn: every stop
// fails Interrupted and leaves the folder and the target's bytes (its link,
// its mode) as they were, with no thread left; the save past the last point
// writes `expected`, the bytes an uninterrupted save wrote.
void save_stopped_everywhere(const Vm& vm, const std::filesystem::path& target, const std::string& expected) {
  const std::filesystem::path folder = target.parent_path();
  const std::set<std::string> names = folder_names(folder);
  const std::optional<std::string> old = std::filesystem::exists(target)
                                             ? std::optional<std::string>(*read_file_bytes(target.string()))
                                             : std::nullopt;
  struct stat before {};
  const bool was_there = ::lstat(target.c_str(), &before) == 0;
  const std::size_t threads = thread_count();
  for (int stop_at = 1;; ++stop_at) {
    StopAtAsk host{0, stop_at};
    const Status saved = save_stopped_at(vm, target, host);
    if (saved) {
      ASSERT_LT(host.asked, stop_at) << target;
      break;
    }
    const std::string at = target.filename().string() + " stop " + std::to_string(stop_at);
    ASSERT_EQ(saved.error().code, ErrorCode::Interrupted) << at << ": " << saved.error().message;
    ASSERT_EQ(folder_names(folder), names) << at;
    if (old) {
      ASSERT_EQ(*read_file_bytes(target.string()), *old) << at;
    }
    struct stat now {};
    ASSERT_EQ(::lstat(target.c_str(), &now) == 0, was_there) << at;
    if (was_there) {
      EXPECT_EQ(now.st_mode, before.st_mode) << at;
    }
    ASSERT_EQ(thread_count(), threads) << at;
  }
  std::set<std::string> after = names;
  after.insert(target.filename().string());
  EXPECT_EQ(folder_names(folder), after);
  const auto written = read_file_bytes(target.string());
  ASSERT_TRUE(written);
  EXPECT_TRUE(*written == expected) << target << ": the save after the stops differs from one never stopped";
}

// The shapes a save carries most through: a VBA project, notes with their
// drawings, pictures, charts, copied sheets with their parts; an .ods save
// of a loaded package; a save over its own source, through a link, over a
// read-only file.
TEST_F(SaveLoadStops, SavesOfLoadedPackagesStoppedAtAnyPointLeaveNoTrace) {
  const std::filesystem::path corpus = corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  struct Shape {
    const char* file;
    const char* copied;  // a sheet copied before the save, or null
    const char* saved_as;
  };
  const Shape shapes[] = {{"macro02.xlsm", nullptr, "out.xlsm"},   {"button10.xlsx", "Sheet1", "out.xlsx"},
                          {"image49.xlsx", "Sheet1", "out.xlsx"},  {"chart_bar15.xlsx", "Sheet1", "out.xlsx"},
                          {"chartsheet10.xlsx", nullptr, "out.xlsx"}, {"image49.xlsx", "Sheet2", "out.ods"}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(std::string(shape.file) + " as " + shape.saved_as);
    const std::filesystem::path source = dir / shape.file;
    std::filesystem::copy_file(corpus / shape.file, source, std::filesystem::copy_options::overwrite_existing);
    Vm vm = load_vm(source.string());
    if (shape.copied) {
      auto names = sheet_defined_names(vm, Vm::sheet_key(shape.copied));
      ASSERT_TRUE(names);
      ASSERT_TRUE(copy_sheet(vm, shape.copied, "Copied", std::move(*names)));
    }
    const std::filesystem::path reference = dir / (std::string("reference.") + shape.saved_as);
    ASSERT_TRUE(save_workbook(vm, reference.string()));
    const std::string expected = *read_file_bytes(reference.string());
    std::filesystem::remove(reference);

    const std::filesystem::path target = dir / shape.saved_as;
    save_stopped_everywhere(vm, target, expected);  // a new file
    save_stopped_everywhere(vm, target, expected);  // over the one it wrote
    std::filesystem::remove(target);
  }
  // Over its own source, which the save reads again.
  const std::filesystem::path own = dir / "own.xlsx";
  std::filesystem::copy_file(corpus / "button10.xlsx", own);
  Vm vm = load_vm(own.string());
  vm.active_sheet_mut().put_value(1, 1, Value::str("edited"));
  ASSERT_TRUE(save_workbook(vm, (dir / "reference.xlsx").string()));
  const std::string expected = *read_file_bytes((dir / "reference.xlsx").string());
  std::filesystem::remove(dir / "reference.xlsx");
  save_stopped_everywhere(vm, own, expected);
  // Through a link (the link stays, its file gets the bytes) and, for root,
  // who may write it, over a read-only file (which keeps its mode); any other
  // user's save over it is refused before it starts.
  const std::filesystem::path linked = dir / "linked.xlsx";
  std::filesystem::copy_file(corpus / "button10.xlsx", linked);
  std::filesystem::create_symlink("linked.xlsx", dir / "link.xlsx");
  save_stopped_everywhere(vm, dir / "link.xlsx", expected);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.xlsx"));
  EXPECT_TRUE(*read_file_bytes(linked.string()) == expected);
  const std::filesystem::path read_only = dir / "read_only.xlsx";
  std::filesystem::copy_file(corpus / "button10.xlsx", read_only);
  ::chmod(read_only.c_str(), 0444);
  if (::geteuid() == 0) {
    save_stopped_everywhere(vm, read_only, expected);
  } else {
    const Status refused = save_workbook(vm, read_only.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_errno, EACCES);
  }
}

// Loads stopped at each point in turn end as one never stopped does: the
// same sheets and cells, or the same failure (an encrypted package).
TEST_F(SaveLoadStops, LoadsOfPackagesStoppedAtAnyPointEndAsOnesNeverStopped) {
  const std::filesystem::path corpus = corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  std::string encrypted("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  encrypted.append(504, '\0');
  for (const char c : std::string_view("EncryptedPackage")) encrypted.append({c, '\0'});
  encrypted.append(64, '\0');
  put_file(dir / "locked.xlsx", encrypted);
  const std::size_t threads = thread_count();
  for (const std::filesystem::path& path : {corpus / "macro02.xlsm", corpus / "button10.xlsx", corpus / "image49.xlsx",
                                           corpus / "chartsheet10.xlsx", dir / "locked.xlsx"}) {
    const Result<LoadedWorkbook> whole = load_workbook_path(path.string());
    for (int stop_at = 1;; ++stop_at) {
      StopAtAsk host{0, stop_at};
      Result<LoadedWorkbook> loaded;
      {
        InterruptWatch watch({&StopAtAsk::ask, &host}, 0);
        loaded = load_workbook_path(path.string());
      }
      if (loaded || loaded.error().code != ErrorCode::Interrupted) {
        ASSERT_LT(host.asked, stop_at) << path;
        ASSERT_EQ(bool(loaded), bool(whole)) << path;
        if (!loaded) {
          EXPECT_EQ(loaded.error(), whole.error()) << path;
          break;
        }
        ASSERT_EQ(loaded->sheets.size(), whole->sheets.size()) << path;
        for (std::size_t i = 0; i < whole->sheets.size(); ++i)
          EXPECT_EQ(loaded->sheets[i].cells.size(), whole->sheets[i].cells.size()) << path;
        EXPECT_EQ(loaded->package_bytes, whole->package_bytes) << path;
        break;
      }
      ASSERT_TRUE(threads_settle(threads)) << path << " stop " << stop_at;
    }
  }
}

}  // namespace
}  // namespace quarvid
