// The picture writer without a thread of its own: under an address-space cap with no room
// left for a thread's stack it writes each picture as it is handed over, instead of ending
// the run by an uncaught exception (SIGABRT). Each case runs in a child whose cap is what
// it uses now plus a little, so the thread cannot start there.

#include "shell/picture_writer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "base/message_log.h"

namespace vorlen {
namespace {

StepImage SmallPicture(int number) {
  StepImage image;
  image.width = 8;
  image.height = 4;
  image.pixels.assign(8 * 4 * 4, 200);
  image.number = number;
  image.title = "step";
  image.name = "00" + std::to_string(number) + " step";
  return image;
}

bool CapAddressSpaceNearUse() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  unsigned long pages = 0;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  if (!read) return false;
  const rlim_t bytes = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (4u << 20);
  const rlimit limit{bytes, bytes};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

struct NoThreadCase {
  const char* name;
  const char* failing_picture;  // VORLEN_FAIL_PICTURE, nullptr for none
  bool second_throws;
};

void PrintTo(const NoThreadCase& c, std::ostream* out) { *out << c.name; }

class PictureWriterWithoutThread : public ::testing::TestWithParam<NoThreadCase> {};

// The child's part: exit code 0 when the writer did as the case says, else the number of
// the check that failed (10 when no cap could be set).
[[noreturn]] void WriteUnderTheCap(const NoThreadCase& c, const std::filesystem::path& folder) {
  if (c.failing_picture != nullptr) setenv("VORLEN_FAIL_PICTURE", c.failing_picture, 1);
  MessageLog log(std::make_shared<DiscardLogSink>());
  std::unique_ptr<PictureWriter> writer;
  if (!CapAddressSpaceNearUse()) _exit(10);
  writer = std::make_unique<PictureWriter>(folder, false, ImageFormat::kPng);
  writer->Add(0, SmallPicture(1), "step");
  bool threw = false;
  try {
    writer->Add(1, SmallPicture(2), "step");
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  if (threw != c.second_throws) _exit(11);
  if (!threw) writer->Add(2, SmallPicture(3), "step");
  const PictureWriter::Result result = writer->Finish(log);
  if (result.failed != c.second_throws) _exit(12);
  _exit(0);
}

TEST_P(PictureWriterWithoutThread, WritesOnTheCallersThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
#endif
  const NoThreadCase& c = GetParam();
  // The child is the test binary started afresh: a forked one would keep the stacks of the
  // threads earlier tests joined, which the C library hands to a new thread without asking
  // for memory, so the thread would start under the cap after all. It runs this test
  // again up to the child's part, and finds the folder in the environment it inherits.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kFolderVariable = "VORLEN_TEST_NO_THREAD_FOLDER";
  if (std::getenv(kFolderVariable) == nullptr) {
    const std::filesystem::path mine = std::filesystem::temp_directory_path() /
                                       ("vorlen_writer_no_thread_" + std::to_string(getpid()));
    setenv(kFolderVariable, mine.c_str(), 1);
  }
  const std::filesystem::path folder = std::getenv(kFolderVariable);
  std::filesystem::remove_all(folder);
  EXPECT_EXIT(WriteUnderTheCap(c, folder), ::testing::ExitedWithCode(0), "");
  int pictures = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    (void)entry;
    ++pictures;
  }
  EXPECT_EQ(pictures, c.second_throws ? 1 : 3) << c.name;
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureWriterWithoutThread,
    ::testing::Values(NoThreadCase{"all written", nullptr, false},
                      // A failed write throws at its own step; those after it are not written.
                      NoThreadCase{"second runs out of memory", "2", true}),
    [](const ::testing::TestParamInfo<NoThreadCase>& info) {
      return info.param.failing_picture == nullptr ? std::string("AllWritten")
                                                   : std::string("SecondRunsOutOfMemory");
    });

}  // namespace
}  // namespace vorlen
