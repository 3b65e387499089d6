/*
 * Builds the table of named functions that a web page can call, and connects each to the processor
 * or to a callback from the context. A call's arguments go to a small body function, and
 * completing() hands the body's return value to the framework's completion. The bodies check the
 * argument's presence or type where it matters, since the page may send anything or nothing. The
 * functions keep a plain pointer to the processor, which must therefore outlive them.
 */
#include "web/NativeFunctions.h"

#include "common/Numbers.h"

namespace
{
using Args = juce::Array<juce::var>;

// Gives a void value when there are no arguments, so callers can test the type or convert it
// without looking at the count first.
juce::var firstArgument(const Args& args)
{
    return args.isEmpty() ? juce::var() : args.getReference(0);
}

juce::var selectTone(KeyvaneProcessor& processor, const Args& args)
{
    // Anything but an object is ignored, yet the page still gets true: the answer says that the
    // call was handled, not that a tone was taken.
    if (const auto tone = firstArgument(args); tone.isObject())
        processor.selectTone(tone);
    return true;
}

juce::var rememberTone(KeyvaneProcessor& processor, const Args& args)
{
    if (const auto tone = firstArgument(args); tone.isObject())
        processor.rememberTone(tone);
    return true;
}

juce::var setDirectOutput(KeyvaneProcessor& processor, const Args& args)
{
    // The answer is the processor's own, not a fixed true as in selectTone.
    return processor.setDirectOutput(firstArgument(args).toString());
}

juce::var setEcho(KeyvaneProcessor& processor, const Args& args)
{
    // A missing argument switches the echo off. The state is then read back, so the page sees what
    // is in force and not what it asked for.
    processor.setEcho(!args.isEmpty() && static_cast<bool>(args.getReference(0)));
    return processor.isEchoOn();
}

juce::var setClock(KeyvaneProcessor& processor, const Args& args)
{
    // A missing argument counts as off here too.
    return processor.setClock(!args.isEmpty() && static_cast<bool>(args.getReference(0)));
}

// Milliseconds as an int (truncated, saturating); no argument means 0. The processor holds the
// value to its range and answers with what is in force.
juce::var setDirectLatency(KeyvaneProcessor& processor, const Args& args)
{
    return processor.setDirectLatency(numbers::toInt(firstArgument(args)));
}

// Queues one raw message of 1 to 3 bytes, taken as they come. The bytes go to the processor's
// queue directly, without a juce::MidiMessage: that class insists on a status byte and a
// length that fits it, and the page may send neither. The processor drops a message that does
// not begin with a status byte when it builds the block.
juce::var sendMidi(KeyvaneProcessor& processor, const Args& args)
{
    const auto* bytes = firstArgument(args).getArray();
    // getArray() gives null for anything that is not an array. The upper limit of 3 also keeps the
    // loop below inside the fixed buffer.
    if (bytes == nullptr || bytes->isEmpty() || bytes->size() > 3)
        return true;

    std::array<juce::uint8, 3> message{};
    for (int i = 0; i < bytes->size(); ++i)
        message[static_cast<size_t>(i)] = numbers::toByte(bytes->getReference(i));
    // Only the bytes received are queued, not the zero padding: [144, 60, 100] passes a length of
    // 3 and [248] a length of 1.
    processor.queuePageMidi(message.data(), bytes->size());
    return true;
}

juce::var playGroove(KeyvaneProcessor& processor, const Args& args)
{
    // The groove is passed on as it came, whatever its type; only a call without arguments is
    // dropped here.
    if (!args.isEmpty())
        processor.playGroove(args.getReference(0));
    return true;
}

juce::var stopGroove(KeyvaneProcessor& processor, const Args&)
{
    processor.stopGroove();
    return true;
}

juce::var saveState(KeyvaneProcessor& processor, const Args& args)
{
    // A call without arguments leaves the stored state alone instead of replacing it with an empty
    // text.
    if (!args.isEmpty())
        processor.setPageState(args.getReference(0).toString());
    return true;
}

// Returns the page's state text and the current tone together, so that a page can restore both
// with one call.
juce::var loadState(KeyvaneProcessor& processor, const Args&)
{
    auto* state = new juce::DynamicObject();
    state->setProperty("ui", processor.getPageState());
    state->setProperty("tone", processor.getCurrentTone());
    return juce::var(state);
}

// The update record is a parameter because it comes from the context's callback, while the version
// is fixed at build time and the rest is read at the moment of the call.
juce::var info(KeyvaneProcessor& processor, const juce::var& updateRecord)
{
    auto* record = new juce::DynamicObject();
    record->setProperty("version", JucePlugin_VersionString);
    record->setProperty("host", juce::PluginHostType().getHostDescription());
    record->setProperty("format", formatName(processor.wrapperType));
    record->setProperty("bpm", processor.getHostBpm());
    record->setProperty("playing", processor.isHostPlaying());
    record->setProperty("update", updateRecord);
    record->setProperty("clock", processor.isClockOn());
    record->setProperty("directLatency", processor.getDirectLatency());
    return juce::var(record);
}

bool isSecureWebAddress(const juce::String& text)
{
    return text.startsWithIgnoreCase("https://");
}

// Wraps a body that returns its result into the framework's signature.
template <typename Body>
juce::WebBrowserComponent::NativeFunction completing(Body body)
{
    return [body = std::move(body)](const Args& args,
                                    juce::WebBrowserComponent::NativeFunctionCompletion complete)
    { complete(body(args)); };
}
} // namespace

