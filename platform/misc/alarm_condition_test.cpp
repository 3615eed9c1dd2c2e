#include <kestro/alarm_condition.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

// Every allocation of the test program is counted, so a test can tell that a call allocates none.
namespace {
std::atomic<long> allocations{0};
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  ++allocations;
  // malloc(0) may return null, which would pass for exhausted memory, so a size of zero asks for
  // one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The sized form must be replaced too, so that memory taken with malloc ends in free whichever
// form a delete expression picks.
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
#pragma GCC diagnostic pop

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct CheckCase {
  const char* text;
  double x;
  double prev;
  bool holds;
};

TEST(AlarmCondition, ChecksExpressionsOverValueAndPrevious) {
  const CheckCase cases[] = {
      {"> 50", 55, kNaN, true},
      {"> 50", 50, kNaN, false},
      {"  >= 50", 50, kNaN, true},
      {"< 10", 9.5, kNaN, true},
      {"<= -5", -4, kNaN, false},
      {"== 1", 1, kNaN, true},
      {"!= 1", 1, kNaN, false},
      {"x > 50 && prev <= 50", 55, 40, true},
      {"x > 50 && prev <= 50", 55, kNaN, false},  // no previous value: the comparison fails
      {"x > 90 || x < 10", 5, kNaN, true},
      {"abs(x - prev) > 5", 10, 3, true},
      {"abs(x - prev) > 5", 10, 6, false},
      {"prev != prev", 1, kNaN, true},            // true while there is no previous value
      {"x", 0, kNaN, false},
      {"x", -2, kNaN, true},
      {"x", kNaN, kNaN, false},                   // a NaN result does not hold
      {"x > 50 ? 1 : 0", 51, kNaN, true},
      {"1", 0, kNaN, true},
  };
  for (const CheckCase& c : cases) {
    const kestro::AlarmCondition condition(c.text);
    EXPECT_EQ(condition.Check(c.x, c.prev), c.holds) << c.text << " x=" << c.x << " prev=" << c.prev;
  }
}

TEST(AlarmCondition, RejectsTextsThatDoNotCompile) {
  // "x > 5, x < 3" does parse, but yields two results, and the constructor refuses that by its own
  // count.
  for (const char* text : {"", ">", "x >", "y > 5", "sin(x", "x > 5, x < 3", "x >> 5"}) {
    try {
      kestro::AlarmCondition condition(text);
      ADD_FAILURE() << "compiled: " << text;
    } catch (const std::invalid_argument& e) {
      // The message must quote the text as the caller wrote it, without the "x " that is put in
      // front of a bare comparison.
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + text + "\""), std::string::npos)
          << e.what();
    }
  }
}

TEST(AlarmCondition, DefaultNeverHolds) {
  const kestro::AlarmCondition condition;
  EXPECT_FALSE(condition.Check(1, 1));
  EXPECT_FALSE(condition.Check(kNaN, kNaN));
  EXPECT_EQ(condition.Print(3, 0), "no condition at x=3 -> 0");
}

TEST(AlarmCondition, PrintShowsConditionValueAndState) {
  const kestro::AlarmCondition condition("> 50");
  EXPECT_EQ(condition.Print(55.5, 1), "> 50 at x=55.5 -> 1");
  EXPECT_EQ(condition.Print(0.1, 0), "> 50 at x=0.1 -> 0");
}

// The compiled form points at its variables: copies, moves and a growing vector must each keep
// evaluating their own variables.
TEST(AlarmCondition, CopiesAndMovesKeepWorking) {
  std::vector<kestro::AlarmCondition> conditions;
  // Growing to 20 elements makes the vector reallocate and so relocate conditions that are already
  // compiled.
  for (int i = 0; i < 20; ++i) conditions.emplace_back("> " + std::to_string(i));
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(conditions[i].Check(i + 0.5, kNaN)) << i;
    EXPECT_FALSE(conditions[i].Check(i, kNaN)) << i;
  }

  kestro::AlarmCondition copy;
  {
    const kestro::AlarmCondition original("x < prev");
    // The original dies at the end of this block, so the checks after it would fail if the copy
    // still used its variables.
    copy = original;
    EXPECT_TRUE(original.Check(1, 2));
  }
  EXPECT_TRUE(copy.Check(1, 2));
  EXPECT_FALSE(copy.Check(3, 2));

  kestro::AlarmCondition moved(std::move(copy));
  EXPECT_TRUE(moved.Check(1, 2));
  kestro::AlarmCondition assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.Check(1, 2));
  EXPECT_EQ(assigned.text(), "x < prev");
}

