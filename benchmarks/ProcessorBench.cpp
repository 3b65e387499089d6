// Cost of one processBlock, next to a bare JUCE MIDI pass-through processor measured in
// the same run, and the heap allocations per block once the buffers have grown.

#include "AllocationCounter.h"
#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int blockSize = 512;

// The least a JUCE MIDI plug-in does, as the framework's project template writes it: no
// denormals, silence the audio, leave the MIDI as it is.
class PassThroughProcessor final : public juce::AudioProcessor
{
public:
    PassThroughProcessor()
        : AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return "PassThrough"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer&) override
    {
        const juce::ScopedNoDenormals noDenormals;
        audio.clear();
    }
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

// Incoming traffic of a busy block: 128 notes and controllers spread over the block.
void fillIncoming(juce::MidiBuffer& midi, int messages)
{
    midi.clear();
    for (int i = 0; i < messages; ++i)
    {
        const auto status = static_cast<juce::uint8>(i % 3 == 0 ? 0xB0 : 0x90);
        const juce::uint8 bytes[] = {status, static_cast<juce::uint8>(i % 128), 100};
        midi.addEvent(bytes, 3, i * blockSize / messages);
    }
}

struct Traffic
{
    int incoming = 0;
    int pageMessages = 0;
};

template <typename Processor>
void runBlocks(benchmark::State& state, Processor& processor, Traffic traffic)
{
    juce::AudioBuffer<float> audio(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(8192);
    MidiReport reports[KeyvaneProcessor::queueCapacity];
    const juce::uint8 pageMessage[] = {0xB1, 7, 64};

    auto oneBlock = [&]
    {
        fillIncoming(midi, traffic.incoming);
        if constexpr (std::is_same_v<Processor, KeyvaneProcessor>)
            for (int i = 0; i < traffic.pageMessages; ++i)
                processor.queuePageMidi(pageMessage, 3);
        processor.processBlock(audio, midi);
        if constexpr (std::is_same_v<Processor, KeyvaneProcessor>)
            processor.takeReports(reports, KeyvaneProcessor::queueCapacity); // the editor's timer
    };

    for (int i = 0; i < 100; ++i) // let every buffer grow to its working size
        oneBlock();

    const allocation_counter::Scope allocations;
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        oneBlock();
        ++blocks;
    }
    state.counters["allocs_per_block"] =
        benchmark::Counter(static_cast<double>(allocations.allocations()) / static_cast<double>(blocks));
}

void BM_PassThrough_Idle(benchmark::State& state)
{
    PassThroughProcessor p;
    runBlocks(state, p, {});
}

void BM_Keyvane_Idle(benchmark::State& state)
{
    KeyvaneProcessor p;
    p.prepareToPlay(48000.0, blockSize);
    runBlocks(state, p, {});
}

void BM_PassThrough_Busy(benchmark::State& state)
{
    PassThroughProcessor p;
    runBlocks(state, p, {128, 0});
}

void BM_Keyvane_Busy(benchmark::State& state)
{
    KeyvaneProcessor p;
    p.prepareToPlay(48000.0, blockSize);
    runBlocks(state, p, {128, 32});
}
} // namespace

BENCHMARK(BM_PassThrough_Idle);
BENCHMARK(BM_Keyvane_Idle);
BENCHMARK(BM_PassThrough_Busy);
BENCHMARK(BM_Keyvane_Busy);

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
