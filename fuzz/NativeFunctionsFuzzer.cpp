// Feeds the native functions what a page could send: the first byte picks one of the thirteen
// functions, the rest is JSON text for its argument array (a value that is not an array
// becomes the one argument). Every call must complete exactly once with a result that can be
// sent back to the page as JSON, and the processor must keep running blocks.

#include "ProcessorHarness.h"
#include "web/NativeFunctions.h"

#include <algorithm>
#include <cstdlib>

namespace
{
struct Fixture
{
    Fixture()
    {
        NativeFunctionContext context;
        context.updateRecord = [] { return juce::JSON::parse(R"({"latest": "9.9.9"})"); };
        context.retryOnline = [] {};
        context.openInBrowser = [](const juce::String&) {};
        functions = makeNativeFunctions(processor, std::move(context));
    }

    juce::ScopedJuceInitialiser_GUI juce;
    KeyvaneProcessor processor;
    std::vector<NamedNativeFunction> functions;
};

// The framework's JSON parser recurses once per level; pages do not nest deeper than this.
bool nestsTooDeeply(const juce::String& text)
{
    int depth = 0;
    for (auto c : text)
    {
        if (c == '[' || c == '{')
            ++depth;
        if (depth > 64)
            return true;
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // kvSetDirectOutput may remember a port in the data folder, and a processor reads it when
    // it starts: keep both away from the user's own folder.
    static const auto home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                 .getChildFile("keyvane-fuzz-home-" + juce::Uuid().toString());
    home.createDirectory();
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    std::atexit([] { home.deleteRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* fixture = new Fixture(); // lives for the whole run, like the processor in a host
    if (size < 1)
        return 0;

    // The web view hands the framework well-formed UTF-8 JSON text, and the framework's strings
    // trust their UTF-8. Text here is printable ASCII; JSON escapes (\u00e9, \ud83c\udfb9) still
    // bring any character into the values.
    if (std::any_of(data + 1, data + size, [](uint8_t c) { return c < 0x09 || c > 0x7E; }))
        return 0;
    const auto text =
        juce::String::fromUTF8(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    if (nestsTooDeeply(text))
        return 0;

    const auto parsed = juce::JSON::parse(text);
    juce::Array<juce::var> args;
    if (const auto* array = parsed.getArray())
        args = *array;
    else if (!parsed.isVoid())
        args.add(parsed);

    auto& function = fixture->functions[static_cast<size_t>(data[0]) % fixture->functions.size()];
    int completions = 0;
    juce::var result;
    function.body(args,
                  [&](juce::var r)
                  {
                      ++completions;
                      result = std::move(r);
                  });
    if (completions != 1)
        abort();
    juce::ignoreUnused(juce::JSON::toString(result));

    testing_support::runBlock(fixture->processor);
    return 0;
}
