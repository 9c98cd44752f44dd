/*
 * Turns the text of a design and the varied arguments into numbered variants. A grid counts
 * through the value lists, while a random design draws one value per argument from a single seeded
 * generator. The draws go variant by variant and, within each, in --vary order, so changing the
 * order of the arguments changes the points for the same seed. Faults come back as nullopt, with
 * the reason in *error if the caller passed one.
 */
#include "sweep/sweep_design.h"

#include <charconv>
#include <cmath>
#include <set>

#include <fmt/format.h>

namespace vorlen {

namespace {

// SplitMix64: a few lines that give the same numbers everywhere, unlike the standard
// library's distributions, whose results differ between implementations.
class SeededDraws {
 public:
  explicit SeededDraws(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    // The state moves on by a fixed step and wraps, as unsigned arithmetic may; the mixing below
    // works on a copy and never feeds back into it.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1].
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740991.0; }
  // Uniform in 0 .. count - 1.
  std::size_t Index(std::size_t count) {
    // The limit is a multiple of count, so every remainder is equally likely below it; for 10 only
    // the top few values are drawn again. Count must not be 0, which MakeVariants ensures by
    // refusing empty lists.
    const std::uint64_t limit = ~0ull - (~0ull % count);  // no modulo bias
    std::uint64_t x = Next();
    while (x >= limit) x = Next();
    return static_cast<std::size_t>(x % count);
  }

 private:
  std::uint64_t state_;
};

}  // namespace

std::optional<SweepDesign> ParseSweepDesign(std::string_view text, std::string* error) {
  if (text == "grid") return SweepDesign{};
  constexpr std::string_view kRandom = "random:";
  if (text.substr(0, kRandom.size()) == kRandom) {
    const std::string_view digits = text.substr(kRandom.size());
    long long count = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    // The whole text has to be digits: "random:12x" reads 12 but stops before the x and is
    // refused. The upper bound also makes the cast to 32 bits exact.
    if (ec == std::errc() && end == digits.data() + digits.size() && count >= 1 &&
        count <= kMaxVariants) {
      return SweepDesign{SweepDesign::Kind::kRandom, static_cast<std::int32_t>(count)};
    }
    if (error) *error = fmt::format("random:N takes N from 1 to {}, not '{}'", kMaxVariants, digits);
    return std::nullopt;
  }
  if (error) *error = fmt::format("'{}' is neither grid nor random:N", text);
  return std::nullopt;
}

std::string DesignText(const SweepDesign& design) {
  return design.kind == SweepDesign::Kind::kGrid ? "grid" : fmt::format("random:{}", design.count);
}

std::optional<std::vector<Variant>> MakeVariants(const std::vector<VaryOption>& vary,
                                                 const SweepDesign& design, std::uint64_t seed,
                                                 std::string* error) {
  auto fail = [&](std::string reason) -> std::optional<std::vector<Variant>> {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  if (vary.empty()) return fail("a sweep needs at least one --vary");
  std::set<std::string> targets;
  for (const VaryOption& option : vary) {
    if (!targets.insert(option.target).second) {
      return fail(fmt::format("{} is varied twice", option.target));
    }
    if (option.values.empty()) return fail(fmt::format("{} has no values", option.target));
  }
  std::vector<Variant> variants;
  if (design.kind == SweepDesign::Kind::kGrid) {
    std::int64_t total = 1;
    for (const VaryOption& option : vary) {
      total *= static_cast<std::int64_t>(option.values.size());
      // Checking after each factor keeps the running product at kMaxVariants or less before the
      // next multiplication, far from overflow.
      if (total > kMaxVariants) {
        return fail(fmt::format("the grid has more than {} variants", kMaxVariants));
      }
    }
    std::vector<std::size_t> at(vary.size(), 0);
    for (std::int64_t n = 0; n < total; ++n) {
      Variant& variant = variants.emplace_back();
      variant.number = static_cast<std::int32_t>(n + 1);
      for (std::size_t i = 0; i < vary.size(); ++i) variant.values.push_back(vary[i].values[at[i]]);
      // The last argument changes fastest.
      for (std::size_t i = vary.size(); i-- > 0;) {
        // With lists of 2 and 3 values the indices run 00, 01, 02, 10, 11, 12: after 02 the last
        // one wraps to 0 and the loop carries on to the first.
        if (++at[i] < vary[i].values.size()) break;
        at[i] = 0;
      }
    }
    return variants;
  }
  SeededDraws draws(seed);
  for (std::int32_t n = 0; n < design.count; ++n) {
    Variant& variant = variants.emplace_back();
    variant.number = n + 1;
    for (const VaryOption& option : vary) {
      if (!option.is_range) {
        // Even a list of one value uses up a draw; skipping it would shift every later value of
        // the same seed.
        variant.values.push_back(option.values[draws.Index(option.values.size())]);
        continue;
      }
      double value = option.from + (option.to - option.from) * draws.Unit();
      // The value is scaled first and rounded after: from 1 to 3, a draw of 0.7 gives 2.4 and so
      // 2.
      if (option.integral) value = std::round(value);
      variant.values.push_back(FormatSweepValue(value));
    }
  }
  return variants;
}

}  // namespace vorlen
