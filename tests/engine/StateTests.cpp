// The state block as the host saves and restores it, through a real processor: the texts it
// writes, every way a block restores, the program and the tone a host gets back. About 410
// lines, most of them the table of blocks and what each restores.

#include "ProcessorHarness.h"
#include "common/JsonNesting.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

using namespace testing_support;

namespace
{
// A processor that has sent its tone and holds a page state and an editor size.
void giveEarlierState(KeyvaneProcessor& p)
{
    // Keep this record in step with earlierToneJson below: the table test compares the tone left
    // after a restore with that text, so a change to one alone breaks the rows that leave the tone
    // as it was.
    p.selectTone(record(R"({"name": "Earlier", "msb": 9, "pc": 9, "ch": 3})"));
    // Sends the selected tone now. Without this block its messages would still be waiting, and the
    // later checks that a restore sends nothing would see them.
    runBlock(p);
    p.setPageState("earlier page");
    p.setEditorSize(800, 600);
}

constexpr const char* earlierToneJson = R"({"name": "Earlier", "msb": 9, "pc": 9, "ch": 3})";
} // namespace

TEST(State, a_fresh_processor_saves_the_48_byte_default_text)
{
    KeyvaneProcessor p;
    // The block starts with 29 bytes of other text, so a save that appended to the host's block
    // instead of replacing its content would fail the comparison.
    juce::MemoryBlock block("leftover content that must go", 29);
    p.getStateInformation(block);
    // Built from pointer and size rather than as a C string, so a stray byte after the closing
    // brace, even a zero, would show up in the text and in its length.
    const std::string text(static_cast<const char*>(block.getData()), block.getSize());
    EXPECT_EQ(text, R"({"tone": null, "ui": "", "w": 0, "h": 0, "v": 2})");
    EXPECT_EQ(text.size(), 48u);
}

TEST(State, the_editor_size_is_saved_on_one_line)
{
    KeyvaneProcessor p;
    p.setEditorSize(1000, 700);
    const auto text = savedBytes(p);
    EXPECT_EQ(text, R"({"tone": null, "ui": "", "w": 1000, "h": 700, "v": 2})");
    // The default text has 48 bytes; "1000" in place of "0" adds three and "700" in place of "0"
    // adds two, which makes 53.
    EXPECT_EQ(text.size(), 53u);
}

TEST(State, the_tone_is_saved_with_every_key_the_page_gave_in_its_order)
{
    KeyvaneProcessor p;
    p.selectTone(record(
        R"({"name": "Grand", "id": "g-1", "msb": 0, "lsb": 68, "pc": 0, "ch": 1, "tags": ["a", 2.5]})"));
    // Compared as text, because key order and number spelling are part of the promise: "id" and
    // "tags" play no part in the MIDI a tone sends, yet they come back in place, with 2.5 still
    // written as 2.5.
    EXPECT_EQ(savedBytes(p),
              R"({"tone": {"name": "Grand", "id": "g-1", "msb": 0, "lsb": 68, "pc": 0, "ch": 1, )"
              R"("tags": ["a", 2.5]}, "ui": "", "w": 0, "h": 0, "v": 2})");
}

TEST(State, page_state_is_saved_escaped_as_json_and_non_ascii_as_utf8)
{
    KeyvaneProcessor p;
    // "Flügel "♪"\n🎹\ end" with a tab: quotes, backslash and control characters are escaped,
    // everything else is written as its UTF-8 bytes.
    p.setPageState(juce::String::fromUTF8("Fl\xC3\xBCgel \"\xE2\x99\xAA\"\n\xF0\x9F\x8E\xB9\\ end\t"));
    // In C++ a hex escape takes in all the hex digits that follow it. These literals work because
    // a letter such as g, a quote or a backslash comes next; text starting with a to f or a digit
    // would have to go into a separate literal.
    EXPECT_EQ(
        savedBytes(p),
        "{\"tone\": null, \"ui\": \"Fl\xC3\xBCgel \\\"\xE2\x99\xAA\\\"\\n\xF0\x9F\x8E\xB9\\\\ end\\t\", "
        "\"w\": 0, \"h\": 0, \"v\": 2}");

    KeyvaneProcessor reopened;
    restore(reopened, savedBytes(p));
    EXPECT_EQ(reopened.getPageState(), p.getPageState());
}

