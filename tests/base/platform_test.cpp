/*
 * Runs the platform layer against the real system: names fit for files, opening and positional
 * reads, mapped memory, facts about the process, file watching, child processes and the crash
 * note. Tests on the fixture work in a scratch folder that is emptied before each one and removed
 * after it; the others call the functions directly and make or name their own paths. The watcher
 * test is one sequence, where a wait sees what the writes before it left. The child process and
 * crash note cases rest on POSIX signals and are skipped on Windows.
 */
#include "base/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vorlen {
namespace {

// A scratch folder of its own under TMPDIR, named after the test and the process.
class PlatformTest : public ::testing::Test {
 protected:
  // Clears the folder first: a run that ended without its TearDown may have left one under a
  // process id that is now used again.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           (std::string("vorlen_platform_") + info->name() + "_" + std::to_string(ProcessId()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The error code overload does not throw, so a folder that cannot be removed does not turn a
    // passed test into a failed one.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Replaces what the file held. The stream is a temporary that closes at the end of the
  // statement, so the bytes are in the file before the next step of the test looks.
  void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::filesystem::path dir_;
};

struct NameCase {
  const char* given;
  const char* posix;
  const char* windows;
};

// A refused character becomes one underscore, so "a/b" turns into "a_b" under both rules. Windows
// rules also replace a final dot or space and put an underscore before a device name, whatever its
// case or extension, even with a space before the dot ("LPT9 .png"). COM0 and CONSOLE are no
// device names and stay.
TEST(FileNameRules, EachSystemRefusesItsOwnCharacters) {
  const NameCase cases[] = {
      {"001 gate photo", "001 gate photo", "001 gate photo"},
      {"003 a/b", "003 a_b", "003 a_b"},
      {"004 a\\b", "004 a\\b", "004 a_b"},
      {"005 <x>:\"y\"|z?*", "005 <x>:\"y\"|z?*", "005 _x___y__z__"},
      {"006 tab\there", "006 tab\there", "006 tab_here"},
      {"007 ends.", "007 ends.", "007 ends_"},
      {"008 ends ", "008 ends ", "008 ends_"},
      {"CON", "CON", "_CON"},
      {"nul.txt", "nul.txt", "_nul.txt"},
      {"Com7.glb", "Com7.glb", "_Com7.glb"},
      {"COM0", "COM0", "COM0"},
      {"CONSOLE", "CONSOLE", "CONSOLE"},
      {"LPT9 .png", "LPT9 .png", "_LPT9 .png"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(FileNameWithinRules(c.given, FileNameRules::kPosix), c.posix) << c.given;
    EXPECT_EQ(FileNameWithinRules(c.given, FileNameRules::kWindows), c.windows) << c.given;
  }
  EXPECT_TRUE(IsRefusedInFileName('/', FileNameRules::kPosix));
  EXPECT_FALSE(IsRefusedInFileName(':', FileNameRules::kPosix));
  EXPECT_TRUE(IsRefusedInFileName(':', FileNameRules::kWindows));
  EXPECT_FALSE(IsRefusedInFileName('-', FileNameRules::kWindows));
  // A name within the host's rules can be created here.
  // In a folder of this process: another build running this test at the same moment
  // would otherwise remove the same file first.
  const std::string odd = FileNameWithinRules("009 odd <name>: \"quoted\"|?*/.");
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vorlen_file_name_rules_" + std::to_string(ProcessId()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / odd;
  std::FILE* file = OpenFile(path, "wb");
  EXPECT_NE(file, nullptr) << odd;
  // Closed before the removal below, which Windows can refuse while the file is open.
  if (file != nullptr) std::fclose(file);
  EXPECT_TRUE(std::filesystem::remove(path));
  std::filesystem::remove_all(folder);
}

TEST_F(PlatformTest, PositionalFileReadsByPositionAndRefusesWhatIsNoFile) {
  const std::filesystem::path path = dir_ / "bytes.bin";
  Write(path, "0123456789");
  const auto file = PositionalFile::Open(path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size(), 10u);
  char buffer[8] = {};
  // Position 7 of 10 leaves three bytes, so asking for eight gives a short count of 3. At position
  // 10, the end, the count is 0 and not an error.
  EXPECT_EQ(file->ReadAt(7, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file->ReadAt(10, buffer, sizeof buffer), 0);
  EXPECT_TRUE(file->ReadFullyAt(2, buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), "2345");
  // All or nothing: from position 8 two bytes remain of the four wanted, so the answer is false
  // where ReadAt would give a short count.
  EXPECT_FALSE(file->ReadFullyAt(8, buffer, 4));
  // From several threads at once, each at its own place.
  std::vector<std::thread> threads;
  // One char per thread, so the threads write to separate bytes and need no lock.
  std::vector<char> got(10, 0);
  for (int i = 0; i < 10; ++i) {
    // The index is captured by value because the loop changes it; the file and the buffer are
    // captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, i] { file->ReadFullyAt(i, &got[i], 1); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::string(got.begin(), got.end()), "0123456789");

  EXPECT_EQ(PositionalFile::Open(dir_), nullptr);
  EXPECT_EQ(PositionalFile::Open(dir_ / "missing.bin"), nullptr);
}

TEST_F(PlatformTest, OpenFileTakesWideNamesAndKeepsBytesAsTheyAre) {
  const std::filesystem::path path = dir_ / std::filesystem::path(u8"\u00e9tape \u03bc.txt");
  // Opened with "w" and no "b": the text holds two newlines, so a translating text mode would
  // write 7 bytes instead of 5.
  std::FILE* out = OpenFile(path, "w");
  ASSERT_NE(out, nullptr);
  std::fputs("a\r\nb\n", out);
  std::fclose(out);
  EXPECT_EQ(std::filesystem::file_size(path), 5u);  // no newline translation anywhere
  std::FILE* in = OpenFile(path, "r");
  ASSERT_NE(in, nullptr);
  // Zeroed and longer than the five bytes read, so the text is terminated when it is made into a
  // string below.
  char text[16] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, in), 5u);
  std::fclose(in);
  EXPECT_EQ(std::string(text), "a\r\nb\n");
  EXPECT_EQ(OpenFile(dir_ / "no" / "such.txt", "rb"), nullptr);
}

TEST(MemoryBlocks, AreAlignedZeroedAndWritable) {
  for (const std::size_t alignment : {std::size_t{4096}, std::size_t{2} << 20}) {
    // The odd 123 bytes keep the size off a page boundary: for 4096 this is 12411, three whole
    // pages and a part of a fourth.
    const std::size_t bytes = 3 * alignment + 123;
    auto* block = static_cast<unsigned char*>(MapBlock(bytes, alignment));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u);
    // Both pieces of advice come before the zero check, so neither may change what the block reads
    // as.
    AdviseHugePages(block, bytes);
    AdvisePopulateWrite(block, bytes);
    for (std::size_t i = 0; i < bytes; i += 4096) EXPECT_EQ(block[i], 0) << i;
    // The stride above looks at one byte per 4096 and can miss the tail: with 12411 bytes it ends
    // at 12288, while the last byte is 12410.
    EXPECT_EQ(block[bytes - 1], 0);
    std::memset(block, 0xab, bytes);
    UnmapBlock(block, bytes);
  }
  EXPECT_GT(BlockGranularity(), 0u);
}

TEST(Process, CoresExecutableTimeAndTerminal) {
  EXPECT_GE(ProcessCores(), 1);
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. The process
  // may be given fewer cores than the machine has, so this is a bound and not an equality.
  EXPECT_LE(ProcessCores(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  const std::filesystem::path exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(exe)) << exe;
  // Ties the test to the executable's name: renaming the test binary means changing this text too.
  EXPECT_NE(exe.filename().string().find("base_tests"), std::string::npos) << exe;
  EXPECT_GT(ProcessId(), 0);
  // 2024-05-01 12:00:00 UTC is that day in every time zone.
  const std::tm local = LocalTime(1714564800);
  // tm_year counts from 1900 and tm_mon from 0, so May 2024 is 124 and 4.
  EXPECT_EQ(local.tm_year, 124);
  EXPECT_EQ(local.tm_mon, 4);
  EXPECT_EQ(local.tm_mday, 1);
  // Under ctest the standard streams are pipes or files, never terminals.
  EXPECT_FALSE(IsTerminal(StandardStream::kOutput));
}

TEST_F(PlatformTest, WatcherSeesWritesRenamesAndRemovalsOfItsFilesOnly) {
  const std::filesystem::path process = dir_ / "process.txt";
  const std::filesystem::path other = dir_ / "sub";
  std::filesystem::create_directories(other);
  const std::filesystem::path layout = other / "layout.gds";
  Write(process, "one");
  Write(layout, "gds");
  // The order here sets the indices of the changed flags: 0 is process.txt, 1 is layout.gds. Both
  // were written before the watcher was made, so the first wait must time out.
  FileWatcher watcher({process, layout});
  ASSERT_TRUE(watcher.ok()) << watcher.error();
  std::vector<bool> changed;
  EXPECT_EQ(watcher.Wait(std::chrono::milliseconds(50), changed), FileWatcher::Event::kTimeout);

  // Another file in a watched folder, also one named like a watched file elsewhere.
  Write(dir_ / "notes.txt", "x");
  // Shares its name with a watched file but not its folder, so a match on the name alone would
  // report a change here.
  Write(other / "process.txt", "x");
  EXPECT_EQ(watcher.Wait(std::chrono::milliseconds(200), changed), FileWatcher::Event::kTimeout);

  // Each change is seen in time; waiting up to 10 s bounds a slow machine, not a speed.
  const auto seen = [&](std::size_t index) {
    for (int i = 0; i < 50; ++i) {
      const FileWatcher::Event event = watcher.Wait(std::chrono::milliseconds(200), changed);
      // Asks for one index, not just for an event: late news of an earlier write to the other file
      // must not pass for this change. A timeout goes round again, a failure ends the wait at
      // once.
      if (event == FileWatcher::Event::kChanged && changed[index]) return true;
      if (event == FileWatcher::Event::kFailed) return false;
    }
    return false;
  };
  Write(process, "two");
  EXPECT_TRUE(seen(0));
  // An editor's save: a new file renamed over the old one.
  Write(other / "layout.tmp", "new");
  std::filesystem::rename(other / "layout.tmp", layout);
  EXPECT_TRUE(seen(1));
  std::filesystem::remove(process);
  EXPECT_TRUE(seen(0));
}

TEST(FileWatcherFaults, AFolderThatIsNotThereIsReported) {
  FileWatcher watcher({std::filesystem::temp_directory_path() / "vorlen_no_such_folder" / "p.txt"});
  EXPECT_FALSE(watcher.ok());
  EXPECT_NE(watcher.error().find("vorlen_no_such_folder"), std::string::npos) << watcher.error();
}

TEST(ChildProcess, ExitCodeSignalOutputAndTimeoutAreSaid) {
#ifdef _WIN32
  GTEST_SKIP() << "child processes and signals are POSIX's here (not built for Windows yet)";
#else
  // The expected result of one run: exit_code is -1 when the child was ended by a signal or never
  // started, and signal is 0 when none ended it. The arguments leave out the program's own name.
  struct Case {
    const char* name;
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::chrono::milliseconds timeout;
    bool started;
    int exit_code;
    int signal;
    bool timed_out;
    const char* output;
  } const cases[] = {
      {"exit code and output", "/bin/sh", {"-c", "echo hello; exit 7"}, std::chrono::seconds(10), true, 7, 0, false, "hello\n"},
      {"a crash", "/bin/sh", {"-c", "printf x; kill -SEGV $$"}, std::chrono::seconds(10), true, -1, 11, false, "x"},
      // Ended after the timeout: had it been waited for, sleep would have exited 0.
      {"a hang", "/bin/sh", {"-c", "exec sleep 30"}, std::chrono::milliseconds(200), true, -1, 9, true, ""},
      {"no such program", "/nonexistent/vorlen", {}, std::chrono::seconds(1), false, -1, 0, false, ""},
  };
  for (const Case& c : cases) {
    const ChildResult r = RunChildProcess(c.program, c.arguments, c.timeout);
    EXPECT_EQ(r.started, c.started) << c.name << ": " << r.error;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(r.signal, c.signal) << c.name;
    EXPECT_EQ(r.timed_out, c.timed_out) << c.name;
    EXPECT_EQ(r.output, c.output) << c.name;
  }
  EXPECT_EQ(SignalName(11), "SIGSEGV");
  // A number without a name of its own falls back to the number in words.
  EXPECT_EQ(SignalName(64), "signal 64");
#endif
}

// A crash while a note is armed gives its message and exit code; one after it is disarmed
// (or never armed) is the signal as before.
TEST(CrashNote, ArmedACrashIsAMessageAndAnExitCode) {
#if defined(_WIN32)
  GTEST_SKIP() << "the crash note is not installed on Windows";
#else
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep the crash signals to themselves";
#endif
  // In this style the child runs the test binary anew up to the death statement, instead of going
  // on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal : {SIGSEGV, SIGABRT, SIGBUS}) {
    // The statement runs in a child process, so the note is armed there and not in the test
    // runner. The pattern is matched against the child's stderr: the two texts with the signal's
    // name between them.
    EXPECT_EXIT(
        {
          ArmCrashNote("driver crashed (", ") while drawing\n", 3);
          raise(signal);
        },
        ::testing::ExitedWithCode(3), "driver crashed \\(SIG(SEGV|ABRT|BUS)\\) while drawing")
        << signal;
  }
  // Arming twice and disarming twice must end disarmed, so the child dies of the signal and does
  // not exit with 3. The empty pattern accepts whatever is on stderr.
  EXPECT_EXIT(
      {
        ArmCrashNote("driver crashed (", ")\n", 3);
        ArmCrashNote("driver crashed (", ")\n", 3);
        DisarmCrashNote();
        DisarmCrashNote();
        raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
#endif
}

}  // namespace
}  // namespace vorlen
