#pragma once
// One notation element of a voice (chord, rest, clef, signature, barline, dynamic, hairpin,
// tempo marking, chord symbol) and the records inside a chord.

#include "vl/core/Enumerations.h"
#include "vl/core/Pitch.h"
#include "vl/core/Rational.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vl::core
{

/** Identifier of an element or chord note; 0 means not yet assigned. */
using ElementId = std::uint64_t;

struct Note
{
    ElementId id = 0;
    Pitch pitch;
    bool tiedStart = false; // a tie starts at this note
    bool tiedStop = false;  // a tie ends here
    std::uint8_t velocity = 80;

    bool operator== (const Note&) const = default;
};

struct Lyric
{
    std::uint8_t verse = 1;
    std::string text;
    bool syllabicContinue = false; // the word continues in the next syllable

    bool operator== (const Lyric&) const = default;
};

/** actualNotes notes in the time of normalNotes. */
struct Tuplet
{
    std::uint8_t actualNotes = 3;
    std::uint8_t normalNotes = 2;

    bool operator== (const Tuplet&) const = default;
};

/** duration is the time occupied, with dots and tuplet already applied; dots only says how many to show. */
struct Chord
{
    std::vector<Note> notes;
    Rational duration { 1, 4 };
    std::uint8_t dots = 0;
    std::vector<ArticulationType> articulations;
    std::optional<Tuplet> tuplet;
    std::vector<Lyric> lyrics;
    bool slurStart = false;
    bool slurStop = false;

    Chord() = default;
    /** One note with id 0 and no ties. */
    Chord (Pitch pitch, Rational duration, std::uint8_t velocity);

    bool operator== (const Chord&) const = default;
};

struct Rest
{
    Rational duration { 1, 4 };
    bool isWholeMeasure = false;
    std::optional<Tuplet> tuplet;

    bool operator== (const Rest&) const = default;
};

struct Clef
{
    ClefType clefType = ClefType::Treble;
    std::int8_t octaveChange = 0;

    bool operator== (const Clef&) const = default;
};

struct KeySignature
{
    std::int8_t fifths = 0;     // sharps, negative for flats
    std::string mode = "major"; // "major" or "minor"

    bool operator== (const KeySignature&) const = default;
};

struct TimeSignature
{
    std::uint8_t numerator = 4;
    std::uint8_t denominator = 4;

    /** numerator / denominator whole notes; throws for a zero field. */
    Rational measureLength() const;

    bool operator== (const TimeSignature&) const = default;
};

struct Barline
{
    BarlineType barlineType = BarlineType::Normal;

    bool operator== (const Barline&) const = default;
};

struct Dynamic
{
    DynamicLevel level = DynamicLevel::mf;

    bool operator== (const Dynamic&) const = default;
};

struct Hairpin
{
    HairpinType hairpinType = HairpinType::Crescendo;
    Rational spanDuration; // length of the wedge

    bool operator== (const Hairpin&) const = default;
};

struct TempoMarking
{
    double bpm = 120.0;
    Rational beatUnit { 1, 4 };
    std::string text;

    bool operator== (const TempoMarking&) const = default;
};

struct ChordSymbol
{
    std::string text; // the symbol as written
    Pitch root;

    bool operator== (const ChordSymbol&) const = default;
};

/** The alternatives' positions are fixed: file formats and switches rely on them. */
using ElementData = std::variant<Chord, Rest, Clef, KeySignature, TimeSignature, Barline, Dynamic, Hairpin,
                                 TempoMarking, ChordSymbol>;

struct NotationElement
{
    ElementId id = 0;
    Rational onset; // whole notes from the start of its measure
    ElementData data;

    /** "Chord", "Rest", ... by the active alternative. */
    std::string_view typeName() const;

    bool operator== (const NotationElement&) const = default;
};

/** A chord's or rest's duration, a hairpin's span, else 0/1. */
Rational elementDuration (const NotationElement& element);

} // namespace vl::core
