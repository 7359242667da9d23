// The frame splitter's cost per byte: one read holding N small frames, and one
// large frame arriving in 4 KiB reads. Linear work shows as a flat time per
// byte across the rows; "work/byte" is the splitter's own count of bytes
// unscrambled, copied or moved, divided by the bytes received.
#include "common/framing.h"

#include <benchmark/benchmark.h>

using namespace zv;

namespace {

constexpr std::int32_t kKey = 123457;

void ManyFramesInOneBuffer(benchmark::State &state)
{
    const auto frames = static_cast<int>(state.range(0));
    const QByteArray one = encodeFrame({QStringLiteral("U_HAND0.5")}, kKey);
    QByteArray wire;
    wire.reserve(one.size() * frames);
    for (int i = 0; i < frames; ++i)
        wire += one;
    std::uint64_t worked = 0;
    for (auto _ : state) {
        FrameSplitter splitter;
        splitter.setKey(kKey);
        splitter.append(wire);
        int yielded = 0;
        while (auto m = splitter.next())
            ++yielded;
        if (yielded != frames)
            state.SkipWithError("frames lost");
        worked = splitter.bytesWorked();
        benchmark::DoNotOptimize(yielded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * wire.size());
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["work/byte"] = static_cast<double>(worked) / static_cast<double>(wire.size());
}
BENCHMARK(ManyFramesInOneBuffer)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void LargeFrameIn4KiBReads(benchmark::State &state)
{
    QStringList fields{QStringLiteral("big")};
    for (int i = 0; i < state.range(0); ++i)
        fields.append(QString(100, u'z'));
    const QByteArray frame = encodeFrame(fields, kKey);
    std::uint64_t worked = 0;
    for (auto _ : state) {
        FrameSplitter splitter;
        splitter.setKey(kKey);
        std::optional<Message> m;
        for (qsizetype at = 0; at < frame.size(); at += 4096) {
            splitter.append(QByteArrayView(frame).sliced(at, std::min<qsizetype>(4096, frame.size() - at)));
            m = splitter.next();
        }
        if (!m)
            state.SkipWithError("frame lost");
        worked = splitter.bytesWorked();
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frame.size());
    state.counters["work/byte"] = static_cast<double>(worked) / static_cast<double>(frame.size());
}
BENCHMARK(LargeFrameIn4KiBReads)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
