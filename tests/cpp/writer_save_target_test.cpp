// The refusals a save makes before its work, where the host's system call
// filter predates the call that asks for the effective ids' permission: a
// file the user may write is still saved over.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "writer/atomic_file.h"

namespace quarvid {
namespace {

// Makes system call `nr` fail with `err` in this process from now on, as a
// container's filter does with calls it does not know; false when the
// process may not install a filter.
bool refuse_system_call(long nr, int err) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(SaveTarget, AWritableFileIsSavedOverWhereAFilterRefusesTheNewerPermissionCall) {
  const auto dir = std::filesystem::temp_directory_path() / ("quarvid-save-target-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string target = (dir / "book.xlsx").string();
  std::ofstream(target) << "old";
  for (const int refusal : {EPERM, ENOSYS}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // 77: no filter here; 0: saved over; 1: refused.
      if (!refuse_system_call(SYS_faccessat2, refusal)) ::_exit(77);
      const bool saved = check_save_target(target) && write_file_atomically(target, "new");
      ::_exit(saved ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no system call filter can be installed here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "refused with errno " << refusal;
  }
  std::ifstream in(target);
  std::string got;
  in >> got;
  EXPECT_EQ(got, "new");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quarvid
