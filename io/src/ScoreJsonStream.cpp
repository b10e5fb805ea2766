/*
 * Reads a score from JSON text in one forward pass, without building a tree for the whole
 * document. The pass handles the ordinary case alone: a repeated or missing required key, an
 * unexpected value or any exception makes it give up, and the text is then opened again and read
 * through a pruned tree, which decides the result or the error. A failure of the text source
 * itself is passed on at once instead of leading to a second reading. Since keys arrive in file
 * order, element data is gathered before its type is known and sorted out afterwards.
 */
#include "vl/io/ScoreJsonStream.h"

#include "JsonPullReader.h"
#include "PrunedScoreTree.h"

#include "vl/io/ScoreJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vl::core
{
using json = nlohmann::json;

namespace
{
using namespace streamed;

/** Marks each key of a record once; a key given twice is left to the exact reader, which keeps
    the last one as the library does. */
class SeenKeys
{
public:
    // The bit is a key's number within one record, so each record needs its own SeenKeys. It has
    // to stay below 32, as a wider shift of a 32-bit value is undefined; the largest in use is
    // kRoot, which is 22.
    void mark (unsigned bit)
    {
        // Bit 3 gives the mask 8. If that bit is already set, the key has occurred before and the
        // pass ends here.
        const auto mask = std::uint32_t { 1 } << bit;
        if ((seen & mask) != 0)
            needsExactReader();
        seen |= mask;
    }
    bool has (unsigned bit) const { return (seen & (std::uint32_t { 1 } << bit)) != 0; }

private:
    std::uint32_t seen = 0;
};

/** The score's records read from the pull reader; every value checked as the tree reader checks it. */
class OnePassScoreReader
{
public:
    // Keeps a reference, so the pull reader has to outlive this object. The methods share its
    // position in the text: each one has to consume exactly the value it was called for.
    explicit OnePassScoreReader (PullReader& pullReader) : in (pullReader) {}

    // Accepts the top-level keys in any order. The version may therefore come after the parts,
    // which is why it is tested at the end, when the score has already been built.
    Score document()
    {
        Score score;
        bool haveMetadata = false, haveParts = false;
        // An optional tells a missing version apart from an empty one.
        std::optional<std::string> version;
        SeenKeys seen;
        in.members ([&] (const std::string& key) {
            if (key == "schemaVersion")
            {
                seen.mark (0);
                version = stringOf (in.scalar());
            }
            else if (key == "metadata")
            {
                seen.mark (1);
                metadata (score.metadata);
                haveMetadata = true;
            }
            else if (key == "parts")
            {
                seen.mark (2);
                // A part is finished and moved into the score before the next one is read.
                in.items ([&] { score.parts.push_back (part()); });
                haveParts = true;
            }
            else if (key == "layoutOverrides")
            {
                seen.mark (3);
                // A value that is not an object is skipped and leaves the score's initial
                // overrides in place, as in scoreFromJson.
                if (in.nextIsObject())
                {
                    // This is the one value that becomes a JSON tree, because the score stores it
                    // in that form. The captured text holds just this value, and its depth is
                    // checked before it is handed over.
                    auto overrides = json::parse (in.captureValue());
                    checkLayoutOverrideDepth (overrides);
                    score.layoutOverrides = std::move (overrides);
                }
                else
                    in.skip();
            }
            else
                in.skip();
        });
        in.expectEnd();
        // Missing pieces or another version are not reported from here. The second reading meets
        // the same text and raises the fitting error.
        if (! version || *version != "1.0" || ! haveMetadata || ! haveParts)
            needsExactReader();
        // As in the tree reader, this follows once the parts are complete.
        score.recomputeNextElementId();
        return score;
    }

private:
    void metadata (ScoreMetadata& meta)
    {
        // Text fields absent from the file keep the initial values of ScoreMetadata. For both
        // readers to agree, those have to match the defaults named in scoreFromJson, such as
        // "Untitled".
        meta = ScoreMetadata {};
        // Removes initial events before those of the file are added; if none follow, the default
        // event is put in below.
        meta.tempoMap.clear();
        SeenKeys seen;
        // Marks first and reads second, so a repeated key ends the pass before its value can
        // overwrite the earlier one.
        const auto text = [&] (unsigned bit, std::string& field) {
            seen.mark (bit);
            field = stringOf (in.scalar());
        };
        in.members ([&] (const std::string& key) {
            if (key == "title") text (0, meta.title);
            else if (key == "subtitle") text (1, meta.subtitle);
            else if (key == "composer") text (2, meta.composer);
            else if (key == "lyricist") text (3, meta.lyricist);
            else if (key == "copyright") text (4, meta.copyright);
            else if (key == "tempoMap")
            {
                seen.mark (5);
                in.items ([&] { meta.tempoMap.push_back (tempoEvent()); });
            }
            else
                in.skip();
        });
        if (meta.tempoMap.empty())
            meta.tempoMap.push_back (TempoEvent {});
    }

    TempoEvent tempoEvent()
    {
        TempoEvent event;
        SeenKeys seen;
        in.members ([&] (const std::string& key) {
            // The comma operator keeps two steps in one branch: the key is marked, then the value
            // is read and assigned. The assignment binds tighter than the comma, so no parentheses
            // are needed.
            if (key == "globalOnset") seen.mark (0), event.globalOnset = rational();
            else if (key == "bpm") seen.mark (1), event.bpm = doubleOf (in.scalar());
            else if (key == "beatUnit") seen.mark (2), event.beatUnit = rational();
            else in.skip();
        });
        required (seen, 3);
        return event;
    }

    // Required keys take the lowest bits of a record, and count is how many there are: 3 tests
    // bits 0, 1 and 2. An optional key has to be numbered after them, or its absence would end the
    // pass.
    static void required (const SeenKeys& seen, unsigned count)
    {
        for (unsigned bit = 0; bit < count; ++bit)
            if (! seen.has (bit))
                needsExactReader();
    }

    Rational rational()
    {
        // Both numbers are collected before the Rational is built, since "den" may come before
        // "num". The zeros are placeholders that do not get past the required() check.
        std::int64_t num = 0, den = 0;
        SeenKeys seen;
        in.members ([&] (const std::string& key) {
            if (key == "num") seen.mark (0), num = integerOf<std::int64_t> (in.scalar());
            else if (key == "den") seen.mark (1), den = integerOf<std::int64_t> (in.scalar());
            else in.skip();
        });
        required (seen, 2);
        return Rational (num, den);
    }

    Pitch pitch()
    {
        Pitch pitch;
        std::string step;
        SeenKeys seen;
        in.members ([&] (const std::string& key) {
            if (key == "step") seen.mark (0), step = stringOf (in.scalar());
            else if (key == "alter") seen.mark (1), pitch.alter = integerOf<std::int8_t> (in.scalar());
            else if (key == "octave") seen.mark (2), pitch.octave = integerOf<std::int8_t> (in.scalar());
            else in.skip();
        });
        required (seen, 3);
        // The key was present but its string is empty, and front() would then be undefined.
        if (step.empty())
            needsExactReader();
        pitch.step = Pitch::stepFromChar (step.front());
        return pitch;
    }

    Tuplet tuplet()
    {
        Tuplet tuplet;
        SeenKeys seen;
        in.members ([&] (const std::string& key) {
            if (key == "actualNotes") seen.mark (0), tuplet.actualNotes = integerOf<std::uint8_t> (in.scalar());
            else if (key == "normalNotes") seen.mark (1), tuplet.normalNotes = integerOf<std::uint8_t> (in.scalar());
            else in.skip();
        });
        required (seen, 2);
        return tuplet;
    }

    Note note()
    {
        Note note;
        // These two match the fallbacks in noteFromJson. They are set before reading, so a key in
        // the file simply overwrites them.
        note.id = 0;
        note.velocity = 80;
        SeenKeys seen;
        in.members ([&] (const std::string& key) {
            if (key == "pitch") seen.mark (0), note.pitch = pitch();
            else if (key == "id") seen.mark (1), note.id = integerOf<std::uint64_t> (in.scalar());
            else if (key == "tiedStart") seen.mark (2), note.tiedStart = boolOf (in.scalar());
            else if (key == "tiedStop") seen.mark (3), note.tiedStop = boolOf (in.scalar());
            else if (key == "velocity") seen.mark (4), note.velocity = integerOf<std::uint8_t> (in.scalar());
            else in.skip();
        });
        // Only the pitch, bit 0, is required.
        required (seen, 1);
        return note;
    }

    Lyric lyric()
    {
        Lyric lyric;
        // A lyric without a verse belongs to verse 1, as in the tree reader.
        lyric.verse = 1;
        SeenKeys seen;
        in.members ([&] (const std::string& key) {
            if (key == "text") seen.mark (0), lyric.text = stringOf (in.scalar());
            else if (key == "verse") seen.mark (1), lyric.verse = integerOf<std::uint8_t> (in.scalar());
            else if (key == "syllabicContinue") seen.mark (2), lyric.syllabicContinue = boolOf (in.scalar());
            else in.skip();
        });
        required (seen, 1);
        return lyric;
    }

    /** Every key any alternative's data may hold: the type that says which counts may come later. */
    struct DataFields
    {
        // Records which keys were present. The plain fields below cannot show that by themselves,
        // and an empty vector could mean either a missing list or an empty one.
        SeenKeys seen;
        std::optional<Rational> duration, spanDuration, beatUnit;
        std::optional<Tuplet> tuplet;
        std::optional<Pitch> root;
        std::vector<Note> notes;
        std::vector<ArticulationType> articulations;
        std::vector<Lyric> lyrics;
        // Single values are kept unconverted, because the integer width and the rules depend on
        // the element type. "text", for instance, is optional for a TempoMarking and required for
        // a ChordSymbol.
        Scalar dots, slurStart, slurStop, isWholeMeasure, clefType, octaveChange, fifths, mode, numerator,
            denominator, barlineType, level, hairpinType, bpm, text;
    };

    // Bit numbers for DataFields::seen, counted from 0. Their order has no meaning, since presence
    // is tested key by key here and not through required().
    enum DataKey : unsigned
    {
        kDuration, kDots, kSlurStart, kSlurStop, kNotes, kArticulations, kLyrics, kTuplet, kIsWholeMeasure,
        kClefType, kOctaveChange, kFifths, kMode, kNumerator, kDenominator, kBarlineType, kLevel,
        kHairpinType, kSpanDuration, kBpm, kBeatUnit, kText, kRoot
    };

    // Fills the fields without knowing the element type. Nested records have to be parsed on the
    // spot because the text cannot be revisited. An unknown articulation name therefore ends the
    // pass even if the element turns out to be a Rest, which has no use for it.
    void data (DataFields& d)
    {
        // Stores the value as it stands; conversion and its errors wait until elementData asks for
        // the field.
        const auto leaf = [&] (unsigned bit, Scalar& field) {
            d.seen.mark (bit);
            field = in.scalar();
        };
        in.members ([&] (const std::string& key) {
            if (key == "duration") d.seen.mark (kDuration), d.duration = rational();
            else if (key == "notes")
            {
                d.seen.mark (kNotes);
                in.items ([&] { d.notes.push_back (note()); });
            }
            else if (key == "dots") leaf (kDots, d.dots);
            else if (key == "articulations")
            {
                d.seen.mark (kArticulations);
                in.items ([&] { d.articulations.push_back (parseArticulationType (stringOf (in.scalar()))); });
            }
            else if (key == "lyrics")
            {
                d.seen.mark (kLyrics);
                in.items ([&] { d.lyrics.push_back (lyric()); });
            }
            else if (key == "slurStart") leaf (kSlurStart, d.slurStart);
            else if (key == "slurStop") leaf (kSlurStop, d.slurStop);
            else if (key == "tuplet") d.seen.mark (kTuplet), d.tuplet = tuplet();
            else if (key == "isWholeMeasure") leaf (kIsWholeMeasure, d.isWholeMeasure);
            else if (key == "clefType") leaf (kClefType, d.clefType);
            else if (key == "octaveChange") leaf (kOctaveChange, d.octaveChange);
            else if (key == "fifths") leaf (kFifths, d.fifths);
            else if (key == "mode") leaf (kMode, d.mode);
            else if (key == "numerator") leaf (kNumerator, d.numerator);
            else if (key == "denominator") leaf (kDenominator, d.denominator);
            else if (key == "barlineType") leaf (kBarlineType, d.barlineType);
            else if (key == "level") leaf (kLevel, d.level);
            else if (key == "hairpinType") leaf (kHairpinType, d.hairpinType);
            else if (key == "spanDuration") d.seen.mark (kSpanDuration), d.spanDuration = rational();
            else if (key == "bpm") leaf (kBpm, d.bpm);
            else if (key == "beatUnit") d.seen.mark (kBeatUnit), d.beatUnit = rational();
            else if (key == "text") leaf (kText, d.text);
            else if (key == "root") d.seen.mark (kRoot), d.root = pitch();
            else in.skip();
        });
    }

    // The presence bit decides, not the content of the field. A key that was present with an
    // unsuitable value goes to integerOf and does not quietly become the fallback.
    template <typename T>
    static T integerOr (const DataFields& d, unsigned bit, const Scalar& field, T fallback)
    {
        return d.seen.has (bit) ? integerOf<T> (field) : fallback;
    }

    static bool boolOr (const DataFields& d, unsigned bit, const Scalar& field)
    {
        // The short circuit keeps boolOf away from a field that was not filled; a missing key
        // counts as false.
        return d.seen.has (bit) && boolOf (field);
    }

    // Returns a reference and not a copy, so callers can move a string out of it.
    static Scalar& requiredLeaf (DataFields& d, unsigned bit, Scalar& field)
    {
        if (! d.seen.has (bit))
            needsExactReader();
        return field;
    }

    // Moves the value out while the optional still reports that it holds one, so each field should
    // be taken once.
    template <typename T>
    static T requiredValue (std::optional<T>& value)
    {
        if (! value)
            needsExactReader();
        return std::move (*value);
    }

    static TimeSignature checkedTimeSignature (TimeSignature time)
    {
        (void) time.measureLength();
        return time;
    }

    // Second half of reading an element: builds the alternative named by type from the gathered
    // fields, without touching the reader. The type names, required keys and defaults have to stay
    // in step with elementDataFromJson, or the two ways of reading would give different scores.
    // Fields the type does not use are dropped.
    static ElementData elementData (const std::string& type, DataFields& d)
    {
        if (type == "Chord")
        {
            // An empty vector is a valid chord without notes, so the missing key has to be
            // detected through its bit.
            if (! d.seen.has (kNotes))
                needsExactReader();
            Chord chord;
            chord.duration = requiredValue (d.duration);
            chord.dots = integerOr<std::uint8_t> (d, kDots, d.dots, 0);
            chord.slurStart = boolOr (d, kSlurStart, d.slurStart);
            chord.slurStop = boolOr (d, kSlurStop, d.slurStop);
            chord.notes = std::move (d.notes);
            chord.articulations = std::move (d.articulations);
            chord.lyrics = std::move (d.lyrics);
            // The optional is taken over as it is, so a chord without a tuplet stays without one.
            chord.tuplet = d.tuplet;
            return chord;
        }
        if (type == "Rest")
        {
            Rest rest;
            rest.duration = requiredValue (d.duration);
            rest.isWholeMeasure = boolOr (d, kIsWholeMeasure, d.isWholeMeasure);
            rest.tuplet = d.tuplet;
            return rest;
        }
        if (type == "Clef")
        {
            Clef clef;
            clef.clefType = parseClefType (stringOf (std::move (requiredLeaf (d, kClefType, d.clefType))));
            clef.octaveChange = integerOr<std::int8_t> (d, kOctaveChange, d.octaveChange, 0);
            return clef;
        }
        if (type == "KeySignature")
        {
            KeySignature key;
            key.fifths = integerOf<std::int8_t> (requiredLeaf (d, kFifths, d.fifths));
            // Major is the default here, whereas measure() insists on a mode for its own key
            // signature.
            key.mode = d.seen.has (kMode) ? stringOf (std::move (d.mode)) : std::string ("major");
            return key;
        }
        if (type == "TimeSignature")
        {
            TimeSignature time;
            time.numerator = integerOf<std::uint8_t> (requiredLeaf (d, kNumerator, d.numerator));
            time.denominator = integerOf<std::uint8_t> (requiredLeaf (d, kDenominator, d.denominator));
            return checkedTimeSignature (time);
        }
        if (type == "Barline")
            return Barline { parseBarlineType (stringOf (std::move (requiredLeaf (d, kBarlineType, d.barlineType)))) };
        if (type == "Dynamic")
            return Dynamic { parseDynamicLevel (stringOf (std::move (requiredLeaf (d, kLevel, d.level)))) };
        if (type == "Hairpin")
        {
            // An unknown name ends the pass, and the wording of the error is left to the second
            // reading.
            const auto name = stringOf (std::move (requiredLeaf (d, kHairpinType, d.hairpinType)));
            Hairpin hairpin;
            if (name == "Crescendo")
                hairpin.hairpinType = HairpinType::Crescendo;
            else if (name == "Diminuendo")
                hairpin.hairpinType = HairpinType::Diminuendo;
            else
                needsExactReader();
            hairpin.spanDuration = requiredValue (d.spanDuration);
            return hairpin;
        }
        if (type == "TempoMarking")
        {
            TempoMarking tempo;
            tempo.bpm = doubleOf (requiredLeaf (d, kBpm, d.bpm));
            tempo.beatUnit = requiredValue (d.beatUnit);
            tempo.text = d.seen.has (kText) ? stringOf (std::move (d.text)) : std::string();
            return tempo;
        }
        if (type == "ChordSymbol")
        {
            ChordSymbol symbol;
            symbol.text = stringOf (std::move (requiredLeaf (d, kText, d.text)));
            symbol.root = requiredValue (d.root);
            return symbol;
        }
        // No return follows, so needsExactReader() is relied on not to return. The checks above
        // that go on to use a value depend on the same thing.
        needsExactReader();
    }

    // Keys that the library writes come out sorted, so in saved files "data" stands before "type".
    // That is why data goes into a neutral DataFields first and becomes an alternative after the
    // closing brace.
    NotationElement element()
    {
        NotationElement element;
        std::string type;
        DataFields fields;
        SeenKeys seen;
        in.members ([&] (const std::string& key) {
            if (key == "data") seen.mark (0), data (fields);
            else if (key == "id") seen.mark (1), element.id = integerOf<ElementId> (in.scalar());
            else if (key == "onset") seen.mark (2), element.onset = rational();
            else if (key == "type") seen.mark (3), type = stringOf (in.scalar());
            else in.skip();
        });
        // Without this check a missing type would reach elementData as an empty string and a
        // missing onset would pass unnoticed with its initial value.
        required (seen, 4);
        element.data = elementData (type, fields);
        return element;
    }

    Voice voice()
    {
        Voice voice;
        SeenKeys seen;
        in.members ([&] (const std::string& key) {
            if (key == "voiceIndex") seen.mark (0), voice.voiceIndex = integerOf<std::uint8_t> (in.scalar());
            else if (key == "elements")
            {
                seen.mark (1);
                // The reader works recursively down the score, one method per level, and each
                // method returns a finished record that its parent appends.
                in.items ([&] { voice.elements.push_back (element()); });
            }
            else in.skip();
        });
        required (seen, 2);
        return voice;
    }

    // The measure number and the voices are required. The barline and both signatures are
    // optional; without "endBarline" the initial value of Measure stays, where the tree reader
    // takes "Normal".
    Measure measure()
    {
        Measure measure;
        SeenKeys seen;
        in.members ([&] (const std::string& key) {
            if (key == "measureNumber") seen.mark (0), measure.measureNumber = integerOf<std::int32_t> (in.scalar());
            else if (key == "voices")
            {
                seen.mark (1);
                in.items ([&] { measure.voices.push_back (voice()); });
            }
            else if (key == "endBarline") seen.mark (2), measure.endBarline = parseBarlineType (stringOf (in.scalar()));
            else if (key == "timeSignature")
            {
                seen.mark (3);
                TimeSignature time;
                // The nested record numbers its keys from 0 again. In the outer SeenKeys its
                // numerator would collide with the measure number.
                SeenKeys inner;
                in.members ([&] (const std::string& name) {
                    if (name == "numerator") inner.mark (0), time.numerator = integerOf<std::uint8_t> (in.scalar());
                    else if (name == "denominator") inner.mark (1), time.denominator = integerOf<std::uint8_t> (in.scalar());
                    else in.skip();
                });
                // Checked before the signature is tested for a usable length, so a missing field
                // is not judged by its initial value.
                required (inner, 2);
                measure.timeSignature = checkedTimeSignature (time);
            }
            else if (key == "keySignature")
            {
                seen.mark (4);
                KeySignature signature;
                SeenKeys inner;
                in.members ([&] (const std::string& name) {
                    if (name == "fifths") inner.mark (0), signature.fifths = integerOf<std::int8_t> (in.scalar());
                    else if (name == "mode") inner.mark (1), signature.mode = stringOf (in.scalar());
                    else in.skip();
                });
                // Both fifths and mode are needed here, which matches measureFromJson.
                required (inner, 2);
                measure.keySignature = std::move (signature);
            }
            else in.skip();
        });
        required (seen, 2);
        return measure;
    }

    // Reads the initial clef of a staff. A Clef element does not come this way, since its keys are
    // gathered by data().
    Clef clef()
    {
        Clef clef;
        SeenKeys seen;
        in.members ([&] (const std::string& key) {
            if (key == "clefType") seen.mark (0), clef.clefType = parseClefType (stringOf (in.scalar()));
            else if (key == "octaveChange") seen.mark (1), clef.octaveChange = integerOf<std::int8_t> (in.scalar());
            else in.skip();
        });
        required (seen, 1);
        return clef;
    }

    Staff staff()
    {
        Staff staff;
        SeenKeys seen;
        in.members ([&] (const std::string& key) {
            if (key == "staffIndex") seen.mark (0), staff.staffIndex = integerOf<std::int32_t> (in.scalar());
            else if (key == "initialClef") seen.mark (1), staff.initialClef = clef();
            else if (key == "measures")
            {
                seen.mark (2);
                in.items ([&] { staff.measures.push_back (measure()); });
            }
            else in.skip();
        });
        // An empty "measures" list is accepted; what counts is that the key was there.
        required (seen, 3);
        return staff;
    }

    // There is no required() call because each key is optional. Absent ones keep the initial
    // values of Instrument, which have to match the fallbacks in instrumentFromJson for both
    // readers to agree.
    Instrument instrument()
    {
        Instrument instrument;
        SeenKeys seen;
        const auto text = [&] (unsigned bit, std::string& field) {
            seen.mark (bit);
            field = stringOf (in.scalar());
        };
        in.members ([&] (const std::string& key) {
            if (key == "name") text (0, instrument.name);
            else if (key == "abbreviation") text (1, instrument.abbreviation);
            else if (key == "soundId") text (2, instrument.soundId);
            else if (key == "transposeSemitones") seen.mark (3), instrument.transposeSemitones = integerOf<std::int8_t> (in.scalar());
            else if (key == "midiProgram") seen.mark (4), instrument.midiProgram = integerOf<std::uint8_t> (in.scalar());
            else if (key == "midiChannel") seen.mark (5), instrument.midiChannel = integerOf<std::uint8_t> (in.scalar());
            else if (key == "lowestMidiNote") seen.mark (6), instrument.lowestMidiNote = integerOf<std::uint8_t> (in.scalar());
            else if (key == "highestMidiNote") seen.mark (7), instrument.highestMidiNote = integerOf<std::uint8_t> (in.scalar());
            else in.skip();
        });
        return instrument;
    }

    Part part()
    {
        Part part;
        SeenKeys seen;
        in.members ([&] (const std::string& key) {
            if (key == "partId") seen.mark (0), part.partId = stringOf (in.scalar());
            else if (key == "instrument") seen.mark (1), part.instrument = instrument();
            else if (key == "staves")
            {
                seen.mark (2);
                in.items ([&] { part.staves.push_back (staff()); });
            }
            else in.skip();
        });
        // The instrument has to be present even though each of its own keys may be missing, so an
        // empty object is enough.
        required (seen, 3);
        return part;
    }

    PullReader& in;
};

/** Remembers a failure of the source, which no second reading may hide. */
class GuardedSource final : public JsonTextSource
{
public:
    explicit GuardedSource (JsonTextSource& inner) noexcept : source (inner) {}
    // Passes the call through unchanged. An exception from the source is stored and then thrown
    // on, so the pull reader still stops while the cause stays available after the stack has
    // unwound.
    std::size_t read (char* buffer, std::size_t capacity) override
    {
        try
        {
            return source.read (buffer, capacity);
        }
        catch (...)
        {
            failure = std::current_exception();
            throw;
        }
    }
    // Null as long as the source has not failed. This is what separates a read error from text
    // that the fast pass merely could not handle.
    std::exception_ptr failure;

private:
    JsonTextSource& source;
};
} // namespace

//==============================================================================
std::size_t JsonTextView::read (char* buffer, std::size_t capacity)
{
    // Hands out the text in pieces: with 10 bytes left and a capacity of 4, successive calls
    // return 4, 4, 2 and then 0, which marks the end.
    const auto n = std::min (capacity, rest.size());
    std::memcpy (buffer, rest.data(), n);
    // Moves the view forward, so the object can be read through once; another reading needs a new
    // one.
    rest.remove_prefix (n);
    return n;
}

std::optional<Score> scoreFromJsonTextInOnePass (JsonTextSource& source)
{
    // Declared outside the try block, because the handler below still needs its failure field.
    GuardedSource guarded (source);
    try
    {
        PullReader reader (guarded);
        return OnePassScoreReader (reader).document();
    }
    catch (...)
    {
        // A source failure is rethrown, since opening the text again might succeed by chance and
        // hide it. Anything else, from a syntax error to an unknown name, gives an empty result,
        // which tells the caller to read again more exactly.
        if (guarded.failure)
            std::rethrow_exception (guarded.failure);
        return std::nullopt;
    }
}

Score scoreFromJsonText (const JsonTextOpener& open)
{
    {
        // The inner block ends the life of the first source before the second one is opened. The
        // opener may be called twice and has to deliver the text from its beginning both times.
        auto source = open();
        // The score sits inside the optional, so it has to be moved out explicitly to avoid
        // copying the whole score.
        if (auto score = scoreFromJsonTextInOnePass (*source))
            return std::move (*score);
    }
    auto source = open();
    // Exceptions from this second reading are not caught here, so they are the ones a caller sees
    // for faulty text.
    return streamed::readScoreThroughPrunedTree (*source);
}

Score scoreFromJsonText (std::string_view text)
{
    // The lambda copies the view, not the characters. The text has to stay valid until the call
    // returns, and each opening starts from a fresh view of the whole text.
    return scoreFromJsonText ([text] { return std::make_unique<JsonTextView> (text); });
}

} // namespace vl::core
