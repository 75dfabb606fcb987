// The longest stretches of a load and a save without an interrupt point:
// how soon Ctrl-C can stop them. Runs the load (or the load and a save)
// under an InterruptWatch asked at every point that never says stop, and
// prints the longest gaps between two points (the start and the end count
// as points) with where each began and ended.
//
//   cmake --build build/rel --target bench_interrupt_gaps
//   ./build/rel/bench_interrupt_gaps load FILE
//   ./build/rel/bench_interrupt_gaps save FILE OUT   (the load, then the save)
//   ./build/rel/bench_interrupt_gaps save-new FILE OUT
//       (the load, then a save as of a new workbook: the source package let go)

#include <dlfcn.h>
#include <execinfo.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "reader/load_into_model.h"
#include "reader/package_reader.h"
#include "types/interrupt_watch.h"
#include "types/merge_sort.h"
#include "vm/vm.h"
#include "writer/save_workbook.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 16;
constexpr std::size_t kKept = 6;

struct Place {
  std::array<void*, kFrames> frames{};
  int depth = 0;
};

// The thread's own processor time: a busy machine's other work is not the
// stretch's.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Gap {
  double ms = 0;
  double cpu_ms = 0;
  Place from, to;
};

struct Recorder {
  Clock::time_point last = Clock::now();
  double last_cpu = thread_cpu_ms();
  Place last_place;
  std::vector<Gap> longest;  // the longest few, longest first
  std::uint64_t points = 0;

  void mark(bool capture) {
    const Clock::time_point now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - last).count();
    const double cpu_ms = thread_cpu_ms() - last_cpu;
    Place here;
    if (capture) here.depth = backtrace(here.frames.data(), kFrames);
    if (longest.size() < kKept || cpu_ms > longest.back().cpu_ms) {
      longest.push_back(Gap{ms, cpu_ms, last_place, here});
      quarvid::merge_sort(longest, [](const Gap& a, const Gap& b) { return a.cpu_ms > b.cpu_ms; });
      if (longest.size() > kKept) longest.pop_back();
    }
    last_place = here;
    ++points;
    last = Clock::now();  // the recording is not the work's
    last_cpu = thread_cpu_ms();
  }
  static bool ask(void* self) {
    static_cast<Recorder*>(self)->mark(true);
    return false;
  }
};

// Each frame as "function (file:line)", the function without its
// arguments, up to main.
void print_place(const Place& place) {
  if (place.depth == 0) {
    std::printf("      (the start or the end)\n");
    return;
  }
  // Frames 0 to 3 are the recorder and the watch.
  for (int i = 4; i < place.depth; ++i) {
    Dl_info info{};
    if (dladdr(place.frames[i], &info) == 0 || info.dli_fname == nullptr) continue;
    const auto offset = reinterpret_cast<std::uintptr_t>(place.frames[i]) -
                        reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1;
    char command[1024];
    std::snprintf(command, sizeof command, "addr2line -C -f -e %s 0x%zx 2>/dev/null", info.dli_fname,
                  static_cast<std::size_t>(offset));
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) continue;
    char function[4096] = "", where[1024] = "";
    const bool read = std::fgets(function, sizeof function, pipe) && std::fgets(where, sizeof where, pipe);
    pclose(pipe);
    if (!read) continue;
    std::string name(function);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (const auto paren = name.find('('); paren != std::string::npos) name.erase(paren);
    std::string file(where);
    if (const auto slash = file.rfind('/'); slash != std::string::npos) file.erase(0, slash + 1);
    while (!file.empty() && (file.back() == '\n' || file.back() == ' ')) file.pop_back();
    if (const auto space = file.find(' '); space != std::string::npos) file.erase(space);
    std::printf("      %s (%s)\n", name.c_str(), file.c_str());
    if (name == "main") break;
  }
}

int fail_with(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quarvid;
  const bool save_new = std::strcmp(argv[1], "save-new") == 0;
  const bool save = save_new || std::strcmp(argv[1], "save") == 0;
  if (argc < 3 || (save && argc < 4))
    return fail_with("usage: bench_interrupt_gaps load FILE | save FILE OUT | save-new FILE OUT");
  const std::string path = argv[2];

  Recorder recorder;
  auto report = [&](const char* what, double total_ms) {
    recorder.mark(false);
    std::printf("%s: %.1f ms, %llu points, longest gaps:\n", what, total_ms,
                static_cast<unsigned long long>(recorder.points));
    for (const Gap& gap : recorder.longest) {
      std::printf("  %.2f ms (%.2f ms of this thread's processor time)\n    from\n", gap.ms, gap.cpu_ms);
      print_place(gap.from);
      std::printf("    to\n");
      print_place(gap.to);
    }
  };

  Vm vm;
  {
    InterruptWatch watch({&Recorder::ask, &recorder}, 0);
    const Clock::time_point start = Clock::now();
    recorder = Recorder{};
    auto loaded = load_workbook_path(path);
    if (!loaded) return fail_with("load: " + loaded.error().message);
    load_parsed_workbook(vm, std::move(loaded->sheets));
    vm.source_path = path;
    vm.source_bytes = std::move(loaded->package_bytes);
    load_rich_texts(vm, std::move(loaded->rich_texts));
    if (!save) report("load", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (save_new) {
    vm.source_path.reset();
    vm.source_bytes.reset();
  }
  if (save) {
    InterruptWatch watch({&Recorder::ask, &recorder}, 0);
    recorder = Recorder{};
    const Clock::time_point start = Clock::now();
    if (Status saved = save_workbook(vm, argv[3]); !saved) return fail_with("save: " + saved.error().message);
    report("save", std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return 0;
}
