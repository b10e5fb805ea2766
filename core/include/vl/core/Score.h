#pragma once
// The in-memory score: a tree of plain values from Score down to Voice, with the queries every
// subsystem runs on it. Used by one thread at a time.

#include "vl/core/NotationElement.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vl::core
{

struct TempoEvent
{
    Rational globalOnset;  // whole notes from the start of the score
    double bpm = 120.0;
    Rational beatUnit { 1, 4 };

    bool operator== (const TempoEvent&) const = default;
};

struct ScoreMetadata
{
    std::string title = "Untitled";
    std::string subtitle;
    std::string composer;
    std::string lyricist;
    std::string copyright;
    std::vector<TempoEvent> tempoMap { TempoEvent {} };

    bool operator== (const ScoreMetadata&) const = default;
};

struct Instrument
{
    std::string name = "Piano";
    std::string abbreviation = "Pno.";
    std::string soundId = "keyboard.piano";
    std::int8_t transposeSemitones = 0; // -2 for a B flat clarinet
    std::uint8_t midiProgram = 0;       // General MIDI, from 0
    std::uint8_t midiChannel = 0;       // from 0
    std::uint8_t lowestMidiNote = 21;
    std::uint8_t highestMidiNote = 108;

    bool operator== (const Instrument&) const = default;
};

/** Elements stay in ascending onset order; equal onsets keep the order in which they were added. */
struct Voice
{
    std::uint8_t voiceIndex = 0; // 0...3
    std::vector<NotationElement> elements;

    NotationElement* findElement (ElementId id);
    const NotationElement* findElement (ElementId id) const;
    void addElement (NotationElement element);
    bool removeElement (ElementId id);

    bool operator== (const Voice&) const = default;
};

/** Voices stay sorted by voiceIndex, at most one per index. */
struct Measure
{
    std::int32_t measureNumber = 1; // 1-based position in its staff
    std::optional<TimeSignature> timeSignature;
    std::optional<KeySignature> keySignature;
    BarlineType endBarline = BarlineType::Normal;
    std::vector<Voice> voices;

    Voice* findVoice (std::uint8_t index);
    const Voice* findVoice (std::uint8_t index) const;
    /** Creates the voice when missing; the reference is valid until voices next changes. */
    Voice& voice (std::uint8_t index);

    bool operator== (const Measure&) const = default;
};

struct Staff
{
    std::int32_t staffIndex = 0;
    Clef initialClef;
    std::vector<Measure> measures;

    bool operator== (const Staff&) const = default;
};

struct Part
{
    std::string partId = "P1";
    Instrument instrument;
    std::vector<Staff> staves;
    std::vector<std::uint8_t> presetBlob; // opaque saved state of the part's instrument plugin

    bool operator== (const Part&) const = default;
};

/** Where an element is: indexes into the sequences, and the voice's own voiceIndex. */
struct ElementLocation
{
    std::size_t partIndex = 0;
    std::size_t staffIndex = 0;
    std::size_t measureIndex = 0;
    std::uint8_t voiceIndex = 0;

    bool operator== (const ElementLocation&) const = default;
};

struct Score
{
    ScoreMetadata metadata;
    std::vector<Part> parts;
    nlohmann::json layoutOverrides = nlohmann::json::object(); // opaque, kept for the archive
    ElementId nextElementId = 1; // 0 once the id space is used up

    /** Throws std::runtime_error when no id is left (a file may already hold the largest id). */
    ElementId allocateElementId();
    ElementId recomputeNextElementId();

    // Id 0 is never found; chord note ids are not searched.
    NotationElement* findElement (ElementId id);
    const NotationElement* findElement (ElementId id) const;
    std::optional<ElementLocation> locateElement (ElementId id) const;

    /** Measures of the first staff of the first part; 0 without one. */
    std::size_t measureCount() const;
    Measure& measureAt (std::size_t part, std::size_t staff, std::size_t measure);
    const Measure& measureAt (std::size_t part, std::size_t staff, std::size_t measure) const;
    void renumberMeasures();

    bool operator== (const Score&) const = default;
};

/** Calls fn (location, element) for every element in tree order; fn returns false to stop. */
template <typename ScoreType, typename Fn>
void forEachElement (ScoreType& score, Fn&& fn)
{
    for (std::size_t p = 0; p < score.parts.size(); ++p)
        for (std::size_t s = 0; s < score.parts[p].staves.size(); ++s)
            for (std::size_t m = 0; m < score.parts[p].staves[s].measures.size(); ++m)
                for (auto& voice : score.parts[p].staves[s].measures[m].voices)
                    for (auto& element : voice.elements)
                        if (! fn (ElementLocation { p, s, m, voice.voiceIndex }, element))
                            return;
}

} // namespace vl::core