TEST(State, restoring_a_state_block)
{
    // One row of the table: the block to restore over the earlier state, and what the processor
    // must hold and send afterwards.
    struct Case
    {
        const char* name;
        // A std::string, so that a row can hold a zero byte. Such rows need the s suffix on their
        // literal; a plain literal would be cut at the zero before it reached the processor.
        std::string block;
        // When true, the loop compares the whole saved state with the one from before and skips
        // the fields below, which such rows fill with placeholders.
        bool changesNothing;
        juce::String pageState;
        // The rows pin the limits: width 360 to 3000, height 420 to 2000. A stored 5000 x 100
        // becomes 3000 x 420, and 10 x 5 becomes 360 x 420. If either side is 0 or less there is
        // no size at all, so 900 x 0 gives 0 x 0 and not 900 x 420.
        int width, height;
        // A borrowed pointer: the string behind it must outlive the table, which is why
        // trimmedTone is a named local and not a temporary. It is null in rows that change
        // nothing.
        const char* tone; // JSON of the current tone afterwards
        // What the first block after the restore sends. It is empty when the block brings no tone
        // object, because the earlier tone stays current without being sent again.
        std::vector<Bytes> nextBlock;
    };
    using namespace std::string_literals;
    // A tone nested 300 deep, as the reader keeps it: the block is level 1, the tone's arrays
    // levels 2 to 256, then null.
    const auto trimmedTone = std::string(255, '[') + "null" + std::string(255, ']');
    // A block that parses to an object or an array counts as a state, and members it lacks fall
    // back: no "ui" clears the page state, no "v" or a "v" of 1 ignores the size. Text that does
    // not parse, or parses to a bare string or number, leaves everything as it was. Members of
    // another type are converted: "1500px" gives 1500, and true gives 1, which is then raised to
    // the least height of 420.
    const std::vector<Case> cases = {
        {"size clamps, no ui clears the page state",
         R"({"v": 2, "w": 5000, "h": 100})",
         false,
         "",
         3000,
         420,
         earlierToneJson,
         {}},
        {"a size below 0 is none", R"({"v": 2, "w": 10, "h": -5})", false, "", 0, 0, earlierToneJson, {}},
        {"size clamps from below", R"({"v": 2, "w": 10, "h": 5})", false, "", 360, 420, earlierToneJson, {}},
        {"a size of 0 x 0 is none", R"({"v": 2, "w": 0, "h": 0})", false, "", 0, 0, earlierToneJson, {}},
        {"a width of 0 is none", R"({"v": 2, "w": 0, "h": 700})", false, "", 0, 0, earlierToneJson, {}},
        {"a height of 0 is none", R"({"v": 2, "w": 900, "h": 0})", false, "", 0, 0, earlierToneJson, {}},
        {"size within range",
         R"({"v": 2, "w": 1200, "h": 900, "ui": "x"})",
         false,
         "x",
         1200,
         900,
         earlierToneJson,
         {}},
        {"version 2 without a size", R"({"v": 2})", false, "", 0, 0, earlierToneJson, {}},
        {"later version", R"({"v": 3, "w": 1000, "h": 700})", false, "", 1000, 700, earlierToneJson, {}},
        {"version 1 restores no size",
         R"({"v": 1, "w": 900, "h": 700})",
         false,
         "",
         0,
         0,
         earlierToneJson,
         {}},
        {"no version restores no size",
         R"({"w": 900, "h": 700, "ui": "kept"})",
         false,
         "kept",
         0,
         0,
         earlierToneJson,
         {}},
        {"a tone object is selected again",
         R"({"tone": {"msb": 0, "lsb": 1, "pc": 4, "ch": 1}, "ui": "{}", "v": 2})",
         false,
         "{}",
         0,
         0,
         R"({"msb": 0, "lsb": 1, "pc": 4, "ch": 1})",
         {{0xB0, 0x00, 0x00}, {0xB0, 0x20, 0x01}, {0xC0, 0x04}}},
        {"an array tone is selected and sends nothing", R"({"tone": [], "v": 2})", false, "", 0, 0, "[]", {}},
        {"a null tone leaves the tone", R"({"tone": null, "v": 2})", false, "", 0, 0, earlierToneJson, {}},
        {"a number tone leaves the tone", R"({"tone": 5, "v": 2})", false, "", 0, 0, earlierToneJson, {}},
        {"a text tone leaves the tone",
         R"({"tone": "{\"pc\": 1}", "v": 2})",
         false,
         "",
         0,
         0,
         earlierToneJson,
         {}},
        {"an array state", "[1, 2]", false, "", 0, 0, earlierToneJson, {}},
        {"members of other types convert",
         R"({"ui": 42, "v": "2", "w": "1500px", "h": true})",
         false,
         "42",
         1500,
         420,
         earlierToneJson,
         {}},
        {"an object page state keeps its JSON text",
         R"({"ui": {"page": [1, 2]}, "v": 2})",
         false,
         R"({"page": [1, 2]})",
         0,
         0,
         earlierToneJson,
         {}},
        {"numbers beyond the int range saturate (a height below 0 is none)",
         R"({"v": 2, "w": 1e300, "h": -1e300})",
         false,
         "",
         0,
         0,
         earlierToneJson,
         {}},
        {"numbers beyond the int range saturate",
         R"({"v": 2, "w": 1e300, "h": 1e300})",
         false,
         "",
         3000,
         2000,
         earlierToneJson,
         {}},
        {"the text ends at a zero byte",
         "{\"v\": 2, \"w\": 1000, \"h\": 700}\0{garbage"s,
         false,
         "",
         1000,
         700,
         earlierToneJson,
         {}},
        {"non-ASCII page state",
         "{\"ui\": \"\xC3\xA9t\xC3\xA9\", \"v\": 2}",
         false,
         juce::String::fromUTF8("\xC3\xA9t\xC3\xA9"),
         0,
         0,
         earlierToneJson,
         {}},

        {"invalid text", R"({"v": 2, "w": )", true, {}, 0, 0, nullptr, {}},
        {"not JSON", "not json at all", true, {}, 0, 0, nullptr, {}},
        {"a JSON text value", R"("just text")", true, {}, 0, 0, nullptr, {}},
        {"a JSON number", "42", true, {}, 0, 0, nullptr, {}},
        {"an empty block", "", true, {}, 0, 0, nullptr, {}},
        {"a zero byte cuts the object short", "{\"v\": 2\0, \"w\": 1000}"s, true, {}, 0, 0, nullptr, {}},
        {"a zero byte first", "\0{\"v\": 2}"s, true, {}, 0, 0, nullptr, {}},
        {"bytes that are not UTF-8", "{\"ui\": \"\xFF\xFE\", \"v\": 2}", true, {}, 0, 0, nullptr, {}},
        {"nesting deeper than the reader allows keeps the rest of the block",
         "{\"v\": 2, \"ui\": \"kept\", \"tone\": " + std::string(300, '[') + std::string(300, ']') + "}",
         false,
         "kept",
         0,
         0,
         trimmedTone.c_str(),
         {}},
    };

    // Each row gets its own processor, so no row depends on what an earlier one restored and rows
    // can be added or reordered freely.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KeyvaneProcessor p;
        giveEarlierState(p);
        const auto before = savedBytes(p);

        restore(p, c.block);

        if (c.changesNothing)
        {
            EXPECT_EQ(savedBytes(p), before);
            // The saved text cannot show a tone that is waiting to be sent, so a rejected block
            // must also leave the next block without MIDI.
            EXPECT_TRUE(runBlock(p).empty());
            // Needed as well as tidy: the tone of these rows is a null pointer and must not reach
            // the comparison below.
            continue;
        }
        EXPECT_EQ(p.getPageState(), c.pageState);
        EXPECT_EQ(p.getEditorWidth(), c.width);
        EXPECT_EQ(p.getEditorHeight(), c.height);
        EXPECT_EQ(jsonOf(p.getCurrentTone()), c.tone);
        EXPECT_EQ(bytesOf(runBlock(p)), c.nextBlock);
    }
}

