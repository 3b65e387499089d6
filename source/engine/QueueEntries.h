#pragma once

#include <juce_core/juce_core.h>

#include <array>

// What the two queues between the audio thread and the message thread carry.

// One incoming MIDI event, queued by the audio thread for the page.
struct MidiReport
{
    enum Kind
    {
        note = 0,
        controller = 1,
        programChange = 2, // received from the host
        hostProgram = 3    // sent by the processor because the host selected a program
    };

    int channel = 1; // 1..16
    int data1 = 0;   // note, controller or program number
    int data2 = 0;   // velocity, controller value, or 0
    bool isNoteOn = false;
    int kind = note;
};

// One raw message from the page, queued for the next block.
struct PageMidiMessage
{
    std::array<juce::uint8, 4> bytes{};
    int size = 0; // 1..3
};
