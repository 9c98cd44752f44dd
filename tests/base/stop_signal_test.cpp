// The stop signal is the process's own state: these cases live in an executable of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/platform.h"

namespace vorlen {
namespace {

TEST(StopSignal, CountsSignalsAndWakesTheWaits) {
  ASSERT_TRUE(InstallStopSignal());
  EXPECT_EQ(StopSignalCount(), 0);
  EXPECT_FALSE(WaitForStopSignal(std::chrono::milliseconds(20)));
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  FileWatcher watcher({folder / "vorlen_stop_signal_test.txt"});
  ASSERT_TRUE(watcher.ok()) << watcher.error();

  // A wait without end returns once a signal comes from another thread.
  std::thread raiser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
#ifdef _WIN32
    RaiseStopSignal();  // the console's Ctrl+C cannot be sent to oneself alone
#else
    std::raise(SIGTERM);  // handled: the process goes on
#endif
  });
  std::vector<bool> changed;
  EXPECT_EQ(watcher.Wait(std::chrono::milliseconds(-1), changed), FileWatcher::Event::kStopSignal);
  raiser.join();
  EXPECT_EQ(StopSignalCount(), 1);
  EXPECT_TRUE(WaitForStopSignal(std::chrono::milliseconds(0)));
#ifndef _WIN32
  std::raise(SIGINT);
  EXPECT_EQ(StopSignalCount(), 2);
#endif
}

}  // namespace
}  // namespace vorlen
