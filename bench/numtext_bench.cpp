// g++ -std=c++20 -O2 -I. bench/numtext_bench.cpp termio/numtext.cpp -lbenchmark -lbenchmark_main -pthread -o
// /tmp/numtext_bench
//
// The number text in both directions, on the values the settings files hold
// (small whole numbers), on single values with 16 digits, and on the far ends
// of the single range, where the powers of ten are no longer exact.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "termio/numtext.hpp"

namespace {

const std::vector<termio::Number> kValues = {14, 50, 1.1f, 0.05f, 1e20f, 1.401298464324817e-45f, 3.4e38f};

void format_number(benchmark::State& state) {
  const termio::Number value = kValues[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) benchmark::DoNotOptimize(termio::format_number(value));
}
BENCHMARK(format_number)->DenseRange(0, static_cast<int>(kValues.size()) - 1);

void parse_number(benchmark::State& state) {
  const std::string text = termio::written_form(kValues[static_cast<std::size_t>(state.range(0))]);
  state.SetLabel(text);
  for (auto _ : state) benchmark::DoNotOptimize(termio::parse_number(text));
}
BENCHMARK(parse_number)->DenseRange(0, static_cast<int>(kValues.size()) - 1);

}  // namespace
