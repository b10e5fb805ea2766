/*
 * Turns a score into MusicXML 4.0 text in partwise layout and stores it as plain XML or inside a
 * zipped .mxl archive. The text is built as a pugixml tree: header, part list, then for each part
 * its measures in order, where voices are laid one after another and a time cursor is moved with
 * backup and forward elements. Part ids are settled once and shared by the part list and the
 * parts. Durations become whole ticks of a divisions value chosen per measure, so attributes come
 * before the notes that rely on them. File output starts only after the complete text exists, and
 * goes through an atomic writer.
 */
#include "vl/io/MusicXmlWriter.h"

#include "XmlText.h"
#include "vl/io/AtomicFile.h"
#include "vl/io/ZipArchive.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <variant>
#include <vector>

namespace vl::core
{
namespace
{
using pugi::xml_node;

// The full-path named here must stay equal to the entry name that writeMusicXmlFile gives the
// score in the archive, because a reader finds the score through this container file.
constexpr std::string_view containerText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                           "<container>\n"
                                           "  <rootfiles>\n"
                                           "    <rootfile full-path=\"score.musicxml\"/>\n"
                                           "  </rootfiles>\n"
                                           "</container>\n";

xml_node addText (xml_node parent, const char* name, std::string_view text)
{
    auto child = parent.append_child (name);
    child.text().set (vl::io::toXmlText (text).c_str());
    return child;
}

xml_node addNumber (xml_node parent, const char* name, std::int64_t value)
{
    auto child = parent.append_child (name);
    child.text().set (std::to_string (value).c_str());
    return child;
}

// The std::string copy supplies the terminating null that a string_view does not promise. Values
// are not passed through toXmlText as in addText: the callers here pass literals, ids from
// documentPartIds and formatted numbers, so free text from the score belongs in addText.
void setAttribute (xml_node node, const char* name, std::string_view value)
{
    node.append_attribute (name).set_value (std::string (value).c_str());
}

/** A double as the XML library writes one (17 significant digits, trailing zeros dropped), but the
    same under every locale. Values in the range isMusicXmlTempo allows never take an exponent,
    which xs:decimal does not have. */
std::string formatDecimal (double value)
{
    std::array<char, 64> buffer {};
    // std::to_chars writes no terminating null, which is why the result is cut at result.ptr. For
    // example, 120.0 becomes "120" and 120.5 stays "120.5".
    const auto result = std::to_chars (buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 17);
    if (result.ec != std::errc())
        return "0";
    return std::string (buffer.data(), result.ptr);
}

/** A direction needs at least one direction-type: nothing is written for a marking without
    text whose tempo cannot be written. */
void appendTempoDirection (xml_node parent, double bpm, const Rational& beatUnit, std::string_view words)
{
    // A sound's tempo counts quarter notes, whatever the beat the mark shows.
    const double quartersPerMinute = bpm * beatUnit.toDouble() * 4.0;
    // Both numbers have to be writable, since bpm goes into the visible mark and quartersPerMinute
    // into the sound element. A half-note beat at 60 gives 60 * 0.5 * 4 = 120 quarter notes per
    // minute.
    const bool hasTempo = isMusicXmlTempo (bpm) && isMusicXmlTempo (quartersPerMinute);
    if (words.empty() && ! hasTempo)
        return;

    auto direction = parent.append_child ("direction");
    setAttribute (direction, "placement", "above");
    // words and metronome are alternatives of one direction-type, so each gets its own
    if (! words.empty())
        addText (direction.append_child ("direction-type"), "words", words);
    if (! hasTempo)
        return;
    auto metronome = direction.append_child ("direction-type").append_child ("metronome");
    addText (metronome, "beat-unit", noteTypeForDuration (beatUnit, std::nullopt).first);
    // The printed number is rounded to a whole one, halves upward, so 72.5 shows as 73. The sound
    // element below keeps the unrounded tempo for playback.
    addText (metronome, "per-minute", formatDecimal (std::floor (bpm + 0.5)));
    setAttribute (direction.append_child ("sound"), "tempo", formatDecimal (quartersPerMinute));
}

bool isAsciiLetter (char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/** The ASCII subset of an XML NCName, so that the id is valid as xs:ID. */
bool isXmlId (std::string_view id)
{
    if (id.empty() || ! (isAsciiLetter (id.front()) || id.front() == '_'))
        return false;
    return std::all_of (id.begin(), id.end(), [] (char c) {
        return isAsciiLetter (c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    });
}

// The suffix uses only characters that isXmlId accepts, so a valid part id always gives a valid
// instrument id.
std::string instrumentIdFor (const std::string& partId) { return partId + "-I1"; }

/** Part ids as written: the model's own where it is a valid, unique XML id, else "P<n>". Both a
    part's id and its instrument's id must be unique in the document. */
std::vector<std::string> documentPartIds (const Score& score)
{
    std::vector<std::string> ids (score.parts.size());
    std::set<std::string> taken;
    // Reserves a part id together with its instrument id, or neither. With parts "A" and "A-I1",
    // the first one takes both names, so the second is refused and later gets a generated id.
    const auto claim = [&taken] (const std::string& id) {
        if (taken.count (id) != 0 || taken.count (instrumentIdFor (id)) != 0)
            return false;
        taken.insert (id);
        taken.insert (instrumentIdFor (id));
        return true;
    };

    // The model's own ids are claimed for all parts before any id is generated, so a generated one
    // can't displace them. For parts with the ids "" and "P1", the second keeps "P1" and the first
    // becomes "P2".
    for (std::size_t i = 0; i < score.parts.size(); ++i)
        if (isXmlId (score.parts[i].partId) && claim (score.parts[i].partId))
            ids[i] = score.parts[i].partId;

    const auto generated = [] (std::size_t n) {
        std::string id = "P";
        id += std::to_string (n);
        return id;
    };
    std::size_t next = 1;
    for (std::size_t i = 0; i < score.parts.size(); ++i)
    {
        // An empty entry marks a part whose own id was invalid or already taken. An empty string
        // can't be a claimed id, because isXmlId rejects it.
        if (! ids[i].empty())
            continue;
        while (! claim (generated (next)))
            ++next;
        // The counter still points at the id just claimed. The next part's first claim therefore
        // fails on it and moves on, so no separate increment is needed here.
        ids[i] = generated (next);
    }
    return ids;
}

void appendPartList (xml_node root, const Score& score, const std::vector<std::string>& ids)
{
    auto partList = root.append_child ("part-list");
    for (std::size_t i = 0; i < score.parts.size(); ++i)
    {
        const auto& instrument = score.parts[i].instrument;
        auto scorePart = partList.append_child ("score-part");
        setAttribute (scorePart, "id", ids[i]);
        // The schema requires part-name, so it is written even when the name is empty, while the
        // abbreviation is optional and left out.
        addText (scorePart, "part-name", instrument.name);
        if (! instrument.abbreviation.empty())
            addText (scorePart, "part-abbreviation", instrument.abbreviation);

        // the midi-instrument id must name a score-instrument
        auto scoreInstrument = scorePart.append_child ("score-instrument");
        setAttribute (scoreInstrument, "id", instrumentIdFor (ids[i]));
        addText (scoreInstrument, "instrument-name", instrument.name);

        auto midi = scorePart.append_child ("midi-instrument");
        setAttribute (midi, "id", instrumentIdFor (ids[i]));
        // MusicXML counts channels from 1 to 16 and programs from 1 to 128, while the model counts
        // from 0. The upper limit is applied before adding 1, so channel 9 becomes 10 and anything
        // above 15 becomes 16.
        addNumber (midi, "midi-channel", std::min<int> (instrument.midiChannel, 15) + 1);
        addNumber (midi, "midi-program", std::min<int> (instrument.midiProgram, 127) + 1);
    }
}

/** Everything a measure needs that is shared by its staves. */
struct MeasureContext
{
    // Ticks per quarter note, as MusicXML defines divisions. With 2 divisions an eighth note, 1/8
    // of a whole, lasts one tick. appendMeasure replaces the default with the measure's own value.
    std::int64_t divisions = 1;
    bool severalStaves = false;

    std::int64_t ticks (const Rational& value) const { return durationToTicks (value, divisions); }
};

// Keeps the time cursor from running backwards on a negative onset or duration. It matches
// startNote and appendDuration, which treat a length of zero or less as no time at all.
Rational nonNegative (const Rational& value) { return value < Rational() ? Rational() : value; }

// Carries the tuplet ratio beside the note type, so a triplet eighth is written as type eighth
// with 3 actual notes in the time of 2 normal ones.
void appendTimeModification (xml_node note, const std::optional<Tuplet>& tuplet)
{
    if (! tuplet)
        return;
    auto modification = note.append_child ("time-modification");
    addNumber (modification, "actual-notes", tuplet->actualNotes);
    addNumber (modification, "normal-notes", tuplet->normalNotes);
}

void appendDuration (xml_node note, const Rational& duration, const MeasureContext& context)
{
    // The same test as in startNote decides this: a note has either a grace element or a duration,
    // never both.
    if (duration > Rational())
        addNumber (note, "duration", context.ticks (duration));
}

/** A note without time (a grace note read from a file) is written as a grace note, without
    duration: MusicXML durations are positive. */
xml_node startNote (xml_node parent, const Rational& duration)
{
    auto note = parent.append_child ("note");
    if (! (duration > Rational()))
        note.append_child ("grace");
    return note;
}

void appendPitch (xml_node note, const Pitch& pitch)
{
    auto element = note.append_child ("pitch");
    addText (element, "step", Pitch::stepName (pitch.step));
    // No alter element means a natural step, so zero needs no element.
    if (pitch.alter != 0)
        addNumber (element, "alter", pitch.alter);
    // MusicXML knows octaves 0...9 only
    addNumber (element, "octave", std::clamp<int> (pitch.octave, 0, 9));
}

void appendArticulations (xml_node notations, const std::vector<ArticulationType>& articulations)
{
    // A fermata is a child of notations in MusicXML, not of articulations, so it is appended
    // beside this list while the other marks go inside it.
    auto list = notations.append_child ("articulations");
    for (const auto articulation : articulations)
    {
        switch (articulation)
        {
            case ArticulationType::Staccato: list.append_child ("staccato"); break;
            case ArticulationType::Staccatissimo: list.append_child ("staccatissimo"); break;
            case ArticulationType::Accent: list.append_child ("accent"); break;
            case ArticulationType::Tenuto: list.append_child ("tenuto"); break;
            case ArticulationType::Marcato: list.append_child ("strong-accent"); break;
            case ArticulationType::Fermata: notations.append_child ("fermata"); break;
            default: break;
        }
    }
}

// Writes one note element per pitch. Notes after the first carry a chord element, which tells a
// reader to start them together with the previous note instead of after it; their duration is
// repeated but does not move the cursor again.
void appendChord (xml_node parent, const Chord& chord, int voiceNumber, int staffNumber, const MeasureContext& context)
{
    const auto [typeName, foundDots] = noteTypeForDuration (chord.duration, chord.tuplet);
    // A dot count stored in the chord wins; zero means that the count derived from the duration is
    // used. A duration of 3/8 without a tuplet gives a quarter with one dot.
    const int dots = chord.dots != 0 ? chord.dots : foundDots;

    for (std::size_t j = 0; j < chord.notes.size(); ++j)
    {
        const auto& source = chord.notes[j];
        const bool first = j == 0;
        // The schema fixes the order of a note's children: grace, chord, pitch or rest, duration,
        // tie, voice, type, dot, time-modification, staff, notations, lyric. The appends below
        // follow it, so a new child has to be inserted at its proper place.
        auto note = startNote (parent, chord.duration);
        if (! first)
            note.append_child ("chord");
        appendPitch (note, source.pitch);
        appendDuration (note, chord.duration, context);
        // The tie elements describe the sound and the tied elements under notations describe the
        // drawn curve, so both are written. A note in the middle of a tied run has a stop and a
        // start.
        if (source.tiedStop)
            setAttribute (note.append_child ("tie"), "type", "stop");
        if (source.tiedStart)
            setAttribute (note.append_child ("tie"), "type", "start");
        addNumber (note, "voice", voiceNumber);
        addText (note, "type", typeName);
        for (int d = 0; d < dots; ++d)
            note.append_child ("dot");
        appendTimeModification (note, chord.tuplet);
        if (context.severalStaves)
            addNumber (note, "staff", staffNumber);

        const bool tied = source.tiedStart || source.tiedStop;
        // Slurs and articulations belong to the whole chord and are written on its first note
        // only, whereas ties belong to single pitches and may appear on any note. Without either,
        // no notations element is made.
        const bool chordMarks = first && (chord.slurStart || chord.slurStop || ! chord.articulations.empty());
        if (tied || chordMarks)
        {
            auto notations = note.append_child ("notations");
            if (source.tiedStop)
                setAttribute (notations.append_child ("tied"), "type", "stop");
            if (source.tiedStart)
                setAttribute (notations.append_child ("tied"), "type", "start");
            if (first && chord.slurStart)
                setAttribute (notations.append_child ("slur"), "type", "start");
            if (first && chord.slurStop)
                setAttribute (notations.append_child ("slur"), "type", "stop");
            if (first && ! chord.articulations.empty())
                appendArticulations (notations, chord.articulations);
        }

        if (first)
            for (const auto& lyric : chord.lyrics)
            {
                auto element = note.append_child ("lyric");
                setAttribute (element, "number", std::to_string (lyric.verse));
                addText (element, "syllabic", lyric.syllabicContinue ? "begin" : "single");
                addText (element, "text", lyric.text);
            }
    }
}

void appendRest (xml_node parent, const Rest& rest, int voiceNumber, int staffNumber, const MeasureContext& context)
{
    auto note = startNote (parent, rest.duration);
    auto restElement = note.append_child ("rest");
    // A whole-measure rest is marked by this attribute and gets no type or dots below, because its
    // length follows the measure and need not equal a single note value. Its duration is still
    // written, so the cursor advances correctly.
    if (rest.isWholeMeasure)
        setAttribute (restElement, "measure", "yes");
    appendDuration (note, rest.duration, context);
    addNumber (note, "voice", voiceNumber);
    if (! rest.isWholeMeasure)
    {
        const auto [typeName, dots] = noteTypeForDuration (rest.duration, rest.tuplet);
        addText (note, "type", typeName);
        for (int d = 0; d < dots; ++d)
            note.append_child ("dot");
    }
    appendTimeModification (note, rest.tuplet);
    if (context.severalStaves)
        addNumber (note, "staff", staffNumber);
}

void appendDynamic (xml_node parent, const Dynamic& dynamic, int staffNumber, const MeasureContext& context)
{
    auto direction = parent.append_child ("direction");
    setAttribute (direction, "placement", "below");
    const auto name = std::string (dynamicLevelName (dynamic.level));
    // The level's name becomes the element's own name, not its text, so dynamicLevelName has to
    // return a name that MusicXML defines as a dynamics element.
    direction.append_child ("direction-type").append_child ("dynamics").append_child (name.c_str());
    if (context.severalStaves)
        addNumber (direction, "staff", staffNumber);
}

/** Writes one element at the current position and returns the position after it. */
Rational appendElement (xml_node measure, const NotationElement& element, Rational position, int voiceNumber,
                        int staffNumber, const MeasureContext& context)
{
    if (const auto* chord = std::get_if<Chord> (&element.data))
    {
        appendChord (measure, *chord, voiceNumber, staffNumber, context);
        return position + nonNegative (chord->duration);
    }
    if (const auto* rest = std::get_if<Rest> (&element.data))
    {
        appendRest (measure, *rest, voiceNumber, staffNumber, context);
        return position + nonNegative (rest->duration);
    }
    if (const auto* dynamic = std::get_if<Dynamic> (&element.data))
        appendDynamic (measure, *dynamic, staffNumber, context);
    else if (const auto* tempo = std::get_if<TempoMarking> (&element.data))
        appendTempoDirection (measure, tempo->bpm, tempo->beatUnit, tempo->text);
    // Dynamics and tempo marks take no time, so the position is returned unchanged and the next
    // element's onset is measured from the same point.
    return position;
}

// Gathers the onsets and durations of this measure across all staves and voices, because they
// share one divisions value and each has to come out as a whole number of ticks. Eighths need a
// quarter divisible by 2 and triplet eighths one divisible by 3, so a value such as 6 serves both.
std::int64_t measureDivisions (const Part& part, std::size_t b)
{
    std::vector<Rational> values;
    for (const auto& staff : part.staves)
    {
        if (staff.measures.size() <= b)
            continue;
        for (const auto& voice : staff.measures[b].voices)
            for (const auto& element : voice.elements)
            {
                if (element.onset.num != 0)
                    values.push_back (element.onset);
                const auto duration = elementDuration (element);
                if (duration.num != 0)
                    values.push_back (duration);
            }
    }
    // An empty measure still needs a positive divisions value, hence the lower bound of 1. It also
    // keeps the result apart from the initial zero in PartWriter::lastDivisions.
    return std::max<std::int64_t> (1, divisionsFor (values));
}

void appendBarline (xml_node measure, BarlineType type)
{
    const char* style = nullptr;
    const char* repeat = nullptr;
    switch (type)
    {
        case BarlineType::Double: style = "light-light"; break;
        case BarlineType::Final: style = "light-heavy"; break;
        case BarlineType::RepeatStart: style = "heavy-light"; repeat = "forward"; break;
        case BarlineType::RepeatEnd: style = "light-heavy"; repeat = "backward"; break;
        case BarlineType::RepeatBoth: style = "heavy-heavy"; repeat = "backward"; break;
        // Leaving here for types without a style guarantees that style is not null when it is
        // written below.
        default: return;
    }
    auto barline = measure.append_child ("barline");
    setAttribute (barline, "location", "right");
    addText (barline, "bar-style", style);
    if (repeat != nullptr)
        setAttribute (barline.append_child ("repeat"), "direction", repeat);
}

void appendVoices (xml_node measure, const Part& part, std::size_t b, const MeasureContext& context)
{
    bool voiceWritten = false;
    // Where the last written voice left the cursor, measured from the start of the measure. It is
    // the position after that voice's last element, which is exactly how far the next backup has
    // to go.
    Rational end;
    for (std::size_t i = 0; i < part.staves.size(); ++i)
    {
        const auto& staff = part.staves[i];
        if (staff.measures.size() <= b)
            continue;
        for (const auto& voice : staff.measures[b].voices)
        {
            if (voice.elements.empty())
                continue;
            // Voices follow one another in the file but sound together, so each one after the
            // first is preceded by a return to the measure's start. A voice that filled a 4/4
            // measure at 1 division is undone by a backup of 4. A zero end needs none, as backup
            // durations must be positive.
            if (voiceWritten && end > Rational())
                addNumber (measure.append_child ("backup"), "duration", context.ticks (end));

            // Each staff gets its own block of four voice numbers: voice index 0 is written as 1
            // on the first staff and as 5 on the second. Blocks stay apart as long as indices are
            // 0 to 3.
            const int voiceNumber = voice.voiceIndex + 4 * static_cast<int> (i) + 1;
            const int staffNumber = static_cast<int> (i) + 1;
            Rational position;
            for (const auto& element : voice.elements)
            {
                // Every element is written at its own onset: one that starts before the position
                // (overlapping the one before it) is reached with a backup.
                const auto onset = nonNegative (element.onset);
                // A gap is skipped instead of filled with rests. With the cursor at 1/4, an onset
                // at 1/2 and 2 divisions, the forward lasts 2 ticks.
                if (onset > position)
                    addNumber (measure.append_child ("forward"), "duration", context.ticks (onset - position));
                else if (onset < position)
                    addNumber (measure.append_child ("backup"), "duration", context.ticks (position - onset));
                position = onset;
                position = appendElement (measure, element, position, voiceNumber, staffNumber, context);
            }
            end = position;
            voiceWritten = true;
        }
    }
}

/** Written to sounding pitch; the diatonic steps are the usual spelling of each interval, so
    that readers which spell from them name the sounding notes as musicians do. */
void appendTranspose (xml_node attributes, int semitones)
{
    // Indexed by the number of semitones within an octave, 0 to 11; each entry is the number of
    // diatonic steps for that interval.
    constexpr std::array<int, 12> steps { 0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6 };
    // Integer division truncates toward zero, so octaves and remainder never have opposite signs
    // and the table index stays within 0 to 11. For -14 semitones this gives -1 octave, -2
    // chromatic and, from steps[2], -1 diatonic.
    const int octaves = semitones / 12;
    const int chromatic = semitones % 12;
    const int diatonic = chromatic < 0 ? -steps[static_cast<std::size_t> (-chromatic)] : steps[static_cast<std::size_t> (chromatic)];
    auto transpose = attributes.append_child ("transpose");
    addNumber (transpose, "diatonic", diatonic);
    addNumber (transpose, "chromatic", chromatic);
    if (octaves != 0)
        addNumber (transpose, "octave-change", octaves);
}

// Writes the measures of one part. It remembers the divisions last written, so measures have to be
// appended in ascending order starting at 0, with a fresh writer for each part. The score and part
// are held by reference and must outlive it.
struct PartWriter
{
    const Score& score;
    const Part& part;
    bool firstPart = false;
    std::int64_t lastDivisions = 0;

    void appendMeasure (xml_node partElement, std::size_t b)
    {
        auto measure = partElement.append_child ("measure");
        setAttribute (measure, "number", std::to_string (b + 1));

        MeasureContext context;
        context.divisions = measureDivisions (part, b);
        context.severalStaves = part.staves.size() >= 2;

        // Key, time signature and end barline are read from the first staff alone. The pointer
        // stays null when that staff has no measure b; the measure is still written, with whatever
        // the other staves hold.
        const Measure* m0 = nullptr;
        if (! part.staves.empty() && part.staves.front().measures.size() > b)
            m0 = &part.staves.front().measures[b];

        const bool hasKey = m0 != nullptr && m0->keySignature.has_value();
        const bool hasTime = m0 != nullptr && m0->timeSignature.has_value();
        // Divisions stay in force until changed, so they must be written again whenever this
        // measure's value differs, before any note uses it. Otherwise readers would interpret the
        // ticks at the old scale.
        if (b == 0 || hasKey || hasTime || context.divisions != lastDivisions)
        {
            auto attributes = measure.append_child ("attributes");
            // The schema wants the children of attributes in the order divisions, key, time,
            // staves, clef, transpose, which the code below keeps.
            addNumber (attributes, "divisions", context.divisions);
            lastDivisions = context.divisions;
            if (hasKey)
            {
                auto key = attributes.append_child ("key");
                addNumber (key, "fifths", m0->keySignature->fifths);
                addText (key, "mode", m0->keySignature->mode);
            }
            if (hasTime)
            {
                auto time = attributes.append_child ("time");
                addNumber (time, "beats", m0->timeSignature->numerator);
                addNumber (time, "beat-type", m0->timeSignature->denominator);
            }
            if (b == 0)
            {
                if (context.severalStaves)
                    addNumber (attributes, "staves", static_cast<std::int64_t> (part.staves.size()));
                for (std::size_t i = 0; i < part.staves.size(); ++i)
                    appendMusicXmlClef (attributes, part.staves[i].initialClef, static_cast<int> (i) + 1,
                                        context.severalStaves);
                if (part.instrument.transposeSemitones != 0)
                    appendTranspose (attributes, part.instrument.transposeSemitones);
            }
        }

        // The opening tempo applies to the whole score, so only the first part carries it, in its
        // first measure. It is passed without words, so an unwritable tempo produces no direction
        // at all.
        if (b == 0 && firstPart && ! score.metadata.tempoMap.empty())
        {
            const auto& tempo = score.metadata.tempoMap.front();
            appendTempoDirection (measure, tempo.bpm, tempo.beatUnit, {});
        }

        appendVoices (measure, part, b, context);

        // Comes after the voices because a right barline closes the measure's content.
        if (m0 != nullptr && m0->endBarline != BarlineType::Normal)
            appendBarline (measure, m0->endBarline);
    }
};

/** Every part gets as many measures as the longest staff of the score, so that a score read
    with parts of different lengths loses no measure on export. */
std::size_t documentMeasureCount (const Score& score)
{
    std::size_t count = 0;
    for (const auto& part : score.parts)
        for (const auto& staff : part.staves)
            count = std::max (count, staff.measures.size());
    return count;
}

void appendHeader (xml_node root, const ScoreMetadata& metadata)
{
    if (! metadata.title.empty())
        addText (root.append_child ("work"), "work-title", metadata.title);

    // Returns before creating identification, so that a score without credits does not get an
    // empty element.
    if (metadata.composer.empty() && metadata.lyricist.empty() && metadata.copyright.empty())
        return;
    auto identification = root.append_child ("identification");
    if (! metadata.composer.empty())
        setAttribute (addText (identification, "creator", metadata.composer), "type", "composer");
    if (! metadata.lyricist.empty())
        setAttribute (addText (identification, "creator", metadata.lyricist), "type", "lyricist");
    if (! metadata.copyright.empty())
        addText (identification, "rights", metadata.copyright);
}

void appendParts (xml_node root, const Score& score, const std::vector<std::string>& ids)
{
    const auto measureCount = documentMeasureCount (score);
    for (std::size_t p = 0; p < score.parts.size(); ++p)
    {
        auto partElement = root.append_child ("part");
        setAttribute (partElement, "id", ids[p]);
        // A new writer per part resets lastDivisions; ids[p] is the same id that the part list
        // declared for this part, which is what links the two.
        PartWriter writer { score, score.parts[p], p == 0 };
        for (std::size_t b = 0; b < measureCount; ++b)
            writer.appendMeasure (partElement, b);
    }
}
} // namespace

// Finds the written note type and dot count for a sounding duration. A tuplet's ratio is undone
// first: a triplet eighth lasts 1/12, and 1/12 * 3/2 = 1/8, so it is named an eighth. A ratio
// containing a zero is ignored, which also avoids a zero denominator.
std::pair<const char*, std::uint8_t> noteTypeForDuration (Rational duration, std::optional<Tuplet> tuplet)
{
    if (tuplet && tuplet->actualNotes != 0 && tuplet->normalNotes != 0)
        duration = duration * Rational (tuplet->actualNotes, tuplet->normalNotes);

    struct Base
    {
        Rational value;
        const char* name;
    };
    static const std::array<Base, 7> bases { { { Rational (1, 1), "whole" },
                                               { Rational (1, 2), "half" },
                                               { Rational (1, 4), "quarter" },
                                               { Rational (1, 8), "eighth" },
                                               { Rational (1, 16), "16th" },
                                               { Rational (1, 32), "32nd" },
                                               { Rational (1, 64), "64th" } } };
    // The match is exact, with up to two dots: 7/16 is 1/4 + 1/8 + 1/16, a quarter with two dots.
    for (const auto& base : bases)
        for (std::uint8_t dots = 0; dots <= 2; ++dots)
            if (duration == dottedDuration (base.value, dots))
                return { base.name, dots };
    // Lengths that no single note can show, such as 5/8, are named a quarter without dots. The
    // duration element is computed separately and keeps the real length.
    return { "quarter", 0 };
}

void appendMusicXmlClef (pugi::xml_node attributes, const Clef& clef, int staffNumber, bool severalStaves)
{
    auto element = attributes.append_child ("clef");
    if (severalStaves)
        setAttribute (element, "number", std::to_string (staffNumber));

    // the inverse of the reader's table
    const char* sign = "G";
    int line = 2;
    switch (clef.clefType)
    {
        case ClefType::Bass: sign = "F"; line = 4; break;
        case ClefType::Alto: sign = "C"; line = 3; break;
        case ClefType::Tenor: sign = "C"; line = 4; break;
        case ClefType::Percussion: sign = "percussion"; line = 0; break;
        default: break;
    }
    addText (element, "sign", sign);
    if (line != 0)
        addNumber (element, "line", line);
    if (clef.octaveChange != 0)
        addNumber (element, "clef-octave-change", clef.octaveChange);
}

// Changes only the letters A to Z, independently of the locale; bytes of multi-byte UTF-8
// characters are left as they are.
std::string toLowerAscii (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    return text;
}

std::string writeMusicXml (const Score& score)
{
    pugi::xml_document document;
    auto declaration = document.append_child (pugi::node_declaration);
    declaration.append_attribute ("version").set_value ("1.0");
    declaration.append_attribute ("encoding").set_value ("UTF-8");

    auto root = document.append_child ("score-partwise");
    root.append_attribute ("version").set_value ("4.0");

    appendHeader (root, score.metadata);
    const auto ids = documentPartIds (score);
    appendPartList (root, score, ids);
    // An arithmetic overflow while the parts are written is replaced by a message that makes sense
    // to the user. Other exceptions pass through unchanged.
    try
    {
        appendParts (root, score, ids);
    }
    catch (const std::overflow_error&)
    {
        throw std::runtime_error ("Score durations are too fine to be written as MusicXML.");
    }

    std::ostringstream out;
    document.save (out, "  ", pugi::format_indent, pugi::encoding_utf8);
    // The XML library writes a carriage return in text as it is, and every reader turns it into
    // a line feed; as a character reference it comes back. The library's own line breaks are LF.
    auto text = std::move (out).str();
    auto cr = text.find ('\r');
    if (cr == std::string::npos)
        return text;
    std::string escaped;
    // Each replacement turns one character into five, so the extra 64 bytes cover 16 carriage
    // returns before the string has to grow.
    escaped.reserve (text.size() + 64);
    std::size_t from = 0;
    // Copies the stretch before each carriage return, then the reference, and continues behind it.
    // The text after the last one is appended by the return statement.
    for (; cr != std::string::npos; from = cr + 1, cr = text.find ('\r', from))
        escaped.append (text, from, cr - from).append ("&#13;");
    return escaped.append (text, from, std::string::npos);
}

void writeMusicXmlFile (const Score& score, const std::filesystem::path& path)
{
    // The conversion runs before any output is opened, so a score that can't be converted throws
    // without touching the target path.
    auto text = writeMusicXml (score);
    // Builds the exception but leaves the throwing to the caller. The failure kind selects between
    // the message for a file that could not be created and the one for a failed write.
    const auto failed = [&path] (const vl::io::AtomicFileWriter& file, const char* cannotCreate, const std::string& cannotWrite) {
        return std::runtime_error ((file.failureKind() == vl::io::AtomicWriteFailure::cannotCreate ? std::string (cannotCreate)
                                                                                                   : cannotWrite)
                                   + path.string() + ": " + file.reason());
    };

    // The extension alone picks the format, in any letter case: ".MXL" is zipped as well, and
    // everything else is written as plain XML.
    if (toLowerAscii (path.extension().string()) == ".mxl")
    {
        ZipWriterGuard writer;
        if (! writer.isOpen())
            throw std::runtime_error ("Failed to create .mxl ZIP archive: " + path.string());
        // The container entry goes in first, then the score. The text is moved into the archive
        // and must not be used afterwards, which is why this branch ends with its own return.
        if (! writer.add ("META-INF/container.xml", containerText) || ! writer.addOwned ("score.musicxml", std::move (text)))
            throw std::runtime_error ("Failed writing compressed .mxl entries. " + path.string());
        const auto archive = writer.finish();
        if (! archive)
            throw std::runtime_error ("Failed writing compressed .mxl entries. " + path.string());
        // The finished archive is already in memory at this point, so errors while zipping are
        // reported before the output writer is constructed.
        vl::io::AtomicFileWriter file (path);
        if (! file.write (archive->data(), archive->size()) || ! file.commit())
            throw failed (file, "Failed to create .mxl ZIP archive: ", "Failed writing compressed .mxl entries. ");
        return;
    }

    vl::io::AtomicFileWriter file (path);
    // The commit is attempted only when the write succeeded, and a failure of either step is
    // reported through the same writer's reason.
    if (! file.write (text.data(), text.size()) || ! file.commit())
        throw failed (file, "Failed to open MusicXML output file: ", "Failed writing MusicXML file: ");
}

} // namespace vl::core
