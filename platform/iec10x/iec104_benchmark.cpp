// Decoding a buffer of 1,000 frames back to back, as one large TCP read delivers them: U and S
// frames only, I frames only (ASDU of 14 octets), and the three formats mixed. The counter
// "per_frame" is the time per frame.
#include <kestro/iec104.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace kestro::iec104;

constexpr int kFrames = 1000;

enum Mix { kUAndS, kIOnly, kMixed };

std::vector<std::uint8_t> MakeBuffer(Mix mix) {
  const std::vector<std::uint8_t> asdu(14, 0x2a);
  std::vector<std::uint8_t> buffer;
  for (int i = 0; i < kFrames; ++i) {
    const auto number = static_cast<std::uint16_t>(i);
    Frame frame = Frame::U(kUFunctions[i % 6]);
    const int kind = mix == kUAndS ? i % 2 : mix == kIOnly ? 2 : i % 3;
    if (kind == 1) frame = Frame::S(number);
    if (kind == 2) frame = Frame::I(number, number, asdu.data(), asdu.size());
    const std::vector<std::uint8_t> octets = Encode(frame);
    buffer.insert(buffer.end(), octets.begin(), octets.end());
  }
  return buffer;
}

void BM_Decode(benchmark::State& state) {
  const std::vector<std::uint8_t> buffer = MakeBuffer(static_cast<Mix>(state.range(0)));
  for (auto _ : state) {
    const std::uint8_t* next = buffer.data();
    std::size_t left = buffer.size();
    unsigned sequences = 0;
    for (;;) {
      const DecodeResult r = Decode(next, left);
      if (r.status != DecodeResult::Status::kFrame) break;
      sequences += r.frame.receive_sequence;
      next += r.size;
      left -= r.size;
    }
    if (left != 0) state.SkipWithError("the buffer did not decode to its end");
    benchmark::DoNotOptimize(sequences);
  }
  state.counters["per_frame"] =
      benchmark::Counter(static_cast<double>(kFrames) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Decode)->ArgName("mix")->Arg(kUAndS)->Arg(kIOnly)->Arg(kMixed);

}  // namespace
