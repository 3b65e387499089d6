// Time to read a record from outside as its number of keys grows, from 1,000 keys to the
// largest page message: the JSON reader alone, and a state block whose tone record holds the
// keys (what a project with such a record costs to open). Every run reads names the process
// has not seen before, as a page's record would bring them.

#include "common/RecordLimits.h"
#include "engine/StateBlock.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// {"<prefix>k0":0,"<prefix>k1":1,...}: `keys` members, or as many as fit in `maxBytes`.
std::string objectOfKeys(const std::string& prefix, long keys, size_t maxBytes)
{
    std::string json = "{";
    for (long i = 0; i < keys; ++i)
    {
        auto member = (i ? ",\"" : "\"") + prefix + "k" + std::to_string(i) + "\":" + std::to_string(i % 128);
        if (json.size() + member.size() + 1 > maxBytes)
            break;
        json += member;
    }
    return json + "}";
}

// The largest page message's worth of keys: as many as its size takes.
constexpr long untilFull = 1L << 30;
const auto envelope =
    std::string(R"({"eventId":"__juce__invoke","payload":{"name":"kvRememberTone","params":[]}})");
const size_t largestRecord = recordLimits::maxMessageBytes - envelope.size();

void readObject(benchmark::State& state)
{
    static int run = 0;
    long keys = 0;
    size_t bytes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto json = objectOfKeys("r" + std::to_string(run++), state.range(0), largestRecord);
        const auto text = juce::String::fromUTF8(json.data(), static_cast<int>(json.size()));
        state.ResumeTiming();

        const auto record = juce::JSON::parse(text);

        state.PauseTiming();
        keys = record.getDynamicObject() != nullptr ? record.getDynamicObject()->getProperties().size() : -1;
        bytes = json.size();
        state.ResumeTiming();
    }
    state.counters["keys"] = static_cast<double>(keys);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void readStateBlock(benchmark::State& state)
{
    static int run = 0;
    long keys = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        StateBlock::Contents contents;
        const auto json = objectOfKeys("s" + std::to_string(run++), state.range(0), largestRecord);
        contents.tone = juce::JSON::parse(juce::String::fromUTF8(json.data(), static_cast<int>(json.size())));
        contents.ui = "{}";
        const auto block = StateBlock::write(contents);
        contents = {};
        state.ResumeTiming();

        const auto read = StateBlock::read(block.toRawUTF8(), static_cast<int>(block.getNumBytesAsUTF8()));

        state.PauseTiming();
        keys = read && read->tone.getDynamicObject() != nullptr
                   ? read->tone.getDynamicObject()->getProperties().size()
                   : -1;
        state.ResumeTiming();
    }
    state.counters["keys"] = static_cast<double>(keys);
}

void keyCounts(benchmark::internal::Benchmark* b)
{
    for (const long keys : {1000L, 10000L, 80000L, 150000L, 320000L, untilFull})
        b->Arg(keys);
    b->Unit(benchmark::kMillisecond)->Iterations(1);
}
} // namespace

BENCHMARK(readObject)->Apply(keyCounts);
BENCHMARK(readStateBlock)->Apply(keyCounts);
BENCHMARK_MAIN();