TEST(State, a_null_block_changes_nothing)
{
    KeyvaneProcessor p;
    giveEarlierState(p);
    const auto before = savedBytes(p);
    p.setStateInformation(nullptr, 10);
    // The text is valid on purpose. An object without "ui" would clear the page state, so the
    // comparison below fails if the negative size is not turned away.
    p.setStateInformation("{}", -1);
    EXPECT_EQ(savedBytes(p), before);
}

TEST(State, brackets_inside_strings_do_not_count_as_nesting)
{
    KeyvaneProcessor p;
    // Ten thousand brackets that are never closed. If those inside the string counted, the tone
    // after them would lie far beyond the depth limit and come back as null; its real levels are 2
    // to 201, within the 256 allowed.
    const auto brackets = std::string(5000, '[') + std::string(5000, '{');
    restore(p, R"({"ui": ")" + brackets + R"(", "tone": )" + std::string(200, '[') + std::string(200, ']') +
                   R"(, "v": 2})");
    EXPECT_EQ(p.getPageState().toStdString(), brackets);
    EXPECT_TRUE(p.getCurrentTone().isArray()) << "a tone nested 200 deep is still restored";
}

TEST(State, saving_right_after_a_restore_gives_back_the_same_tone_object)
{
    const std::string saved =
        R"({"tone": {"name": "Strings", "id": "s-2", "msb": 0, "lsb": 1, "pc": 4, "ch": 1, )"
        R"("extra": {"list": [1, 2.5, "x"], "flag": true}}, "ui": "{\"page\": 1}", "w": 1000, )"
        R"("h": 700, "v": 2})";
    KeyvaneProcessor p;
    restore(p, saved);
    // No block runs between restore and save, so the tone must be current as soon as the restore
    // returns and not once the audio side has taken it up.
    EXPECT_EQ(savedBytes(p), saved);
}