juce::String formatName(juce::AudioProcessor::WrapperType type)
{
    // The position in this table is the numeric value of the wrapper type, so the order must
    // follow JUCE's enum: VST3 is 2 and finds the third name. A name inserted elsewhere would
    // shift all those after it.
    static constexpr const char* names[] = {"Undefined", "VST",        "VST3",  "AU", "AUv3",
                                            "AAX",       "Standalone", "Unity", "LV2"};
    const auto index = static_cast<int>(type);
    // A type beyond the table gives an empty text instead of reading past its end.
    return index >= 0 && index < static_cast<int>(std::size(names)) ? names[index] : "";
}

std::vector<NamedNativeFunction> makeNativeFunctions(KeyvaneProcessor& processor,
                                                     NativeFunctionContext context)
{
    auto* p = &processor;
    // Adapts a plain function to the framework's signature. The resulting function holds its own
    // copies of p and body, so it does not depend on this local helper after the return.
    const auto onProcessor = [p](juce::var (*body)(KeyvaneProcessor&, const Args&))
    { return completing([p, body](const Args& args) { return body(*p, args); }); };

    // The context's callbacks are copied into the functions that use them, because `context` ends
    // with this call. kvInfo calls updateRecord() on each request, so a record that arrives later
    // is still reported.
    return {
        {"kvSelectTone", onProcessor(selectTone)},
        {"kvRememberTone", onProcessor(rememberTone)},
        {"kvMidiOutputs", completing([p](const Args&) { return p->midiOutputs(); })},
        {"kvSetDirectOutput", onProcessor(setDirectOutput)},
        {"kvSetEcho", onProcessor(setEcho)},
        {"kvSendMidi", onProcessor(sendMidi)},
        {"kvPlayGroove", onProcessor(playGroove)},
        {"kvStopGroove", onProcessor(stopGroove)},
        {"kvSaveState", onProcessor(saveState)},
        {"kvLoadState", onProcessor(loadState)},
        {"kvInfo", completing([p, updateRecord = context.updateRecord](const Args&)
                              { return info(*p, updateRecord()); })},
        {"kvOpenExternal", completing(
                               [openInBrowser = context.openInBrowser](const Args& args)
                               {
                                   if (const auto text = firstArgument(args).toString();
                                       isSecureWebAddress(text))
                                       openInBrowser(text);
                                   // The answer is true even when the address was refused or the
                                   // browser callback started nothing.
                                   return juce::var(true);
                               })},
        {"kvRetryOnline", completing(
                              [retryOnline = context.retryOnline](const Args&)
                              {
                                  // The callback has returned before the page gets its answer,
                                  // which says nothing about whether the retry succeeded.
                                  retryOnline();
                                  return juce::var(true);
                              })},
        {"kvSetClock", onProcessor(setClock)},
        {"kvSetDirectLatency", onProcessor(setDirectLatency)},
    };
}
