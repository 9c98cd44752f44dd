// The picture writer without a thread of its own: under an address-space cap with no room
// left for a thread's stack it writes each picture as it is handed over, instead of ending
// the run by an uncaught exception (SIGABRT). Each case runs in a child whose cap is what
// it uses now plus a little, so the thread cannot start there.

#include "shell/picture_writer.h"

#include <sys/resource.h>
#include <sys/wait.h>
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

TEST_P(PictureWriterWithoutThread, WritesOnTheCallersThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizers";
#endif
  const NoThreadCase& c = GetParam();
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("vorlen_writer_no_thread_" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  const pid_t pid = fork();
  if (pid == 0) {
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
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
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
