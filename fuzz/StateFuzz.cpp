// Whatever bytes a host might hand over, first to the state-block codec alone, then restored
// into a processor that then saves and runs one block.
// Invariants: nothing crashes or trips a sanitizer; the codec reads nothing from a block that
// is not a JSON object, and what it reads writes back to text that it reads to the same text
// again; a block that is not a JSON object or array leaves the processor's saved state byte
// for byte as it was; a saved state restores to itself.

#include "FakeMidiPorts.h"
#include "ProcessorHarness.h"
#include "engine/StateBlock.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace testing_support;

namespace
{
void check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "state_fuzz: %s\n", what);
        std::abort();
    }
}

// What the block says as JSON, read the plain way: text up to the first zero byte.
bool isJsonObjectOrArray(const uint8_t* data, size_t size)
{
    size_t length = 0;
    while (length < size && data[length] != 0)
        ++length;
    if (!juce::CharPointer_UTF8::isValidString(reinterpret_cast<const char*>(data), static_cast<int>(length)))
        return false; // the processor refuses it; the plain reader could not read it either
    const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(length));
    return juce::JSON::parse(text).isObject();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) // deep nesting in the plain reader below must stay within the stack
        return 0;

    // The codec alone.
    const auto contents = StateBlock::read(data, static_cast<int>(size));
    if (contents)
    {
        check(size > 0 && isJsonObjectOrArray(data, size),
              "the codec read a block that is not a JSON object");
        const auto text = StateBlock::write(*contents);
        const auto again = StateBlock::read(text.toRawUTF8(), static_cast<int>(text.getNumBytesAsUTF8()));
        check(again.has_value(), "the codec could not read the text it wrote");
        // A block without a size (w and h 0, as a fresh instance saves) restores to the smallest
        // size, so the text settles after one restore and must stay the same from then on.
        const auto settled = StateBlock::write(*again);
        const auto third =
            StateBlock::read(settled.toRawUTF8(), static_cast<int>(settled.getNumBytesAsUTF8()));
        check(third.has_value() && StateBlock::write(*third) == settled,
              "the codec's text did not read back to itself after one restore");
    }

    // No system MIDI ports and a data folder of the fuzzer's own: only the state is under test.
    static const juce::TemporaryFile dataFolder;
    KeyvaneProcessor p(std::make_unique<testing_support::FakeMidiPorts>(std::vector<juce::String>{}),
                       dataFolder.getFile());
    p.selectTone(juce::JSON::parse(R"({"name": "Before", "msb": 1, "pc": 2, "ch": 3})"));
    p.setPageState("before");
    p.setEditorSize(800, 600);
    testing_support::runBlock(p, {}, 64);
    const auto before = savedBytes(p);

    p.setStateInformation(data, static_cast<int>(size));
    const auto after = savedBytes(p);
    const auto sent = testing_support::runBlock(p, {}, 64);

    // The nesting limit and the UTF-8 check refuse more than the plain reader, never less.
    if (size == 0 || !isJsonObjectOrArray(data, size))
    {
        check(after == before, "a block that is not a JSON object or array changed the saved state");
        check(sent.empty(), "a block that is not a JSON object or array sent MIDI");
    }

    // Once restored, the saved text restores to itself.
    restore(p, after);
    const auto again = savedBytes(p);
    restore(p, again);
    check(savedBytes(p) == again, "a saved state did not restore to itself");
    return 0;
}
