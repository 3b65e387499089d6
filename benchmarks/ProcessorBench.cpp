// Cost of one processBlock, next to a bare JUCE MIDI pass-through processor measured in
// the same run, and the heap allocations per block once the buffers have grown.

#include "AllocationCounter.h"
#include "BenchPorts.h"
#include "Internals.h"
#include "LockCounter.h"
#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <thread>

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

// Runs blocks; `betweenBlocks`, when given, runs after each one outside the timing.
template <typename Processor>
void runBlocks(benchmark::State& state, Processor& processor, Traffic traffic,
               const std::function<void()>& betweenBlocks = {})
{
    juce::AudioBuffer<float> audio(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(8192);
    MidiReport reports[KeyvaneProcessor::queueCapacity];
    const juce::uint8 pageMessage[] = {0xB1, 7, 64};

    // What processBlock itself costs this thread, the audio thread (a port's own thread and the
    // page's end of the queues, run here between blocks, are not counted).
    std::uint64_t allocations = 0, locks = 0;
    auto oneBlock = [&]
    {
        fillIncoming(midi, traffic.incoming);
        if constexpr (std::is_same_v<Processor, KeyvaneProcessor>)
            for (int i = 0; i < traffic.pageMessages; ++i)
                processor.queuePageMidi(pageMessage, 3);
        {
            const allocation_counter::ThreadScope allocationsInBlock;
            const lock_counter::Scope locksInBlock;
            processor.processBlock(audio, midi);
            allocations += allocationsInBlock.allocations();
            locks += locksInBlock.locks();
        }
        // The editor's timer takes the reports of incoming MIDI; it runs on the message thread,
        // so it is here only to keep the queue from filling, and only when there are any.
        if constexpr (std::is_same_v<Processor, KeyvaneProcessor>)
            if (traffic.incoming > 0)
                processor.takeReports(reports, KeyvaneProcessor::queueCapacity);
    };

    for (int i = 0; i < 100; ++i) // let every buffer grow to its working size
    {
        oneBlock();
        if (betweenBlocks)
            betweenBlocks();
    }

    allocations = locks = 0;
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        oneBlock();
        ++blocks;
        if (betweenBlocks)
        {
            state.PauseTiming();
            betweenBlocks();
            state.ResumeTiming();
        }
    }
    state.counters["allocs_per_block"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(blocks));
    state.counters["locks_per_block"] =
        benchmark::Counter(static_cast<double>(locks) / static_cast<double>(blocks));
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

// Runs blocks of a processor whose direct port is open on a port reached as the system's is, on
// the direct sender's thread, after `setUp`. With `drain`, between blocks (outside the timing)
// the sending thread is given the time to take the block off the ring, as the time between real
// blocks gives it, so each block meets the ring as it would in a host; without it (a message
// every other block: the sending thread keeps up on its own) nothing but the block is timed.
void runOnBenchPort(benchmark::State& state, Traffic traffic, bool drain,
                    const std::function<void(KeyvaneProcessor&)>& setUp)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("keyvane-bench-" + juce::Uuid().toString());
    {
        auto ports = std::make_unique<BenchPorts>();
        auto& sent = ports->sent;
        KeyvaneProcessor p(std::move(ports), folder);
        p.prepareToPlay(48000.0, blockSize);
        p.setDirectOutput("Bench Port");
        setUp(p);
        auto& sender = ProcessorInternals::directSender(p);
        const auto waitForTheRing = [&]
        {
            while (DirectSenderInternals::waitingInRing(sender) > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        };
        runBlocks(state, p, traffic, drain ? std::function<void()>(waitForTheRing) : std::function<void()>());
        sender.sendHandedOver();

        // Per block handed over, the warm-up's 100 included.
        const auto blocks = static_cast<double>(state.iterations() + 100);
        state.counters["port_msgs_per_block"] = benchmark::Counter(static_cast<double>(sent.load()) / blocks);
        state.counters["dropped_per_block"] =
            benchmark::Counter(static_cast<double>(sender.droppedMessages()) / blocks);
        p.setPlayHead(nullptr);
    }
    folder.deleteRecursively();
}

// A host at 120 BPM, playing (its position moving on by a block at each call) or stopped.
class BenchHead final : public juce::AudioPlayHead
{
public:
    explicit BenchHead(bool isPlaying) : playing(isPlaying) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(120.0);
        info.setPpqPosition(ppq);
        info.setIsPlaying(playing);
        if (playing)
            ppq += blockSize / 24000.0;
        return info;
    }

private:
    const bool playing;
    mutable double ppq = 0.0;
};

// The idle block with the direct port open. A block that hands nothing to the port does not
// read the time. With the MIDI clock on and the host playing, about one pulse every other block
// goes to the sender's ring (and that block reads the time); blocks come here some 100,000 times
// faster than real time, so once the ring and the sender's list are full the pulses are dropped
// (and counted): the figure is the block's cost, not a delivery test (the timing tests deliver
// every pulse). With the host stopped the clock sends nothing.
void runIdleOnPort(benchmark::State& state, bool playing, bool clockOn)
{
    BenchHead head(playing);
    runOnBenchPort(state, {}, false,
                   [&head, clockOn](KeyvaneProcessor& p)
                   {
                       p.setClock(clockOn);
                       p.setPlayHead(&head);
                   });
}

void BM_Keyvane_Idle_PortOpen(benchmark::State& state)
{
    runIdleOnPort(state, true, false);
}

void BM_Keyvane_Idle_ClockOn(benchmark::State& state)
{
    runIdleOnPort(state, true, true);
}

void BM_Keyvane_Idle_ClockOn_Stopped(benchmark::State& state)
{
    runIdleOnPort(state, false, true);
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

// The busy block with the direct port open and echo on: the incoming MIDI and everything the
// processor generates go to a port reached as the system's is, on the direct sender's thread.
void BM_Keyvane_Busy_DirectPortEcho(benchmark::State& state)
{
    runOnBenchPort(state, {128, 32}, true, [](KeyvaneProcessor& p) { p.setEcho(true); });
}
} // namespace

BENCHMARK(BM_PassThrough_Idle);
BENCHMARK(BM_Keyvane_Idle);
BENCHMARK(BM_Keyvane_Idle_PortOpen);
BENCHMARK(BM_Keyvane_Idle_ClockOn);
BENCHMARK(BM_Keyvane_Idle_ClockOn_Stopped);
BENCHMARK(BM_PassThrough_Busy);
BENCHMARK(BM_Keyvane_Busy);
BENCHMARK(BM_Keyvane_Busy_DirectPortEcho);

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
