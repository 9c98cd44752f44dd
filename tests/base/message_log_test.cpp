/*
 * Feeds a MessageLog from one thread and from two, reading back what its memory sink kept, and
 * checks the length cut of debug traces.
 */
#include "base/message_log.h"

#include <thread>

#include <gtest/gtest.h>

#include "base/debug_trace.h"

namespace vorlen {
namespace {

TEST(MessageLogTest, LinesArriveWholeAndInOrder) {
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  log.AddLine("first");
  log.AddLine("");
  log.AddLine("ends in a break\n");
  // Each of the three calls adds exactly one break: the empty text gives a bare one, and text that
  // already ends in a break gets a second.
  EXPECT_EQ(sink->Text(), "first\n\nends in a break\n\n");
  log.Clear();
  EXPECT_TRUE(sink->Lines().empty());
}

TEST(MessageLogTest, TwoThreadsNeverInterleaveALine) {
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  const std::string a(200, 'a'), b(200, 'b');
  std::thread t1([&] { for (int i = 0; i < 500; ++i) log.AddLine(a); });
  std::thread t2([&] { for (int i = 0; i < 500; ++i) log.AddLine(b); });
  t1.join();
  t2.join();
  const auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1000u);
  for (const auto& line : lines) EXPECT_TRUE(line == a || line == b);
}

TEST(DebugTraceTest, LongTextIsCutAt1023Characters) {
  const std::string text(2000, 'x');
  EXPECT_EQ(DebugTraceCut(text).size(), 1023u);
  EXPECT_EQ(DebugTraceCut("short"), "short");
}

}  // namespace
}  // namespace vorlen