TEST(State, a_remembered_tone_is_sent_at_the_first_block_after_reopening)
{
    KeyvaneProcessor p;
    // Unlike selectTone, this makes the tone current for saving without queuing its messages.
    p.rememberTone(record(R"({"pc": 7})"));
    EXPECT_TRUE(runBlock(p).empty()) << "remembering sends nothing now";
    const auto saved = savedBytes(p);
    EXPECT_EQ(saved, R"({"tone": {"pc": 7}, "ui": "", "w": 0, "h": 0, "v": 2})");

    KeyvaneProcessor reopened;
    restore(reopened, saved);
    // The tone has no bank and no channel, so it is a single Program Change on channel 1: status
    // 0xC0, program 7.
    EXPECT_EQ(bytesOf(runBlock(reopened)), (std::vector<Bytes>{{0xC0, 0x07}}));
    EXPECT_EQ(bytesOf(runBlock(reopened)), (std::vector<Bytes>{{0xC0, 0x07}})) << "sent again once";
    EXPECT_TRUE(runBlock(reopened).empty());
}

TEST(State, a_restored_tone_reaches_the_host_when_it_throws_the_first_block_away)
{
    // Ardour runs an LV2 plug-in once right after restoring it, to measure its latency, and
    // throws that block's MIDI away; the next block is the first the track sends on.
    const std::vector<Bytes> tone{{0xB9, 0x00, 0x79}, {0xB9, 0x20, 0x05}, {0xC9, 0x03}};
    KeyvaneProcessor p;
    // Channel 10 is 9 on the wire, giving status bytes 0xB9 and 0xC9, and bank MSB 121 is 0x79.
    restore(p, R"({"tone": {"msb": 121, "lsb": 5, "pc": 3, "ch": 10}, "ui": "", "v": 2})");

    runBlock(p); // thrown away
    EXPECT_EQ(bytesOf(runBlock(p)), tone);
    EXPECT_TRUE(runBlock(p).empty()) << "no more than one repeat";
}

TEST(State, a_tone_selected_after_a_restore_replaces_the_repeat_and_goes_out_once)
{
    KeyvaneProcessor p;
    restore(p, R"({"tone": {"pc": 3}, "v": 2})");
    // One of the two sendings after a restore is now used up and the repeat is still due, which is
    // the moment the next selection has to deal with.
    EXPECT_EQ(bytesOf(runBlock(p)), (std::vector<Bytes>{{0xC0, 0x03}}));

    // A repeat left in place would put program 3 into this block or the one after, and a repeat
    // passed on to the new tone would fill the block that must be empty.
    p.selectTone(record(R"({"pc": 9})"));
    EXPECT_EQ(bytesOf(runBlock(p)), (std::vector<Bytes>{{0xC0, 0x09}}));
    EXPECT_TRUE(runBlock(p).empty());

    p.selectTone(record(R"({"pc": 10})"));
    EXPECT_EQ(bytesOf(runBlock(p)), (std::vector<Bytes>{{0xC0, 0x0A}}));
    EXPECT_TRUE(runBlock(p).empty()) << "a selected tone goes out once";
}

