// What one rendered block of groove costs on the audio thread, and how many heap allocations
// it makes (the goal is 0); and what reading a pattern costs on the message thread.

#include "AllocationCounter.h"
#include "engine/GroovePlayer.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;

// count notes spread evenly over lengthBeats, on four keys, each an eighth of the spacing long.
juce::var evenPattern(int count, double lengthBeats)
{
    juce::Array<juce::var> events;
    const double spacing = lengthBeats / count;
    for (int i = 0; i < count; ++i)
    {
        auto* e = new juce::DynamicObject();
        e->setProperty("beat", i * spacing);
        e->setProperty("dur", spacing / 2.0);
        e->setProperty("note", 36 + i % 4);
        events.add(juce::var(e));
    }
    auto* pattern = new juce::DynamicObject();
    pattern->setProperty("lengthBeats", lengthBeats);
    pattern->setProperty("events", events);
    return juce::var(pattern);
}

benchmark::Counter perBlock(const benchmark::State& state, double total)
{
    return benchmark::Counter(total / static_cast<double>(state.iterations()));
}

void reportAllocations(benchmark::State& state, const allocation_counter::Scope& scope)
{
    state.counters["allocs/block"] = benchmark::Counter(static_cast<double>(scope.allocations()) /
                                                        static_cast<double>(state.iterations()));
}

// The host plays on: each block continues the previous one.
void renderWhileHostPlays(benchmark::State& state, int notes, double lengthBeats, int samples, double bpm)
{
    GroovePlayer groove;
    groove.setPattern(evenPattern(notes, lengthBeats));
    juce::MidiBuffer midi;
    midi.ensureSize(64 * 1024);
    const double blockBeats = samples / sampleRate * (bpm / 60.0);
    double ppq = 0.0;
    double messages = 0.0;

    const allocation_counter::Scope allocations;
    for (auto _ : state)
    {
        groove.renderBlock(midi, samples, sampleRate, bpm, ppq, true);
        messages += midi.getNumEvents();
        midi.clear();
        ppq += blockBeats;
    }
    reportAllocations(state, allocations);
    state.counters["msgs/block"] = perBlock(state, messages);
}

void BM_render_64_notes_512_samples(benchmark::State& state)
{
    renderWhileHostPlays(state, 64, 4.0, 512, 120.0);
}
BENCHMARK(BM_render_64_notes_512_samples);

// Every block straddles the loop's end: the host cycles over one block around beat 4 of a
// 4-beat pattern, so each block walks two repetitions and flushes what the last one left on.
void BM_render_64_notes_512_samples_at_loop_end(benchmark::State& state)
{
    GroovePlayer groove;
    groove.setPattern(evenPattern(64, 4.0));
    juce::MidiBuffer midi;
    midi.ensureSize(64 * 1024);
    const double blockBeats = 512 / sampleRate * 2.0;
    double messages = 0.0;

    const allocation_counter::Scope allocations;
    for (auto _ : state)
    {
        groove.renderBlock(midi, 512, sampleRate, 120.0, 4.0 - blockBeats / 2.0, true);
        messages += midi.getNumEvents();
        midi.clear();
    }
    reportAllocations(state, allocations);
    state.counters["msgs/block"] = perBlock(state, messages);
}
BENCHMARK(BM_render_64_notes_512_samples_at_loop_end);

// A quarter-beat loop of four sixteenths in 4096-sample blocks; at 120 bpm a block holds 0.68
// repetitions, at 960 bpm 5.5 and at 1920 bpm 11.
void BM_render_quarter_beat_loop_4096_samples(benchmark::State& state)
{
    renderWhileHostPlays(state, 4, 0.25, 4096, static_cast<double>(state.range(0)));
}
BENCHMARK(BM_render_quarter_beat_loop_4096_samples)->ArgName("bpm")->Arg(120)->Arg(960)->Arg(1920);

// Message thread: reading and sorting a pattern, then the swap under the lock.
void BM_set_pattern(benchmark::State& state)
{
    GroovePlayer groove;
    const auto pattern = evenPattern(static_cast<int>(state.range(0)), 64.0);
    for (auto _ : state)
        groove.setPattern(pattern);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_set_pattern)->ArgName("notes")->Arg(64)->Arg(100000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