// Conditions of one pool share the compiled form of equal texts (the second one compiles
// nothing), yet each checks its own values; a text that fails leaves the pool usable.
TEST(AlarmCondition, PoolSharesTheCompiledFormOfEqualTexts) {
  kestro::AlarmCondition::Pool pool;
  long before = allocations.load();
  const kestro::AlarmCondition first("x > prev", pool);
  const long compiling = allocations.load() - before;
  before = allocations.load();
  const kestro::AlarmCondition second("x > prev", pool);
  EXPECT_LT(allocations.load() - before, 3);
  EXPECT_GT(compiling, 10);
  const kestro::AlarmCondition other("> 5", pool);

  EXPECT_TRUE(first.Check(2, 1));
  EXPECT_FALSE(second.Check(1, 2));
  EXPECT_TRUE(first.Check(3, 1));
  EXPECT_TRUE(other.Check(6, kNaN));
  EXPECT_FALSE(second.Check(1, 1));

  EXPECT_THROW(kestro::AlarmCondition("x >", pool), std::invalid_argument);
  EXPECT_THROW(kestro::AlarmCondition("x >", pool), std::invalid_argument);
  const kestro::AlarmCondition copy(second);  // compiled again, its own
  EXPECT_TRUE(copy.Check(2, 1));
  EXPECT_FALSE(first.Check(1, 2));
}

TEST(AlarmCondition, CheckDoesNotAllocate) {
  kestro::AlarmCondition::Pool pool;
  const kestro::AlarmCondition own("x > 50 && abs(x - prev) > 1");
  const kestro::AlarmCondition shaped("x > 50 && abs(x - prev) > 1", pool);
  for (const kestro::AlarmCondition* condition : {&own, &shaped}) {
    condition->Check(1, 2);
    const long before = allocations.load();
    bool any = false;
    for (int i = 0; i < 1000; ++i) any |= condition->Check(i, i - 2);
    EXPECT_TRUE(any);
    EXPECT_EQ(allocations.load(), before);
  }
}

