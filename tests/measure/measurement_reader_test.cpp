// The measurement file: its lines, checked against the process, and every fault with its
// message in the process reader's form.

#include "measure/measurement_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "measure/measure_fixture.h"
#include "process/process_reader.h"

namespace vorlen {
namespace {

// Seven steps: substrate, two depositions, photo, etch, strip, release. Window 0..20 by
// -5..5 micrometres.
ProcessFile SevenSteps() {
  ProcessFile process;
  // The test keeps its own pointer to the sink that the log writes to, so the messages can still
  // be read back when the check below fails.
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  // A command that makes something is a step, while the settings, location and gds lines are not.
  // With the substrate as step 1, sac is made by step 2, beam by step 3, and release is step 7.
  // The check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(ReadProcessText(process,
                            "settings -version 4 -N 200\n"
                            "location -x 0 -y -5 -dx 20 -dy 10\n"
                            "gds -cell TOP\n"
                            "deposition -name sac -type sacrificial -thickness 500 -color 1 1 1 100\n"
                            "deposition -name beam -type poly -thickness 300 -color 1 1 1 100\n"
                            "photo -name p -mask_id 1 -type 1 -res 0.1 -thickness 1000\n"
                            "etch -name e -targets poly -depth 300 -iso 0\n"
                            "strip -name s\n"
                            "release -name r -targets sacrificial\n",
                            ColorTable{}, log),
            0)
      << sink->Text();
  return process;
}

// What one reading leaves behind: the return code, the measurements and the log lines. The fault
// tests compare all three, since a faulty text must give code 1, an empty list and exactly the
// listed messages.
struct Read {
  int code = 0;
  std::vector<Measurement> list;
  std::vector<std::string> lines;
};

// Each call builds its own sink and process, so the lines hold only the messages about this text
// and one case cannot affect the next.
Read ReadText(const std::string& text) {
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  Read read;
  read.code = ReadMeasurementText(read.list, text, SevenSteps(), log);
  read.lines = sink->Lines();
  return read;
}

// The six commands share out the optional parts between them: layer by name or by type, steps left
// out, listed, last or all, and limits absent, single or paired. The points at 20,5 and 0,-5 are
// corners of the window, which shows that its edges belong to it.
TEST(MeasurementReader, ReadsEveryCommandWithItsArguments) {
  const Read read = ReadText(
      "# gate stack\n"
      "\n"
      "thickness -name t_beam -layer beam -at 1.5,-2.25\n"
      "height -name top -at 20,5 -steps all\n"
      "height -name sac_top -at 0,-5 -layer type:sacrificial -steps 2,3,2\n"
      "step -name s -from 1,1 -to -0,+2 -min -0.5 -max 1e-1\n"
      "   width -name w -layer PR -line 0,0,20,5 -z 0.75 -steps last\n"
      "gap -name g -lower SUBSTRATE -upper beam -line 1,-1,19,1 -min 0.4\n");
  ASSERT_EQ(read.code, 0) << ::testing::PrintToString(read.lines);
  EXPECT_TRUE(read.lines.empty());
  // This must be an ASSERT, because the lines below index up to element 5.
  ASSERT_EQ(read.list.size(), 6u);

  const Measurement& t = read.list[0];
  EXPECT_EQ(t.kind, MeasureKind::kThickness);
  EXPECT_EQ(t.name, "t_beam");
  EXPECT_EQ(t.line_number, 3);
  EXPECT_EQ(t.text, "thickness -name t_beam -layer beam -at 1.5,-2.25");
  EXPECT_EQ(t.layer.legend_names, std::vector<std::string>{"beam"});
  EXPECT_DOUBLE_EQ(t.x0, 1.5);
  EXPECT_DOUBLE_EQ(t.y0, -2.25);
  // Without -steps, a measurement is taken after the last step only.
  EXPECT_EQ(t.steps.mode, MeasureSteps::Mode::kLast);
  EXPECT_FALSE(t.min || t.max);

  // Without -layer, a height is taken over all layers.
  EXPECT_TRUE(read.list[1].layer.all);
  EXPECT_EQ(read.list[1].steps.mode, MeasureSteps::Mode::kAll);
  // A type is resolved against the process while reading: sacrificial becomes the name sac, the
  // one deposition of that type.
  EXPECT_EQ(read.list[2].layer.legend_names, std::vector<std::string>{"sac"});
  // The repeated 2 in 2,3,2 is dropped, so a step is not measured twice.
  EXPECT_EQ(read.list[2].steps.list, (std::vector<std::int32_t>{2, 3}));

  const Measurement& s = read.list[3];
  // The value -0,+2 starts with a minus sign and still counts as a value, not as the next
  // argument. A leading plus is accepted too.
  EXPECT_DOUBLE_EQ(s.x1, 0.0);
  EXPECT_DOUBLE_EQ(s.y1, 2.0);
  EXPECT_DOUBLE_EQ(*s.min, -0.5);
  EXPECT_DOUBLE_EQ(*s.max, 0.1);

  // This command is indented in the text, so leading blanks must not hide the command word. Its
  // layer PR is the resist, which carries that name although the photo step is called p.
  const Measurement& w = read.list[4];
  EXPECT_EQ(w.kind, MeasureKind::kWidth);
  EXPECT_EQ(w.layer.legend_names, std::vector<std::string>{"PR"});
  EXPECT_DOUBLE_EQ(w.x1, 20.0);
  EXPECT_DOUBLE_EQ(w.y1, 5.0);
  EXPECT_DOUBLE_EQ(w.z, 0.75);

  // A gap has two layers, held in lower and upper instead of layer. Giving -min alone leaves max
  // empty, so only one side is judged.
  const Measurement& g = read.list[5];
  EXPECT_EQ(g.lower.legend_names, std::vector<std::string>{"SUBSTRATE"});
  EXPECT_EQ(g.upper.legend_names, std::vector<std::string>{"beam"});
  EXPECT_DOUBLE_EQ(*g.min, 0.4);
  EXPECT_FALSE(g.max);
}

