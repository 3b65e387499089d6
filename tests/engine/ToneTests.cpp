#include "ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
// The bytes of the messages, each of which must stand at sample 0.
std::vector<Bytes> bytesAtSampleZero(const std::vector<Message>& messages)
{
    std::vector<Bytes> out;
    for (const auto& m : messages)
    {
        EXPECT_EQ(m.sample, 0) << "tone messages go out at the start of the block";
        out.push_back(m.bytes);
    }
    return out;
}

// A tone on channel 3 that every case replaces, so that a case which sends nothing still
// shows where the host's program changes go afterwards.
constexpr const char* earlierTone = R"({"pc": 100, "ch": 3})";
} // namespace

TEST(Tone, a_selected_tone_sends_its_bank_select_and_program_change_at_the_next_block)
{
    struct Case
    {
        const char* tone;
        std::vector<Bytes> sent;
        int hostProgramStatus; // the host's Program Change 9 afterwards goes out with this status
    };
    const std::vector<Case> cases = {
        {R"({"name": "Grand", "id": "g-1", "msb": 0, "lsb": 68, "pc": 0, "ch": 1})",
         {{0xB0, 0x00, 0x00}, {0xB0, 0x20, 0x44}, {0xC0, 0x00}},
         0xC0},
        {R"({"pc": 5})", {{0xC0, 0x05}}, 0xC0},
        {R"({"msb": 121, "pc": 3, "ch": 10})", {{0xB9, 0x00, 0x79}, {0xC9, 0x03}}, 0xC9},
        {R"({"msb": 130})", {{0xB0, 0x00, 0x02}}, 0xC0},
        {R"({"pc": 1, "ch": 0})", {{0xC0, 0x01}}, 0xC0},
        {R"({"pc": 1, "ch": -3})", {{0xC0, 0x01}}, 0xC0},
        {R"({"pc": 1, "ch": 20})", {{0xCF, 0x01}}, 0xCF},
        {R"({"msb": null, "pc": 4})", {{0xB0, 0x00, 0x00}, {0xC0, 0x04}}, 0xC0},
        {R"({"msb": "8", "pc": 2.9})", {{0xB0, 0x00, 0x08}, {0xC0, 0x02}}, 0xC0},
        {R"({"msb": 8, "lsb": -1, "pc": 12, "ch": 2})", {{0xB1, 0x00, 0x08}, {0xC1, 0x0C}}, 0xC1},
        {R"({"msb": true, "lsb": "x", "pc": [5], "ch": {"a": 4}})",
         {{0xB0, 0x00, 0x01}, {0xB0, 0x20, 0x00}, {0xC0, 0x00}},
         0xC0},
        // Numbers beyond the int range saturate: msb keeps the low 7 bits of the largest int,
        // a hugely negative pc is not sent, a huge channel is channel 16.
        {R"({"msb": 1e12, "pc": -1e12, "ch": 1e300})", {{0xBF, 0x00, 0x7F}}, 0xCF},
        // A whole number past 64 bits, or an exponent past 32, is that large a number, not
        // wrapped round to a small one (2^64 + 3 is not program 3, -(2^64 - 5) not channel 5,
        // 1e(2^32 + 1) not 10).
        {R"({"msb": 1e4294967297, "pc": 18446744073709551619, "ch": -18446744073709551611})",
         {{0xB0, 0x00, 0x7F}, {0xC0, 0x7F}},
         0xC0},
        {R"({"name": "Only a name", "id": "n-1"})", {}, 0xC0},
        {R"([1, 2])", {}, 0xC0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tone);
        KeyvaneProcessor p;
        p.selectTone(record(earlierTone));
        runBlock(p);

        const auto tone = record(c.tone);
        p.selectTone(tone);
        EXPECT_EQ(jsonOf(p.getCurrentTone()), jsonOf(tone)) << "the whole record becomes the current tone";
        EXPECT_EQ(bytesAtSampleZero(runBlock(p)), c.sent);
        EXPECT_TRUE(runBlock(p).empty()) << "a tone is sent once";

        p.setCurrentProgram(9);
        EXPECT_EQ(bytesAtSampleZero(runBlock(p)), (std::vector<Bytes>{{c.hostProgramStatus, 0x09}}));
    }
}

TEST(Tone, two_selections_before_a_block_send_only_the_second)
{
    KeyvaneProcessor p;
    p.selectTone(record(R"({"msb": 1, "lsb": 2, "pc": 3, "ch": 4})"));
    p.selectTone(record(R"({"msb": 5, "pc": 6, "ch": 2})"));
    EXPECT_EQ(bytesAtSampleZero(runBlock(p)), (std::vector<Bytes>{{0xB1, 0x00, 0x05}, {0xC1, 0x06}}));
    EXPECT_EQ(jsonOf(p.getCurrentTone()), R"({"msb": 5, "pc": 6, "ch": 2})");
}

TEST(Tone, a_selection_while_the_host_is_not_processing_goes_out_at_the_first_block)
{
    KeyvaneProcessor p;
    p.selectTone(record(R"({"pc": 7, "ch": 5})"));
    p.prepareToPlay(48000.0, 256);
    EXPECT_EQ(bytesAtSampleZero(runBlock(p, {}, 256)), (std::vector<Bytes>{{0xC4, 0x07}}));
}

TEST(Tone, remembering_a_tone_keeps_it_without_sending_or_moving_the_channel)
{
    KeyvaneProcessor p;
    p.selectTone(record(earlierTone));
    runBlock(p);

    p.rememberTone(record(R"({"name": "Remembered", "pc": 7, "ch": 9})"));
    EXPECT_EQ(jsonOf(p.getCurrentTone()), R"({"name": "Remembered", "pc": 7, "ch": 9})");
    EXPECT_TRUE(runBlock(p).empty());

    p.setCurrentProgram(1);
    EXPECT_EQ(bytesAtSampleZero(runBlock(p)), (std::vector<Bytes>{{0xC2, 0x01}}))
        << "still the selected tone's channel 3";
}

TEST(Tone, there_is_no_current_tone_until_one_is_selected_or_remembered)
{
    KeyvaneProcessor p;
    EXPECT_TRUE(p.getCurrentTone().isVoid());
    EXPECT_TRUE(runBlock(p).empty());
}
