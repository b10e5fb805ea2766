#include "vl/io/MusicXmlReader.h"

#include "vl/io/FileRead.h"

#include "XmlText.h"
#include "vl/io/MusicXmlWriter.h"
#include "vl/io/ZipArchive.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>
#include <stdexcept>
#include <vector>

namespace vl::core
{
namespace
{
using pugi::xml_node;

/** Text stored in the model must be UTF-8, or the score could not be saved again. */
std::string textOf (xml_node node, const char* child) { return vl::io::toXmlText (node.child (child).text().get()); }

// The fallback covers a missing or empty element; text that is not a number comes back from
// pugixml as 0. The result is 64 bits wide so that callers can subtract one from any int without
// overflow.
std::int64_t intOf (xml_node node, const char* child, int fallback) { return node.child (child).text().as_int (fallback); }

// A note without a duration, such as a grace note, counts as zero ticks and so takes no time.
std::int64_t ticksOf (xml_node node) { return node.child ("duration").text().as_llong (0); }

// Turns a number counted from 1 into an index and pulls strays to the nearest end: with a count of
// 2, the numbers 0, 2 and 5 give 0, 1 and 1. The count must be at least 1, or the bounds would be
// reversed.
std::int64_t clampIndex (std::int64_t number, std::int64_t count) { return std::clamp<std::int64_t> (number - 1, 0, count - 1); }

/** Locale-independent, unlike the XML library's own conversion; nothing for a text that is not a number. */
std::optional<double> parseDouble (std::string_view text)
{
    const auto first = text.find_first_not_of (" \t\r\n");
    if (first == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix (first);
    // std::from_chars does not accept a leading plus sign.
    if (text.front() == '+')
        text.remove_prefix (1);
    double value = 0.0;
    // Stops at the first character that does not fit, so "120 bpm" gives 120. It also accepts
    // "inf" and "nan", which is why callers test the value before they use it.
    const auto result = std::from_chars (text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc())
        return std::nullopt;
    return value;
}

// Without a time-modification there is no tuplet; one that lacks its counts is taken as a triplet,
// 3 in the time of 2. The ratio is only recorded, and durations are not scaled by it.
std::optional<Tuplet> tupletOf (xml_node note)
{
    const auto modification = note.child ("time-modification");
    if (! modification)
        return std::nullopt;
    return Tuplet { static_cast<std::uint8_t> (intOf (modification, "actual-notes", 3)),
                    static_cast<std::uint8_t> (intOf (modification, "normal-notes", 2)) };
}

/** The undotted value of a note type name, in whole notes. */
std::optional<Rational> noteTypeValue (std::string_view name)
{
    constexpr std::pair<std::string_view, std::int64_t> shorter[] = { { "whole", 1 },   { "half", 2 },    { "quarter", 4 },
                                                                     { "eighth", 8 },   { "16th", 16 },   { "32nd", 32 },
                                                                     { "64th", 64 },    { "128th", 128 }, { "256th", 256 },
                                                                     { "512th", 512 },  { "1024th", 1024 } };
    for (const auto& [text, divisor] : shorter)
        if (text == name)
            return Rational (1, divisor);
    constexpr std::pair<std::string_view, std::int64_t> longer[] = { { "breve", 2 }, { "long", 4 }, { "maxima", 8 } };
    for (const auto& [text, multiple] : longer)
        if (text == name)
            return Rational (multiple);
    return std::nullopt;
}

std::ptrdiff_t countOf (xml_node node, const char* child)
{
    return std::distance (node.children (child).begin(), node.children (child).end());
}

/** A metronome mark as quarter notes per minute, as a tempo marking holds it; nothing for one that
    equates two beat units, or whose rate is not a number. */
std::optional<double> metronomeBpm (xml_node direction)
{
    for (const auto type : direction.children ("direction-type"))
    {
        const auto metronome = type.child ("metronome");
        if (! metronome)
            continue;
        // a beat unit tied to others beats once for all of them; 0 for a unit that is not known
        const auto beat = [] (xml_node unitHolder) {
            const auto unit = noteTypeValue (unitHolder.child ("beat-unit").text().get());
            const auto dots = countOf (unitHolder, "beat-unit-dot");
            return unit && dots <= 8 ? dottedDuration (*unit, static_cast<std::uint8_t> (dots)).toDouble() : 0.0;
        };
        double length = beat (metronome);
        bool known = length > 0.0;
        for (const auto tied : metronome.children ("beat-unit-tied"))
        {
            const auto more = beat (tied);
            known = known && more > 0.0;
            length += more;
        }
        const auto perMinute = parseDouble (metronome.child ("per-minute").text().get());
        if (! known || ! perMinute || countOf (metronome, "beat-unit") != 1)
            return std::nullopt;
        return *perMinute * length * 4.0;
    }
    return std::nullopt;
}

Note readNote (xml_node noteNode, Score& score)
{
    Note note;
    note.id = score.allocateElementId();
    const auto pitch = noteNode.child ("pitch");
    const std::string_view step = pitch.child ("step").text().get();
    note.pitch.step = step.empty() ? 0 : Pitch::stepFromChar (step.front());
    note.pitch.alter = static_cast<std::int8_t> (intOf (pitch, "alter", 0));
    note.pitch.octave = static_cast<std::int8_t> (intOf (pitch, "octave", 4));
    const auto markTies = [&note] (xml_node tie) {
        const std::string_view type = tie.attribute ("type").value();
        if (type == "start")
            note.tiedStart = true;
        else if (type == "stop")
            note.tiedStop = true;
    };
    bool hasTie = false;
    for (const auto tie : noteNode.children ("tie"))
    {
        markTies (tie);
        hasTie = true;
    }
    // many files mark the tie only where it is drawn
    if (! hasTie)
        for (const auto notations : noteNode.children ("notations"))
            for (const auto tied : notations.children ("tied"))
                markTies (tied);
    return note;
}

void readNotations (xml_node noteNode, Chord& chord)
{
    // Absent nodes need no checks here: pugixml returns an empty node, whose children are empty as
    // well.
    const auto notations = noteNode.child ("notations");
    for (const auto slur : notations.children ("slur"))
    {
        const std::string_view type = slur.attribute ("type").value();
        if (type == "start")
            chord.slurStart = true;
        else if (type == "stop")
            chord.slurStop = true;
    }
    const auto articulations = notations.child ("articulations");
    const std::pair<const char*, ArticulationType> known[] = { { "staccato", ArticulationType::Staccato },
                                                               { "staccatissimo", ArticulationType::Staccatissimo },
                                                               { "accent", ArticulationType::Accent },
                                                               { "tenuto", ArticulationType::Tenuto },
                                                               { "strong-accent", ArticulationType::Marcato } };
    // Articulations are added in the order of the table, not of the file, and at most once each.
    for (const auto& [name, type] : known)
        if (articulations.child (name))
            chord.articulations.push_back (type);
    if (notations.child ("fermata"))
        chord.articulations.push_back (ArticulationType::Fermata);
}

/** The verse a lyric number names when it is a whole number from 1 to 255, the range a verse holds. */
std::optional<std::uint8_t> numberedVerse (std::string_view number)
{
    const auto first = number.find_first_not_of (" \t\r\n");
    const auto last = number.find_last_not_of (" \t\r\n");
    if (first == std::string_view::npos)
        return std::nullopt;
    number = number.substr (first, last - first + 1);
    int value = 0;
    const auto result = std::from_chars (number.data(), number.data() + number.size(), value);
    if (result.ec != std::errc() || result.ptr != number.data() + number.size() || value < 1 || value > 255
        || ! std::isdigit (static_cast<unsigned char> (number.front())))
        return std::nullopt;
    return static_cast<std::uint8_t> (value);
}

/** The verses of one part. Names (chorus, verse1, ...) follow the part's numbered verses in the
    order they first appear, so that no two names share a line and none falls on a numbered one;
    the highest number is known only once the part is read, so they get their verses then. */
class VerseNumbers
{
public:
    /** The verse of a lyric, or nothing for a named one, which is kept to be numbered later. */
    std::optional<std::uint8_t> read (xml_node lyric, std::size_t lyricIndex)
    {
        const auto number = lyric.attribute ("number");
        const auto verse = number ? numberedVerse (number.value()) : std::optional<std::uint8_t> (1);
        if (verse)
            highest = std::max<int> (highest, *verse);
        else
            named.push_back ({ lyricIndex, names.try_emplace (number.value(), static_cast<int> (names.size())).first->second });
        return verse;
    }

    /** Ties the named lyrics read since the last call to the chord element that holds them. */
    void heldBy (ElementId element)
    {
        for (; held < named.size(); ++held)
            named[held].element = element;
    }

    void numberNamed (Part& part) const
    {
        if (named.empty())
            return;
        std::unordered_map<ElementId, std::vector<const Named*>> byElement;
        for (const auto& lyric : named)
            byElement[lyric.element].push_back (&lyric);
        for (auto& staff : part.staves)
            for (auto& measure : staff.measures)
                for (auto& voice : measure.voices)
                    for (auto& element : voice.elements)
                    {
                        const auto found = byElement.find (element.id);
                        auto* chord = std::get_if<Chord> (&element.data);
                        if (found == byElement.end() || chord == nullptr)
                            continue;
                        for (const auto* lyric : found->second)
                            chord->lyrics.at (lyric->lyric).verse = static_cast<std::uint8_t> (std::min (highest + 1 + lyric->name, 255));
                    }
    }

private:
    struct Named
    {
        std::size_t lyric = 0; // its place among the chord's lyrics
        int name = 0;          // its name's place in the order of first appearance
        ElementId element = 0;
    };
    int highest = 0;
    std::map<std::string, int, std::less<>> names;
    std::vector<Named> named;
    std::size_t held = 0;
};

void readLyrics (xml_node noteNode, Chord& chord, VerseNumbers& verses)
{
    for (const auto lyricNode : noteNode.children ("lyric"))
    {
        Lyric lyric;
        lyric.verse = verses.read (lyricNode, chord.lyrics.size()).value_or (0);
        lyric.text = textOf (lyricNode, "text");
        const std::string_view syllabic = lyricNode.child ("syllabic").text().get();
        lyric.syllabicContinue = syllabic == "begin" || syllabic == "middle";
        chord.lyrics.push_back (std::move (lyric));
    }
}

/** The staves of a part: the largest staves or staff number of any measure, at least 1. Also
    counts the part's measures into the document's total, refusing a part or a document too long
    before anything is built. */
std::int64_t staffCountOf (xml_node partNode, std::int64_t& measuresInAll)
{
    std::int64_t count = 1;
    std::int64_t measures = 0;
    for (const auto measure : partNode.children ("measure"))
    {
        // Checked while counting, so an overlong part is refused without walking through the rest
        // of it.
        if (++measures > maxMusicXmlMeasuresPerPart)
            throw std::runtime_error ("MusicXML file is too long to import.");
        count = std::max (count, intOf (measure.child ("attributes"), "staves", 1));
        for (const auto note : measure.children ("note"))
            count = std::max (count, intOf (note, "staff", 1));
    }
    // Comes before the multiplication below, so both factors are already limited. A part with 300
    // measures on 2 staves adds 600 to the total.
    if (count > maxMusicXmlStavesPerPart)
        throw std::runtime_error ("MusicXML part has too many staves.");
    // every staff holds every measure of its part
    measuresInAll += measures * count;
    if (measuresInAll > maxMusicXmlMeasuresInAll)
        throw std::runtime_error ("MusicXML file is too long to import.");
    return count;
}

std::vector<MusicXmlPartInfo> readPartList (xml_node root)
{
    std::vector<MusicXmlPartInfo> infos;
    for (const auto scorePart : root.child ("part-list").children ("score-part"))
    {
        MusicXmlPartInfo info;
        // The same default id is used for the part elements in readMusicXml, so an entry and a
        // part that both lack an id still find each other.
        info.id = vl::io::toXmlText (scorePart.attribute ("id").as_string ("P1"));
        info.instrument.name = textOf (scorePart, "part-name");
        if (info.instrument.name.empty())
            info.instrument.name = "Instrument";
        info.instrument.abbreviation = textOf (scorePart, "part-abbreviation");
        if (const auto midi = scorePart.child ("midi-instrument"))
        {
            // MusicXML counts channels and programs from 1, the model from 0, so channel 10
            // becomes 9. Clamping happens before the cast to eight bits: program 300 ends at 127
            // instead of wrapping round.
            info.instrument.midiChannel = static_cast<std::uint8_t> (std::clamp<std::int64_t> (intOf (midi, "midi-channel", 1) - 1, 0, 15));
            info.instrument.midiProgram = static_cast<std::uint8_t> (std::clamp<std::int64_t> (intOf (midi, "midi-program", 1) - 1, 0, 127));
        }
        infos.push_back (std::move (info));
    }
    return infos;
}

// The movement title is consulted only if there is no work-title element. When several creators
// share a type, the last one wins.
void readHeader (xml_node root, ScoreMetadata& metadata)
{
    if (const auto workTitle = root.child ("work").child ("work-title"))
        metadata.title = vl::io::toXmlText (workTitle.text().get());
    else if (const auto movementTitle = root.child ("movement-title"))
        metadata.title = vl::io::toXmlText (movementTitle.text().get());
    if (metadata.title.empty())
        metadata.title = "Untitled";

    const auto identification = root.child ("identification");
    for (const auto creator : identification.children ("creator"))
    {
        const std::string_view type = creator.attribute ("type").value();
        if (type == "composer")
            metadata.composer = vl::io::toXmlText (creator.text().get());
        else if (type == "lyricist")
            metadata.lyricist = vl::io::toXmlText (creator.text().get());
    }
    if (const auto rights = identification.child ("rights"))
        metadata.copyright = vl::io::toXmlText (rights.text().get());
}

/** Reads the parts of one document; the tempo flag spans the whole document. */
class PartReader
{
public:
    // Keeps references to the caller's variables, so the tempo flag and the measure total carry
    // over from one part to the next. Divisions, meter and measure count are plain members and
    // start afresh with each reader.
    PartReader (Score& s, bool first, bool& taken, std::int64_t& measures)
        : score (s), firstPart (first), tempoTaken (taken), measuresInAll (measures)
    {
    }

    void read (xml_node partNode, Part& target)
    {
        part = &target;
        staffCount = staffCountOf (partNode, measuresInAll);
        for (std::int64_t i = 0; i < staffCount; ++i)
        {
            Staff staff;
            staff.staffIndex = static_cast<std::int32_t> (i);
            part->staves.push_back (std::move (staff));
        }

        for (const auto measureNode : partNode.children ("measure"))
        {
            const auto number = static_cast<std::int32_t> (measureNode.attribute ("number").as_int (measuresRead + 1));
            for (auto& staff : part->staves)
            {
                Measure measure;
                measure.measureNumber = number;
                measure.voice (0);
                staff.measures.push_back (std::move (measure));
            }
            position = Rational();
            lastChord.reset();
            pending.assign (static_cast<std::size_t> (staffCount) * 4, {});
            voiceSlots.assign (static_cast<std::size_t> (staffCount), {});
            for (const auto child : measureNode.children())
                readMeasureChild (child);
            storePending();
            measureStart += currentTime.measureLength();
            ++measuresRead;
        }
        verses.numberNamed (*part);
    }

private:
    Score& score;
    bool firstPart;
    bool& tempoTaken;
    std::int64_t& measuresInAll;
    Part* part = nullptr;
    std::int64_t staffCount = 1;
    VerseNumbers verses;
    bool transposeRead = false;
    // Ticks per quarter note in MusicXML durations. Stays in force across measures until the file
    // changes it.
    std::int64_t divisions = 1;
    TimeSignature currentTime;
    Rational measureStart;
    int measuresRead = 0;

    /** Where an element of the current measure waits in pending. */
    struct Slot
    {
        // Indices instead of a pointer, because adding elements can move a bucket's storage.
        std::size_t bucket = 0;
        std::size_t index = 0;
    };

    // Time since the start of the measure. Notes, rests and forward move it on, backup moves it
    // back, and it never goes below zero.
    Rational position;
    std::optional<Slot> lastChord; // the chord that following chord notes join

    // The current measure's elements per staff and voice, in document order. Sorting them once
    // at the end of the measure keeps files with many backups from taking quadratic time.
    std::vector<std::vector<NotationElement>> pending;

    // Per staff of the current measure: the voice number that took each of the four slots.
    std::vector<std::array<std::optional<std::int64_t>, 4>> voiceSlots;

    /** Voice number n goes to slot (n - 1) mod 4 as the writer numbers them, unless another number
        of this staff in this measure holds that slot: then to the first free one, so that two voices
        never share a slot and overlap. Only past four numbers do they fold together. */
    std::uint8_t voiceSlotOf (std::size_t staff, std::int64_t number)
    {
        number = std::max<std::int64_t> (number, 1); // 0 and below count as the first voice
        auto& slots = voiceSlots[staff];
        const auto preferred = static_cast<std::size_t> (std::clamp<std::int64_t> ((number - 1) % 4, 0, 3));
        // Looks for an earlier assignment first, so a number keeps its slot for the whole measure.
        // Example: voice 1 takes slot 0; voice 5 also prefers slot 0, finds it held and takes slot
        // 1; voice 2 then finds slot 1 held and moves to slot 2.
        for (std::size_t slot = 0; slot < slots.size(); ++slot)
            if (slots[slot] == number)
                return static_cast<std::uint8_t> (slot);
        if (! slots[preferred])
        {
            slots[preferred] = number;
            return static_cast<std::uint8_t> (preferred);
        }
        for (std::size_t slot = 0; slot < slots.size(); ++slot)
            if (! slots[slot])
            {
                slots[slot] = number;
                return static_cast<std::uint8_t> (slot);
            }
        // All four slots belong to other numbers. This voice shares its preferred one, and the
        // elements of both are merged by onset.
        return static_cast<std::uint8_t> (preferred);
    }

    // The reference is valid only until the next measure is added to that staff.
    Measure& current (std::size_t staff) { return part->staves[staff].measures.back(); }

    // Moves each filled bucket into its voice, undoing the layout: bucket 6 goes to staff 6 / 4 =
    // 1 and voice 6 % 4 = 2. The buckets are used up afterwards and are set up again for the next
    // measure.
    void storePending()
    {
        const auto byOnset = [] (const NotationElement& a, const NotationElement& b) { return a.onset < b.onset; };
        for (std::size_t bucket = 0; bucket < pending.size(); ++bucket)
        {
            auto& elements = pending[bucket];
            if (elements.empty())
                continue;
            // Stability matters: a dynamic or tempo marking written before a note at the same
            // onset stays in front of it.
            std::stable_sort (elements.begin(), elements.end(), byOnset);
            current (bucket / 4).voice (static_cast<std::uint8_t> (bucket % 4)).elements = std::move (elements);
        }
    }

    /** A negative duration in a file counts as none: it would otherwise move notes backwards. */
    Rational durationOf (xml_node node) const
    {
        const auto duration = durationFromTicks (ticksOf (node), divisions);
        return duration < Rational() ? Rational() : duration;
    }

    /** A tuplet's value where the file's divisions cannot hold it exactly (a triplet sixteenth at
        256 per quarter is 42 or 43 ticks): rounded ticks would lose the group and shift every
        onset after it by a fraction of a tick. */
    Rational noteDurationOf (xml_node noteNode) const
    {
        const auto duration = durationOf (noteNode);
        const auto modification = noteNode.child ("time-modification");
        if (! modification)
            return duration;
        const auto base = noteTypeValue (noteNode.child ("type").text().get());
        const auto dots = countOf (noteNode, "dot");
        const auto actual = intOf (modification, "actual-notes", 3);
        const auto normal = intOf (modification, "normal-notes", 2);
        if (! base || noteNode.child ("grace") || ! noteNode.child ("duration") || duration <= Rational()
            || dots > 8 || actual < 1 || normal < 1 || actual > 255 || normal > 255)
            return duration;
        try
        {
            const auto exact = dottedDuration (*base, static_cast<std::uint8_t> (dots)) * Rational (normal, actual);
            const auto ticksApart = (exact - duration) * Rational (4) * Rational (divisions);
            return ticksApart > Rational (-1) && ticksApart < Rational (1) ? exact : duration;
        }
        catch (const std::overflow_error&)
        {
            return duration; // divisions too fine for the comparison: they hold the value anyway
        }
    }

    // staffCountOf does not look at the staff numbers of directions, so one of them may lie past
    // the last staff; it is then put on the last one.
    std::size_t staffOf (xml_node node) const { return static_cast<std::size_t> (clampIndex (intOf (node, "staff", 1), staffCount)); }

    // Adds an element at the given onset, or at the running position if there is none. It does not
    // move the position, which is left to the caller. The returned slot lets later chord notes
    // find their chord again.
    Slot place (std::size_t staff, std::uint8_t voice, ElementData data, std::optional<Rational> onset = std::nullopt)
    {
        NotationElement element;
        element.id = score.allocateElementId();
        element.onset = onset.value_or (position);
        element.data = std::move (data);
        // The size before the push is the index the new element will get.
        const Slot slot { staff * 4 + voice, pending[staff * 4 + voice].size() };
        pending[slot.bucket].push_back (std::move (element));
        return slot;
    }

    void readMeasureChild (xml_node child)
    {
        const std::string_view name = child.name();
        if (name == "attributes")
            readAttributes (child);
        else if (name == "backup")
            position = std::max (Rational(), position - durationOf (child));
        else if (name == "forward")
            position = std::max (Rational(), position + durationOf (child));
        else if (name == "direction")
            readDirection (child);
        else if (name == "sound")
            readSound (child);
        else if (name == "note")
            readNoteElement (child);
        else if (name == "barline")
            readBarline (child);
    }

    void readAttributes (xml_node attributes)
    {
        if (const auto node = attributes.child ("divisions"))
            divisions = std::max<std::int64_t> (1, node.text().as_llong (1));
        if (const auto key = attributes.child ("key"))
        {
            KeySignature signature;
            signature.fifths = static_cast<std::int8_t> (intOf (key, "fifths", 0));
            signature.mode = textOf (key, "mode");
            if (signature.mode.empty())
                signature.mode = "major";
            for (auto& staff : part->staves)
                staff.measures.back().keySignature = signature;
        }
        if (const auto time = attributes.child ("time"))
        {
            currentTime.numerator = static_cast<std::uint8_t> (intOf (time, "beats", 4));
            currentTime.denominator = static_cast<std::uint8_t> (intOf (time, "beat-type", 4));
            for (auto& staff : part->staves)
                staff.measures.back().timeSignature = currentTime;
        }
        if (const auto transpose = attributes.child ("transpose"); transpose && measuresRead == 0 && ! transposeRead)
        {
            // the written pitches stay; the instrument sounds them this far away
            const auto semitones = intOf (transpose, "chromatic", 0) + 12 * intOf (transpose, "octave-change", 0);
            part->instrument.transposeSemitones = static_cast<std::int8_t> (std::clamp<std::int64_t> (semitones, -128, 127));
            transposeRead = true;
        }
        if (measuresRead == 0)
            for (const auto clef : attributes.children ("clef"))
            {
                const auto staff = clampIndex (clef.attribute ("number").as_int (1), staffCount);
                part->staves[static_cast<std::size_t> (staff)].initialClef = parseMusicXmlClef (clef);
            }
    }

    /** Where a direction or a sound takes effect: its offset (in divisions, whether it sounds or
        not) from where it stands, kept inside the measure so that it cannot slide into another one. */
    Rational directionOnset (xml_node direction) const
    {
        const auto offsetNode = direction.child ("offset");
        const auto ticks = offsetNode ? parseDouble (offsetNode.text().get()) : std::nullopt;
        // Infinite and NaN offsets can come out of parseDouble, and the size limit keeps llround
        // well within 64 bits. In these cases the direction stays where it stands.
        if (! ticks || ! std::isfinite (*ticks) || std::abs (*ticks) > 1e15)
            return position;
        const auto onset = position + durationFromTicks (std::llround (*ticks), divisions);
        Rational end = position;
        // A meter with a zero in it gives no usable length, so the current position is then the
        // latest onset allowed. Otherwise the end is the barline, or the position itself in an
        // overfull measure. In 4/4, an offset of two quarters from 3/4 would reach 5/4 and is held
        // at 1.
        if (currentTime.numerator != 0 && currentTime.denominator != 0)
            end = std::max (end, currentTime.measureLength());
        return std::clamp (onset, Rational(), end);
    }

    /** The first tempo of the document's first measure is the score's tempo; every other one is a
        marking where it stands. A tempo that is not a finite positive number would stall or break
        playback, and one the writer could not write again would not survive a round trip. */
    void placeTempo (std::size_t staff, std::optional<double> bpm, std::string text, Rational onset)
    {
        if (! bpm || ! isMusicXmlTempo (*bpm))
            return;
        if (firstPart && measuresRead == 0 && ! tempoTaken)
        {
            score.metadata.tempoMap = { TempoEvent { measureStart + onset, *bpm, Rational (1, 4) } };
            tempoTaken = true;
        }
        else
            place (staff, 0, TempoMarking { *bpm, Rational (1, 4), std::move (text) }, onset);
    }

    static std::optional<double> tempoOf (xml_node sound)
    {
        const auto tempo = sound.attribute ("tempo");
        return tempo ? parseDouble (tempo.value()) : std::nullopt;
    }

    /** A sound straight under the measure plays from where it stands, as a direction's does. */
    void readSound (xml_node sound) { placeTempo (0, tempoOf (sound), {}, directionOnset (sound)); }

    void readDirection (xml_node direction)
    {
        const auto staff = staffOf (direction);
        const auto firstType = direction.child ("direction-type");
        const auto onset = directionOnset (direction);

        // the sound says what plays; a metronome mark alone says it too
        auto bpm = tempoOf (direction.child ("sound"));
        if (! bpm || ! isMusicXmlTempo (*bpm))
            bpm = metronomeBpm (direction);
        placeTempo (staff, bpm, textOf (firstType, "words"), onset);

        for (const auto dynamic : firstType.child ("dynamics").children())
            if (dynamic.type() == pugi::node_element)
                if (const auto level = parseMusicXmlDynamic (dynamic.name()))
                    place (staff, 0, Dynamic { *level }, onset);
    }

    void readNoteElement (xml_node noteNode)
    {
        const bool isChordNote = static_cast<bool> (noteNode.child ("chord"));
        const bool isRest = static_cast<bool> (noteNode.child ("rest"));
        const auto duration = noteDurationOf (noteNode);
        const auto staff = staffOf (noteNode);
        const auto tuplet = tupletOf (noteNode);

        if (isChordNote && lastChord)
        {
            joinLastChord (noteNode);
            return;
        }
        // an unpitched note takes its time but no slot
        if (! isRest && ! noteNode.child ("pitch"))
        {
            if (! isChordNote)
            {
                position += duration;
                lastChord.reset();
            }
            return;
        }
        const auto voice = voiceSlotOf (staff, intOf (noteNode, "voice", 1));
        if (isRest)
        {
            Rest rest;
            rest.duration = duration;
            rest.isWholeMeasure = std::string_view (noteNode.child ("rest").attribute ("measure").value()) == "yes";
            rest.tuplet = tuplet;
            place (staff, voice, rest);
            position += duration;
            lastChord.reset();
            return;
        }
        Chord chord;
        chord.duration = duration;
        chord.dots = static_cast<std::uint8_t> (std::min<std::ptrdiff_t> (countOf (noteNode, "dot"), 255));
        chord.tuplet = tuplet;
        chord.notes.push_back (readNote (noteNode, score));
        readNotations (noteNode, chord);
        readLyrics (noteNode, chord, verses);
        lastChord = place (staff, voice, std::move (chord));
        verses.heldBy (pending[lastChord->bucket][lastChord->index].id);
        position += duration;
    }

    // Adds just the pitch and ties of the note; slurs, articulations and lyrics come from the
    // first note of the chord. Works only until storePending moves the bucket away.
    void joinLastChord (xml_node noteNode)
    {
        auto& element = pending[lastChord->bucket][lastChord->index];
        auto* chord = std::get_if<Chord> (&element.data);
        if (chord != nullptr && noteNode.child ("pitch"))
            chord->notes.push_back (readNote (noteNode, score));
    }

    // A barline without a location counts as a right one. Those at the left or in the middle are
    // skipped, because a measure here stores only its end barline.
    void readBarline (xml_node barline)
    {
        if (std::string_view (barline.attribute ("location").as_string ("right")) != "right")
            return;
        const auto type = parseMusicXmlBarline (barline.child ("bar-style").text().get(), barline);
        for (auto& staff : part->staves)
            staff.measures.back().endBarline = type;
    }
};

/** The score a parsed document holds; throws for a parse that failed. */
Score scoreOf (const pugi::xml_document& document, const pugi::xml_parse_result& parsed);

// Only an oversized entry throws here. Other failures are handed back through status, so that each
// caller can decide whether the entry is required.
std::string extractLimited (const ZipReaderGuard& reader, const std::string& name, ZipExtraction::Status& status)
{
    auto result = reader.extractAtMost (name, maxMusicXmlEntryBytes);
    if (result.status == ZipExtraction::Status::tooLarge)
        throw std::runtime_error ("Oversized .mxl archive entry: " + name);
    status = result.status;
    return std::move (result.bytes);
}

// The container file names the root document, and its first rootfile is used. If the container is
// missing, cannot be parsed or names no path, the default name is tried instead.
std::string rootEntryName (const ZipReaderGuard& reader)
{
    std::string name = "score.musicxml";
    auto status = ZipExtraction::Status::missing;
    const auto container = extractLimited (reader, "META-INF/container.xml", status);
    if (status != ZipExtraction::Status::extracted)
        return name;
    pugi::xml_document document;
    if (! document.load_buffer (container.data(), container.size(), pugi::parse_default, pugi::encoding_auto))
        return name;
    const std::string fullPath = document.child ("container").child ("rootfiles").child ("rootfile").attribute ("full-path").value();
    return fullPath.empty() ? name : fullPath;
}

Score readMxl (const std::filesystem::path& path)
{
    std::string bytes;
    if (vl::io::readRegularFile (path, bytes) != vl::io::ReadFileResult::ok)
        throw std::runtime_error ("Failed to open .mxl ZIP archive: " + path.string());
    const ZipReaderGuard reader (bytes.data(), bytes.size());
    if (! reader.isOpen())
        throw std::runtime_error ("Failed to open .mxl ZIP archive: " + path.string());

    const auto name = rootEntryName (reader);
    auto status = ZipExtraction::Status::missing;
    auto text = extractLimited (reader, name, status);
    if (status != ZipExtraction::Status::extracted)
        throw std::runtime_error ("Missing root MusicXML entry in .mxl archive: " + name);
    // Parsed where it was inflated: the entry may be hundreds of MiB, and a copy would double it.
    pugi::xml_document document;
    const auto parsed = document.load_buffer_inplace (text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
    return scoreOf (document, parsed);
}
} // namespace

Score readMusicXml (std::string_view text)
{
    pugi::xml_document document;
    const auto parsed = document.load_buffer (text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
    return scoreOf (document, parsed);
}

namespace
{
Score scoreOf (const pugi::xml_document& document, const pugi::xml_parse_result& parsed)
{
    if (! parsed)
        throw std::runtime_error (std::string ("Invalid MusicXML document: ") + parsed.description());
    const auto root = document.child ("score-partwise");
    if (! root)
        throw std::runtime_error ("MusicXML root must be <score-partwise>.");

    Score score;
    readHeader (root, score.metadata);
    const auto infos = readPartList (root);

    bool tempoTaken = false;
    bool firstPart = true;
    std::int64_t measuresInAll = 0;
    for (const auto partNode : root.children ("part"))
    {
        Part part;
        part.partId = vl::io::toXmlText (partNode.attribute ("id").as_string ("P1"));
        const auto info = std::find_if (infos.begin(), infos.end(), [&part] (const auto& i) { return i.id == part.partId; });
        if (info != infos.end())
            part.instrument = info->instrument;
        PartReader (score, firstPart, tempoTaken, measuresInAll).read (partNode, part);
        score.parts.push_back (std::move (part));
        firstPart = false;
    }
    score.recomputeNextElementId();
    return score;
}
} // namespace

// The extension is compared without regard to case, so ".MXL" is treated as an archive too; any
// other extension is read as plain XML.
Score readMusicXmlFile (const std::filesystem::path& path)
{
    if (toLowerAscii (path.extension().string()) == ".mxl")
        return readMxl (path);

    std::string bytes;
    const auto read = vl::io::readRegularFile (path, bytes);
    if (read != vl::io::ReadFileResult::ok)
        throw std::runtime_error ((read == vl::io::ReadFileResult::cannotRead ? "Failed reading MusicXML file: "
                                                                                : "Failed to open MusicXML file: ")
                                  + path.string());
    return readMusicXml (bytes);
}

BarlineType parseMusicXmlBarline (std::string_view barStyle, pugi::xml_node barline)
{
    if (const auto repeat = barline.child ("repeat"))
    {
        const std::string_view direction = repeat.attribute ("direction").value();
        if (direction == "forward")
            return BarlineType::RepeatStart;
        // heavy-heavy with a backward repeat is how a both-sided repeat is written
        if (direction == "backward")
            return barStyle == "heavy-heavy" ? BarlineType::RepeatBoth : BarlineType::RepeatEnd;
    }
    if (barStyle == "light-light")
        return BarlineType::Double;
    if (barStyle == "light-heavy")
        return BarlineType::Final;
    if (barStyle == "heavy-light")
        return BarlineType::RepeatStart;
    if (barStyle == "heavy-heavy")
        return BarlineType::RepeatBoth;
    return BarlineType::Normal;
}

Clef parseMusicXmlClef (pugi::xml_node clef)
{
    const std::string_view sign = clef.child ("sign").text().get();
    const auto line = intOf (clef, "line", 2);
    Clef result;
    result.octaveChange = static_cast<std::int8_t> (intOf (clef, "clef-octave-change", 0));
    if (sign == "F")
        result.clefType = ClefType::Bass;
    else if (sign == "C")
        result.clefType = line == 4 ? ClefType::Tenor : ClefType::Alto;
    else if (sign == "percussion")
        result.clefType = ClefType::Percussion;
    return result;
}

std::optional<DynamicLevel> parseMusicXmlDynamic (std::string_view name)
{
    // the marks the model has no level for read as the nearest one it has
    constexpr std::pair<std::string_view, DynamicLevel> levels[] = {
        { "ppp", DynamicLevel::ppp }, { "pp", DynamicLevel::pp },   { "p", DynamicLevel::p },     { "mp", DynamicLevel::mp },
        { "mf", DynamicLevel::mf },   { "f", DynamicLevel::f },     { "ff", DynamicLevel::ff },   { "fff", DynamicLevel::fff },
        { "sfz", DynamicLevel::sfz }, { "fp", DynamicLevel::fp },   { "sf", DynamicLevel::sfz },  { "sffz", DynamicLevel::sfz },
        { "fz", DynamicLevel::sfz },  { "rf", DynamicLevel::sfz },  { "rfz", DynamicLevel::sfz }, { "sfp", DynamicLevel::fp },
        { "sfzp", DynamicLevel::fp }, { "sfpp", DynamicLevel::fp }
    };
    for (const auto& [text, level] : levels)
        if (text == name)
            return level;
    const auto all = [name] (char c) { return std::all_of (name.begin(), name.end(), [c] (char n) { return n == c; }); };
    if (name.size() >= 4 && all ('p'))
        return DynamicLevel::ppp;
    if (name.size() >= 4 && all ('f'))
        return DynamicLevel::fff;
    return std::nullopt;
}

} // namespace vl::core