TEST(State, the_host_program_comes_back_with_the_state_without_a_program_change)
{
    KeyvaneProcessor p;
    p.setCurrentProgram(5);
    runBlock(p);
    const auto saved = savedBytes(p);
    EXPECT_EQ(saved, R"({"tone": null, "ui": "", "w": 0, "h": 0, "v": 2, "program": 5})");

    // Save at the first program, select another, restore: the first program is back.
    KeyvaneProcessor q;
    const auto atFirst = savedBytes(q);
    EXPECT_EQ(atFirst, R"({"tone": null, "ui": "", "w": 0, "h": 0, "v": 2})")
        << "a default block is unchanged";
    q.setCurrentProgram(9);
    // Runs a block before the restore, so that anything the program selection queued is gone and
    // the empty block below speaks for the restore alone.
    runBlock(q);
    restore(q, atFirst);
    // Program 0 is not written, so a block without "program" has to mean 0 and not "leave the
    // program as it is"; otherwise 9 would still be current here.
    EXPECT_EQ(q.getCurrentProgram(), 0);
    EXPECT_TRUE(runBlock(q).empty()) << "no Program Change on restore";

    restore(q, saved);
    EXPECT_EQ(q.getCurrentProgram(), 5);
    EXPECT_TRUE(runBlock(q).empty());
    EXPECT_EQ(savedBytes(q), R"({"tone": null, "ui": "", "w": 0, "h": 0, "v": 2, "program": 5})");

    // Values are limited to 0 to 127 and fractions are cut off, so 2.9 gives 2. Version 1 blocks
    // restore the program although they restore no size. The rows share one processor and their
    // order matters: the array comes after program 3, so its 0 is a real change.
    const std::pair<const char*, int> programs[] = {
        {R"({"v": 2, "program": 500})", 127}, {R"({"v": 2, "program": -4})", 0},
        {R"({"v": 2, "program": "7"})", 7},   {R"({"v": 2, "program": 2.9})", 2},
        {R"({"v": 1, "program": 3})", 3},     {R"([3])", 0},
    };
    for (const auto& [block, program] : programs)
    {
        restore(q, block);
        EXPECT_EQ(q.getCurrentProgram(), program) << block;
        EXPECT_TRUE(runBlock(q).empty()) << block;
    }
}

TEST(State, a_tone_nested_300_levels_deep_is_saved_as_it_will_be_read_and_the_page_state_survives)
{
    const auto deep = std::string(300, '[') + "1" + std::string(300, ']');
    KeyvaneProcessor p;
    p.selectTone(record(("{\"name\": \"Deep\", \"pc\": 5, \"ch\": 2, \"extra\": " + deep + "}").c_str()));
    runBlock(p);
    p.setPageState(R"({"page": 1})");
    p.setEditorSize(800, 600);
    const auto saved = savedBytes(p);

    KeyvaneProcessor reopened;
    restore(reopened, saved);
    EXPECT_EQ(reopened.getPageState(), R"({"page": 1})");
    // Cutting the deep member leaves the rest of the tone alone: program 5 on channel 2 still goes
    // out as 0xC1, 0x05.
    EXPECT_EQ(bytesOf(runBlock(reopened)), (std::vector<Bytes>{{0xC1, 0x05}}));
    // The block holds the state at depth 1, the tone at 2, its "extra" from 3: 254 levels kept.
    EXPECT_EQ(jsonOf(reopened.getCurrentTone()["extra"]).toStdString(),
              std::string(254, '[') + "null" + std::string(254, ']'));
    // Holds because the cut is made on saving. The first block already contains the null, so
    // reading it and writing it again changes nothing.
    EXPECT_EQ(savedBytes(reopened), saved) << "what save writes, restore reads";
}