// Texts made through one pool, each group in a pool of its own: how many compiled forms the group
// holds, and every condition (and a copy of it) gives what its text compiled on its own gives,
// for values around the numbers, zeros of both signs, infinities and NaN (the conditions of a
// group checked in turn, so a shared form is refilled between them).
TEST(AlarmCondition, PoolSharesTheFormOfTextsDifferingInNumbersOnly) {
  struct Group {
    std::vector<std::string> texts;
    size_t forms;
  };
  const Group groups[] = {
      // The first text of a shape keeps a form of its own, the others share the shape's.
      {{"> 50.1", "> 50.2", "> 1e3", "> 1.5E-3", "> .5", "> 5.", "> -5", "> +5", "> 50.1"}, 2},
      {{">50", ">= 50", ">= 1e-3", ">= 2"}, 3},  // the spaces are part of the shape
      {{"x > 50 && prev <= 50", "x > 7 && prev <= -3.25", "x > 8 && prev <= 9",
        "x > 50 || prev <= 50"},
       3},
      {{"x > 50 ? 1 : 0", "x > 60 ? 2 : -1", "x > 70 ? 0 : 1"}, 2},
      {{"abs(x - prev) > 5", "abs(x - prev) > 6.5", "abs(x - prev) > 7", "min(x, -5) > -10",
        "min(x, -6) > -11", "min(x, -7) > -12"},
       4},
      {{"log10(x) > 1", "log10(x) > 2.5", "log10(x) > 3", "log2(x) > 1", "x > 1"}, 4},
      // Numbers the parser folds or fuses with x compile on their own: the byte code differs.
      {{"x * 2 > 5", "x * 3 > 5", "x * 3 * 5 > 7", "x * 3 * 7 > 7"}, 4},
      {{"x + 0.1 > 0.3", "x + 0.2 > 0.3", "0 - x > 1", "1 - x > 1"}, 4},
      {{"x ^ 2 > 4", "x ^ 3 > 4", "x ^ 2.5 > 4", "x ^ 3.5 > 4"}, 3},
      {{"x > 2 * 25", "x > 3 * 25", "x > -2^2", "x > -3^2", "x > 5 - 3", "x > 6 - 3"}, 6},
      {{"1 / (x * 0) < 0", "1 / (x * 1) < 0"}, 2},
      {{"x > 1 && x < 2 || x > 3 && x < 4", "x > 5 && x < 6 || x > 7 && x < 8",
        "x > 0 && x < 1 || x > 2 && x < 3"},
       2},
      {{"x > 1 && x < 2 || x > 3 && x < 4 || x == 5", "x > 2 && x < 3 || x > 4 && x < 5 || x == 6"},
       2},  // more numbers than a shape takes
      {{"x > prev", "x > prev", "_pi > x", "1", "2", "3"}, 4},
  };
  const double values[] = {-1e3, -5, -0.0, 0, 1e-3, 0.5, 0.9, 1, 2, 2.5, 5, 7, 10, 49.9, 50, 50.15,
                           50.2, 1e3, 1e300, std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), kNaN};
  const double previous[] = {kNaN, -3.25, -0.0, 0, 40, 50, 51};
  for (const Group& group : groups) {
    kestro::AlarmCondition::Pool pool;
    std::vector<kestro::AlarmCondition> pooled, own, copies;
    for (const std::string& text : group.texts) {
      pooled.emplace_back(text, pool);
      own.emplace_back(text);
    }
    for (const kestro::AlarmCondition& condition : pooled) copies.push_back(condition);
    EXPECT_EQ(pool.compiled_forms(), group.forms) << group.texts.front();
    for (const double x : values)
      for (const double prev : previous)
        for (size_t i = 0; i < own.size(); ++i) {
          const bool holds = own[i].Check(x, prev);
          EXPECT_EQ(pooled[i].Check(x, prev), holds) << own[i].text() << " x=" << x << " prev=" << prev;
          EXPECT_EQ(copies[i].Check(x, prev), holds) << own[i].text() << " x=" << x << " prev=" << prev;
        }
  }
}

// A text that does not compile fails through a pool with the message it fails with on its own,
// whatever the pool compiled before, and leaves the pool sharing as before.
TEST(AlarmCondition, PoolRejectsTextsAsTheyFailOnTheirOwn) {
  kestro::AlarmCondition::Pool pool;
  const kestro::AlarmCondition first("> 5", pool);
  for (const char* text : {"", ">", "x >", "y > 5", "sin(x", "x > 5, x < 3", "x >> 5", "x > 5 5",
                           "5x > 1", "x > 1e", "x > 1.2.3", "x > _k0", "_k0 > 5", "x1 > 5", "x = 5 = 3",
                           "x > 5 ? 1"}) {
    std::string alone;
    try {
      kestro::AlarmCondition condition(text);
    } catch (const std::invalid_argument& e) {
      alone = e.what();
    }
    try {
      kestro::AlarmCondition condition(text, pool);
      ADD_FAILURE() << "compiled: " << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), alone);
    }
    const kestro::AlarmCondition next("> 6", pool);
    EXPECT_TRUE(next.Check(6.5, kNaN));
    EXPECT_FALSE(first.Check(4, kNaN));
    EXPECT_EQ(pool.compiled_forms(), 2u) << text;
  }
}

}  // namespace
