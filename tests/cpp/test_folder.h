// A folder of its own for a test that writes files: made empty before the
// test, under the system's temporary folder, and removed after it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quarvid::test {

class TestFolder : public ::testing::Test {
 protected:
  // `prefix` begins the folder's name; the seed and the test's name end it.
  explicit TestFolder(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          (prefix_ + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;

 private:
  std::string prefix_;
};

}  // namespace quarvid::test