TEST(MeasurementReader, StepChoices) {
  const Read read = ReadText(
      "height -name a -at 1,1\n"
      "height -name b -at 1,1 -steps all\n"
      "height -name c -at 1,1 -steps 7,1\n");
  ASSERT_EQ(read.code, 0);
  struct Case {
    std::size_t measurement;
    std::int32_t step;
    bool wanted;
  };
  // The second argument of Wants is the number of steps, 7 here. Measurement 0 has no -steps and
  // takes step 7 only, measurement 1 takes all but stops at 7, so 8 is refused, and measurement 2
  // takes 7 and 1 whatever their order, but not 4 between them.
  const Case cases[] = {{0, 7, true},  {0, 6, false}, {1, 1, true}, {1, 7, true},
                        {1, 8, false}, {2, 1, true},  {2, 7, true}, {2, 4, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(read.list[c.measurement].steps.Wants(c.step, 7), c.wanted)
        << c.measurement << " step " << c.step;
  }
}

// Each case is a text of one line with all the messages it must give, in order. Reading goes on
// after a fault in the same line: the bare word height gives three messages, and a gap with two
// unknown layers gives one for each.
TEST(MeasurementReader, EveryFaultIsReportedWithItsLine) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> messages;  // after "Error in line 1: "
  };
  // An argument name in place of a value is reported differently by argument: -name takes the
  // following -at as its value and rejects the dash, while -at followed by -steps has no value. A
  // negative number such as -0.5,0 is still read as a point, and is then refused for lying left of
  // x = 0.
  const Case cases[] = {
      {"unknown command", "length -name a -at 1,1", {"Unknown command length"}},
      {"bare command", "height", {"Command has no argument", "Argument -name not found",
                                  "Argument -at not found"}},
      {"unknown argument", "height -name a -at 1,1 -layerz beam", {"Invalid argument -layerz"}},
      {"argument of another command", "thickness -name a -layer beam -at 1,1 -z 3",
       {"Invalid argument -z"}},
      {"missing name", "height -at 1,1", {"Argument -name not found"}},
      {"name without value", "height -name -at 1,1", {"Invalid character '-' in argument"}},
      {"point without value", "height -name a -at -steps all", {"No value found reading -at argument"}},
      {"point with one number", "height -name a -at 1", {"Argument -at needs X,Y in micrometres, got 1"}},
      {"point not a number", "height -name a -at 1,x", {"Argument -at needs X,Y in micrometres, got 1,x"}},
      {"point with three numbers", "step -name a -from 1,2,3 -to 1,1",
       {"Argument -from needs X,Y in micrometres, got 1,2,3"}},
      {"point left of the window", "thickness -name a -layer beam -at -0.5,0",
       {"Point -0.5,0 of argument -at lies outside the window (x 0 to 20, y -5 to 5 um)"}},
      {"point above the window", "step -name a -from 1,1 -to 3,5.01",
       {"Point 3,5.01 of argument -to lies outside the window (x 0 to 20, y -5 to 5 um)"}},
      {"line out of the window", "width -name a -layer beam -line 1,1,25,1 -z 1",
       {"Point 25,1 of argument -line lies outside the window (x 0 to 20, y -5 to 5 um)"}},
      {"line without length", "gap -name a -lower sac -upper beam -line 2,2,2,2",
       {"The line of -line has no length"}},
      {"line with two numbers", "gap -name a -lower sac -upper beam -line 2,2",
       {"Argument -line needs X0,Y0,X1,Y1 in micrometres, got 2,2"}},
      {"width without z", "width -name a -layer beam -line 1,1,2,2", {"Argument -z not found"}},
      {"layer never made", "thickness -name a -layer nitride -at 1,1",
       {"The process never makes a layer named nitride"}},
      {"type never made", "thickness -name a -layer type:oxide -at 1,1",
       {"The process makes no layer of type oxide"}},
      {"gap layers never made", "gap -name a -lower ox -upper type:metal -line 1,1,2,2",
       {"The process never makes a layer named ox", "The process makes no layer of type metal"}},
      {"step the process lacks", "height -name a -at 1,1 -steps 2,8",
       {"The process has no step 8 (its steps are 1 to 7)"}},
      {"step zero", "height -name a -at 1,1 -steps 0", {"The process has no step 0 (its steps are 1 to 7)"}},
      {"steps not numbers", "height -name a -at 1,1 -steps first",
       {"Argument -steps needs all, last or step numbers K[,K...], got first"}},
      {"steps with an empty entry", "height -name a -at 1,1 -steps 1,,2",
       {"Argument -steps needs all, last or step numbers K[,K...], got 1,,2"}},
      {"limit not a number", "height -name a -at 1,1 -min low", {"Argument -min needs a number in micrometres, got low"}},
      {"limit without value", "height -name a -at 1,1 -max", {"No value found reading -max argument"}},
      {"limits crossed", "height -name a -at 1,1 -min 2 -max 1", {"The minimum 2 is above the maximum 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = ReadText(c.line + "\n");
    // The code is 1 however many messages there are, so it is no count of faults.
    EXPECT_EQ(read.code, 1);
    EXPECT_TRUE(read.list.empty());
    std::vector<std::string> expected;
    // Every message carries the line prefix itself, also when several belong to one line.
    for (const std::string& m : c.messages) expected.push_back("Error in line 1: " + m);
    EXPECT_EQ(read.lines, expected);
  }
}

TEST(MeasurementReader, FaultsOfAFileAreAllReportedWithTheirLinesAndTheFileNamed) {
  testing::ScratchFolder folder;
  const auto path = folder.path / "checks.txt";
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the reader opens it.
  std::ofstream(path, std::ios::binary) << "# checks\n"
                                           "height -name a -at 1,1\n"
                                           "height -name a -at 2,2\n"
                                           "\n"
                                           "thickness -name b -layer beam -at 30,0\n";
  auto sink = std::make_shared<MemoryLogSink>();
  MessageLog log(sink);
  std::vector<Measurement> list;
  EXPECT_EQ(ReadMeasurementFileReported(list, path, SevenSteps(), log), 1);
  EXPECT_TRUE(list.empty());
  const std::vector<std::string> expected = {
      "Error in line 3: Duplicate measurement name a",
      "Error in line 5: Point 30,0 of argument -at lies outside the window (x 0 to 20, y -5 to 5 um)",
      "Opening measurement file " + path.string() + " failed with error(s) given above"};
  EXPECT_EQ(sink->Lines(), expected);

  sink->Clear();
  // Binary mode writes the carriage return exactly as given. The reader must drop it, or it would
  // end up in the measurement's text checked below.
  std::ofstream(path, std::ios::binary) << "height -name a -at 1,1\r\n";
  EXPECT_EQ(ReadMeasurementFileReported(list, path, SevenSteps(), log), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "height -name a -at 1,1");
  EXPECT_EQ(sink->Lines(),
            std::vector<std::string>{"Successfully read measurement file \"" + path.string() + "\""});

  sink->Clear();
  EXPECT_EQ(ReadMeasurementFileReported(list, folder.path / "missing.txt", SevenSteps(), log), 1);
  // Only the first line is compared, so the test does not fix what may follow it.
  EXPECT_EQ(sink->Lines().front(),
            "Failed to open measurement file: " + (folder.path / "missing.txt").string());
}

}  // namespace
}  // namespace vorlen
