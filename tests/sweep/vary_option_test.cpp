/*
 * Checks how the text of a `--vary` option turns into a target and a list of values, and how a
 * design turns such lists into numbered variants. Values stay text throughout, so the expected
 * strings also fix how numbers are rounded and written. The design tests take their input from the
 * parser and then look at order, repeatability, ranges and refusals.
 */
#include "sweep/vary_option.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "sweep/sweep_design.h"

namespace vorlen {
namespace {

// One option text and what it should parse to. For a fault only the null target matters, and the
// values are left empty.
struct VaryCase {
  const char* text;
  const char* target;  // nullptr: a fault
  std::vector<std::string> values;
  bool is_range = false;
};

TEST(VaryOption, ParsesListsAndRangesAndRefusesTheRest) {
  const VaryCase cases[] = {
      {"beam_etch.depth=1000,1100,1200", "beam_etch.depth", {"1000", "1100", "1200"}},
      {"beam_etch.-depth=5", "beam_etch.depth", {"5"}},
      {"settings.N=400:800:5", "settings.N", {"400", "500", "600", "700", "800"}, true},
      {"7.thickness=1:0:3", "7.thickness", {"1", "0.5", "0"}, true},
      {"a.b=0:1:4", "a.b", {"0", "0.3333333333", "0.6666666667", "1"}, true},
      {"a.b=2:2:1", "a.b", {"2"}, true},
      {"my.step.depth=1,2", "my.step.depth", {"1", "2"}},  // the last dot splits
      {"a.type=oxide,nitride", "a.type", {"oxide", "nitride"}},
      {"depth=1,2", nullptr, {}},
      {"a.depth", nullptr, {}},
      {"a.=1", nullptr, {}},
      {".depth=1", nullptr, {}},
      {"a.depth=", nullptr, {}},
      {"a.depth=1,,2", nullptr, {}},
      {"a.depth=1:2", nullptr, {}},
      {"a.depth=1:2:0", nullptr, {}},
      {"a.depth=1:2:1", nullptr, {}},
      {"a.depth=1:2:x", nullptr, {}},
      {"a.depth=x:2:3", nullptr, {}},
      {"a.depth=1:2:3:4", nullptr, {}},
      {"a.depth=1:inf:3", nullptr, {}},
  };
  // The third part of a range is the number of values, not a step: `0:1:4` gives 0, 1/3, 2/3 and
  // 1, written with ten digits. A range may run downwards. A count of 1 is accepted only when both
  // ends are equal, as in `2:2:1`, since one value cannot be both 1 and 2.
  for (const VaryCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto option = ParseVaryOption(c.text, &error);
    if (c.target == nullptr) {
      EXPECT_FALSE(option);
      // A refusal has to come with a message, not just an empty result.
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_TRUE(option) << error;
    EXPECT_EQ(option->target, c.target);
    EXPECT_EQ(option->values, c.values);
    EXPECT_EQ(option->is_range, c.is_range);
  }
}

TEST(VaryOption, RangeValuesReadBackAsTheEvenlySpacedNumbers) {
  const auto option = ParseVaryOption("etch.depth=1000:1200:11", nullptr);
  ASSERT_TRUE(option);
  ASSERT_EQ(option->values.size(), 11u);
  for (std::size_t i = 0; i < 11; ++i) {
    // Eleven values have ten gaps, so the spacing is 200 / 10 = 20. The comparison is exact
    // because the text must read back as the very number.
    EXPECT_EQ(std::stod(option->values[i]), 1000.0 + 20.0 * static_cast<double>(i));
  }
  // The sum is slightly above 0.3 in binary, and the rounding hides that. Negative zero loses its
  // sign.
  EXPECT_EQ(FormatSweepValue(0.1 + 0.2), "0.3");
  EXPECT_EQ(FormatSweepValue(-0.0), "0");
  EXPECT_EQ(FormatSweepValue(2.5e-5), "2.5e-05");
}

TEST(SweepDesign, ParsesGridAndRandom) {
  std::string error;
  EXPECT_EQ(ParseSweepDesign("grid", &error)->kind, SweepDesign::Kind::kGrid);
  const auto random = ParseSweepDesign("random:25", &error);
  ASSERT_TRUE(random);
  EXPECT_EQ(random->kind, SweepDesign::Kind::kRandom);
  EXPECT_EQ(random->count, 25);
  EXPECT_EQ(DesignText(*random), "random:25");
  for (const char* bad : {"", "Grid", "random", "random:", "random:0", "random:-3", "random:2x",
                          "random:100001", "lhs:4"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseSweepDesign(bad, &error));
  }
}

std::vector<VaryOption> Options(std::initializer_list<const char*> texts) {
  std::vector<VaryOption> options;
  // Dereferences without a check, so pass only texts that parse.
  for (const char* text : texts) options.push_back(*ParseVaryOption(text, nullptr));
  return options;
}

TEST(SweepDesign, GridRunsEveryCombinationWithTheLastArgumentFastest) {
  const auto variants = MakeVariants(Options({"a.x=1,2", "b.y=p,q,r"}), SweepDesign{}, 0, nullptr);
  ASSERT_TRUE(variants);
  const std::vector<std::vector<std::string>> expected = {{"1", "p"}, {"1", "q"}, {"1", "r"},
                                                          {"2", "p"}, {"2", "q"}, {"2", "r"}};
  ASSERT_EQ(variants->size(), expected.size());
  // Variant numbers start at 1, one above the index, and the later tables and messages use the
  // number.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*variants)[i].number, static_cast<std::int32_t>(i + 1));
    EXPECT_EQ((*variants)[i].values, expected[i]);
  }
}

TEST(SweepDesign, RandomDrawsAreReproducibleAndWithinTheRanges) {
  const auto options = Options({"a.x=10:20:3", "b.y=p,q,r", "settings.N=100:200:2"});
  auto with_integral = options;
  // Set by hand, as these options come straight from the parser; it makes the draws for
  // `settings.N` whole numbers, which the loop checks.
  with_integral[2].integral = true;
  const SweepDesign design{SweepDesign::Kind::kRandom, 200};
  // The third argument is the seed: 42 twice must repeat every draw, and 43 must not.
  const auto first = MakeVariants(with_integral, design, 42, nullptr);
  const auto again = MakeVariants(with_integral, design, 42, nullptr);
  const auto other = MakeVariants(with_integral, design, 43, nullptr);
  ASSERT_TRUE(first && again && other);
  ASSERT_EQ(first->size(), 200u);
  std::set<std::string> picked;
  bool differs = false;
  for (std::size_t i = 0; i < first->size(); ++i) {
    EXPECT_EQ((*first)[i].values, (*again)[i].values);
    // Single draws of two seeds may coincide, so one difference among the 200 is enough.
    differs = differs || (*first)[i].values != (*other)[i].values;
    const double x = std::stod((*first)[i].values[0]);
    EXPECT_GE(x, 10.0);
    EXPECT_LE(x, 20.0);
    picked.insert((*first)[i].values[1]);
    const double n = std::stod((*first)[i].values[2]);
    EXPECT_EQ(n, std::round(n));
    EXPECT_GE(n, 100.0);
    EXPECT_LE(n, 200.0);
  }
  EXPECT_TRUE(differs);
  // With 200 draws from three values, a value that never turns up points to a faulty choice rather
  // than to chance, and the fixed seed gives the same answer on every run.
  EXPECT_EQ(picked, (std::set<std::string>{"p", "q", "r"}));
}

TEST(SweepDesign, RefusesTwiceTheSameArgumentAndGridsTooLarge) {
  std::string error;
  // The parser drops the dash, so both spellings name the same target and the message shows it
  // without the dash.
  EXPECT_FALSE(MakeVariants(Options({"a.x=1,2", "a.-x=3"}), SweepDesign{}, 0, &error));
  EXPECT_NE(error.find("a.x is varied twice"), std::string::npos) << error;
  // Each range is acceptable alone, but 1000 times 1000 makes a million combinations, so the limit
  // applies to the product.
  EXPECT_FALSE(MakeVariants(Options({"a.x=0:1:1000", "b.y=0:1:1000"}), SweepDesign{}, 0, &error));
  EXPECT_NE(error.find("more than"), std::string::npos) << error;
  EXPECT_FALSE(MakeVariants({}, SweepDesign{}, 0, &error));
}

}  // namespace
}  // namespace vorlen