TEST(JsonNesting, cuts_what_opens_below_the_limit_and_keeps_the_rest_byte_for_byte)
{
    // A bare value has no level, so "1" passes a limit of 0. Brackets inside strings are text,
    // also after an escaped quote and inside single quotes: were the ] in 'x]' taken as the end of
    // the cut array, the rest of that string would be left behind the null. Input that ends inside
    // a cut part still gets its null and stays unclosed.
    const std::tuple<const char*, int, const char*> cases[] = {
        {"[[1]]", 1, "[null]"},
        {"[[1]]", 2, "[[1]]"},
        {R"({"a": [1, {"b": 2}], "c": 3})", 2, R"({"a": [1, null], "c": 3})"},
        {R"({"a": [1, {"b": 2}], "c": {}})", 1, R"({"a": null, "c": null})"},
        {R"(["[[[", ['x]'], "]"])", 1, R"(["[[[", null, "]"])"},
        {R"(["a\"[", [1]])", 1, R"(["a\"[", null])"},
        {"[[[", 1, "[null"},
        {"1", 0, "1"},
    };
    for (const auto& [text, limit, expected] : cases)
    {
        EXPECT_EQ(JsonNesting::withinDepth(text, limit), expected) << text;
        EXPECT_LE(JsonNesting::depthOf(JsonNesting::withinDepth(text, limit), 1000), limit) << text;
    }
    // The object, the array and the array inside it make three levels; the braces in the string
    // add none.
    EXPECT_EQ(JsonNesting::depthOf(R"({"a": "{{{{", "b": [[]]})", 1000), 3);
}

TEST(State, a_page_state_of_several_megabytes_is_saved_and_restored_whole)
{
    // Every character class the writer treats differently: plain, escaped, control, non-ASCII.
    const auto piece =
        juce::String::fromUTF8("{\"k\": [1, \"a\\\\b\"]}\n\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9 ");
    juce::MemoryOutputStream text;
    // Counts UTF-8 bytes, not characters, and stops at the first whole piece that reaches 4 MiB,
    // so the text ends on a complete character.
    while (text.getDataSize() < (4u << 20))
        text << piece;
    const auto big = text.toUTF8();

    KeyvaneProcessor p;
    p.setPageState(big);
    p.selectTone(record(R"({"pc": 3})"));
    const auto saved = savedBytes(p);
    // Escaping lengthens the text and the other members come on top, so a block no larger than the
    // page state would mean that some of it was lost.
    EXPECT_GT(saved.size(), big.getNumBytesAsUTF8());

    KeyvaneProcessor reopened;
    restore(reopened, saved);
    // EXPECT_TRUE instead of EXPECT_EQ, so that a failure does not print megabytes of text; the
    // last check compares sizes for the same effect.
    EXPECT_TRUE(reopened.getPageState() == big);
    EXPECT_EQ(bytesOf(runBlock(reopened)), (std::vector<Bytes>{{0xC0, 0x03}}));
    EXPECT_EQ(savedBytes(reopened).size(), saved.size());
}

TEST(State, a_tone_of_320000_keys_is_saved_and_restored_whole_in_its_order)
{
    // Once 64 s to read back (every key was compared with every earlier one).
    constexpr int keys = 320000;
    std::string json = R"({"name": "Wide", "pc": 4)";
    for (int i = 0; i < keys; ++i)
        json += ", \"w" + std::to_string(i) + "\": " + std::to_string(i % 128);
    json += R"(, "pc": 6})"; // a repeated key: the last value, in the first place

    KeyvaneProcessor p;
    p.selectTone(record(json.c_str()));
    runBlock(p);
    p.setEditorSize(800, 600);
    const auto saved = savedBytes(p);

    KeyvaneProcessor reopened;
    restore(reopened, saved);
    // Refers into the tone object, so use it before anything gives this processor another tone.
    const auto& members = reopened.getCurrentTone().getDynamicObject()->getProperties();
    // The two extra members are "name" and "pc"; the second "pc" adds none. An assertion that
    // stops the test, since the index checks below mean nothing with another count.
    ASSERT_EQ(members.size(), keys + 2);
    EXPECT_EQ(members.getName(1).toString(), "pc");
    EXPECT_EQ(members.getValueAt(1), juce::var(6));
    EXPECT_EQ(members.getName(keys + 1).toString(), "w" + juce::String(keys - 1));
    EXPECT_EQ(bytesOf(runBlock(reopened)), (std::vector<Bytes>{{0xC0, 0x06}}));
    EXPECT_EQ(savedBytes(reopened), saved) << "what save writes, restore reads";
}
