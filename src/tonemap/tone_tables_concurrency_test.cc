// Kept in its own binary so that the calls below really are the process's
// first calls: several threads race to build the tables and must all get the
// same, fully built objects.
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tonemap/tone_curves.h"

namespace vexa {
namespace {

TEST(ToneTablesConcurrencyTest, ConcurrentFirstCallsShareOneTable) {
  constexpr int kThreads = 8;
  std::vector<const LookupTable1D<short, 12>*> sat(kThreads), punch(kThreads);
  std::vector<double> inverse(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Alternate the order so that the composite table's inner builds race
      // with the direct ones.
      if (t % 2 == 0) {
        punch[t] = &RawPipelinePunchCurvePlusInverseSatCurve12to12();
        sat[t] = &RawPipelineSaturationCurve12to12();
      } else {
        sat[t] = &RawPipelineSaturationCurve12to12();
        punch[t] = &RawPipelinePunchCurvePlusInverseSatCurve12to12();
      }
      inverse[t] = RawPipelinePunchCurveInverse(0.5);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(sat[t], sat[0]);
    EXPECT_EQ(punch[t], punch[0]);
    EXPECT_EQ(inverse[t], inverse[0]);
  }
  EXPECT_EQ(sat[0]->at(2048), 3085);
  EXPECT_EQ(punch[0]->at(2048), 2271);
}

}  // namespace
}  // namespace vexa
