/*
 * Turns a Score into a JSON tree and back, checking values on the way in. Writing goes from score
 * to parts, staves, measures, voices and elements, where a visitor picks the writer for the
 * element's kind and stores its output under "data" next to "id", "onset" and "type". Reading
 * takes the same path downwards, and the "type" string decides how "data" is read. A missing
 * required key, a wrong type or an unknown name throws, so a caller gets a whole score or an
 * exception. The name parsers, checkLayoutOverrideDepth and finiteScoreNumber are also open to
 * other code, such as the streaming reader.
 */
#include "vl/io/ScoreJson.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vl::core
{
using json = nlohmann::json;

namespace
{
//==============================================================================
// Numbers. A float is cut to an integer only when the result fits the field (a cast of anything
// else is undefined); an integer is narrowed modulo the field's width. Booleans count as 1 and 0
// in fields narrower than 64 bits, as the library's own conversion does.
template <typename T>
T integerFromFloat (double value)
{
    // Cutting comes before the range test, so fractions just outside the range still pass: for
    // int8_t, 127.9 becomes 127 and -128.9 becomes -128, while 128.0 is refused.
    const double cut = std::trunc (value);
    const double lowest = static_cast<double> (std::numeric_limits<T>::min());
    // For int8_t, digits is 7 and the limit is 128. A power of two is exact in a double, whereas
    // the largest 64-bit integer is not and would round up to a value that no longer fits.
    const double limit = std::ldexp (1.0, std::numeric_limits<T>::digits); // one above the largest
    // NaN makes both comparisons false, so it has to be caught by the isfinite test.
    if (! std::isfinite (value) || cut < lowest || cut >= limit)
        throw std::invalid_argument ("JSON number does not fit its integer field.");
    return static_cast<T> (cut);
}

// Converts by the kind of number the JSON holds, not by the target type. Integers wrap instead of
// being refused: 300 read into a uint8_t gives 44, and -1 gives 255. A float of 300.0 throws for
// the same field.
template <typename T>
T toInteger (const json& value)
{
    static_assert (std::is_integral_v<T>);
    if (value.is_number_float())
        return integerFromFloat<T> (value.get<double>());
    // This has to come before the is_number_integer test, which is true for unsigned values as
    // well. Values above the int64_t maximum would otherwise be fetched through the signed type.
    if (value.is_number_unsigned())
        return static_cast<T> (value.get<std::uint64_t>());
    if (value.is_number_integer())
        return static_cast<T> (value.get<std::int64_t>());
    // The library converts a boolean for narrow integer types but refuses it for its own 64-bit
    // ones, so for a 64-bit T a boolean drops through to the last line and throws there.
    if constexpr (sizeof (T) < sizeof (std::int64_t))
        if (value.is_boolean())
            return static_cast<T> (value.get<bool>() ? 1 : 0);
    return static_cast<T> (value.get<std::int64_t>()); // the library's type error
}

// A missing key, or a value that is not an object, throws from at() before toInteger sees
// anything.
template <typename T>
T requiredInteger (const json& object, const char* key)
{
    return toInteger<T> (object.at (key));
}

// The fallback stands in for a missing key alone. A key that is present with null or a string
// still goes through toInteger and throws.
template <typename T>
T integerOr (const json& object, const char* key, T fallback)
{
    // find() on a non-object simply returns end(), which would pass for a missing key and yield
    // the fallback. Calling value() first turns that case into a type error.
    if (! object.is_object())
        (void) object.value (key, 0); // the library's error for value() on a non-object
    const auto found = object.find (key);
    return found == object.end() ? fallback : toInteger<T> (*found);
}

std::string requiredString (const json& object, const char* key) { return object.at (key).get<std::string>(); }

// The default covers a missing key; a present value of another type, null included, throws. The
// same goes for boolOr.
std::string stringOr (const json& object, const char* key, const char* fallback)
{
    return object.value (key, std::string (fallback));
}

bool boolOr (const json& object, const char* key) { return object.value (key, false); }

// Finds an enumerator by asking nameOf for the name of each value from 0 to count - 1 and
// comparing. This needs enumerators numbered from 0 without gaps, and a count that grows with the
// enum, or the new names are refused. The comparison is exact, including case.
template <typename Enum, typename NameFn>
Enum parseName (const std::string& name, std::size_t count, NameFn nameOf, const char* what)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto value = static_cast<Enum> (i);
        if (nameOf (value) == name)
            return value;
    }
    throw std::invalid_argument (std::string ("Unknown ") + what + ": " + name);
}

/** Zero fields would fail only later, where a measure length is needed. */
TimeSignature checkedTimeSignature (TimeSignature time)
{
    (void) time.measureLength();
    return time;
}

//==============================================================================
json tupletToJson (const Tuplet& tuplet)
{
    // The library turns a braced list into an object when each entry is a pair that starts with a
    // string. It keeps object keys sorted, so the order of pairs in these writers does not show in
    // the output.
    return { { "actualNotes", static_cast<std::uint64_t> (tuplet.actualNotes) },
             { "normalNotes", static_cast<std::uint64_t> (tuplet.normalNotes) } };
}

Tuplet tupletFromJson (const json& object)
{
    Tuplet tuplet;
    tuplet.actualNotes = requiredInteger<std::uint8_t> (object, "actualNotes");
    tuplet.normalNotes = requiredInteger<std::uint8_t> (object, "normalNotes");
    return tuplet;
}

json noteToJson (const Note& note)
{
    return { { "id", note.id },
             { "pitch", pitchToJson (note.pitch) },
             { "tiedStart", note.tiedStart },
             { "tiedStop", note.tiedStop },
             { "velocity", static_cast<std::uint64_t> (note.velocity) } };
}

// The pitch is the one required key. A note without an id gets 0 and one without a velocity gets
// 80; the streaming reader presets the same two numbers.
Note noteFromJson (const json& object)
{
    Note note;
    note.id = integerOr<std::uint64_t> (object, "id", 0);
    note.pitch = pitchFromJson (object.at ("pitch"));
    note.tiedStart = boolOr (object, "tiedStart");
    note.tiedStop = boolOr (object, "tiedStop");
    note.velocity = integerOr<std::uint8_t> (object, "velocity", 80);
    return note;
}

// Duration and notes are required, the rest is optional. Lists keep their order from the file.
Chord chordFromJson (const json& data)
{
    Chord chord;
    chord.duration = rationalFromJson (data.at ("duration"));
    chord.dots = integerOr<std::uint8_t> (data, "dots", 0);
    chord.slurStart = boolOr (data, "slurStart");
    chord.slurStop = boolOr (data, "slurStop");
    // Iterating over a JSON null runs zero times, so "notes": null gives a chord without notes,
    // while a missing key throws.
    for (const auto& note : data.at ("notes"))
        chord.notes.push_back (noteFromJson (note));
    if (data.contains ("articulations"))
        for (const auto& name : data.at ("articulations"))
            chord.articulations.push_back (parseArticulationType (name.get<std::string>()));
    if (data.contains ("lyrics"))
        for (const auto& item : data.at ("lyrics"))
        {
            Lyric lyric;
            lyric.verse = integerOr<std::uint8_t> (item, "verse", 1);
            lyric.text = requiredString (item, "text");
            lyric.syllabicContinue = boolOr (item, "syllabicContinue");
            chord.lyrics.push_back (std::move (lyric));
        }
    // Absence leaves the optional empty. A key that is present has to hold a full tuplet record,
    // so null throws here instead of meaning none.
    if (data.contains ("tuplet"))
        chord.tuplet = tupletFromJson (data.at ("tuplet"));
    return chord;
}

Rest restFromJson (const json& data)
{
    Rest rest;
    rest.duration = rationalFromJson (data.at ("duration"));
    rest.isWholeMeasure = boolOr (data, "isWholeMeasure");
    if (data.contains ("tuplet"))
        rest.tuplet = tupletFromJson (data.at ("tuplet"));
    return rest;
}

// Serves both a Clef element and a staff's initial clef, so a change to the accepted keys affects
// both places.
Clef clefFromJson (const json& object)
{
    Clef clef;
    clef.clefType = parseClefType (requiredString (object, "clefType"));
    clef.octaveChange = integerOr<std::int8_t> (object, "octaveChange", 0);
    return clef;
}

// The names are spelled out here instead of being looked up through parseName, so a further
// hairpin kind needs its own branch before it can be read.
HairpinType parseHairpinType (const std::string& name)
{
    if (name == "Crescendo")
        return HairpinType::Crescendo;
    if (name == "Diminuendo")
        return HairpinType::Diminuendo;
    throw std::invalid_argument ("Unknown HairpinType: " + name);
}

// Picks the variant alternative from the type string. The strings have to match what typeName()
// gives in elementToJson, or a saved element cannot be loaded again. Keys in data that the chosen
// type does not use are ignored.
ElementData elementDataFromJson (const std::string& type, const json& data)
{
    if (type == "Chord")
        return chordFromJson (data);
    if (type == "Rest")
        return restFromJson (data);
    if (type == "Clef")
        return clefFromJson (data);
    if (type == "KeySignature")
    {
        KeySignature key;
        key.fifths = requiredInteger<std::int8_t> (data, "fifths");
        // A KeySignature element may leave out its mode and is then read as major, unlike the key
        // signature stored directly on a measure, where the mode is required.
        key.mode = stringOr (data, "mode", "major");
        return key;
    }
    if (type == "TimeSignature")
    {
        TimeSignature time;
        time.numerator = requiredInteger<std::uint8_t> (data, "numerator");
        time.denominator = requiredInteger<std::uint8_t> (data, "denominator");
        // Refusing a bad time signature here ties the error to loading and not to some later
        // layout or playback step.
        return checkedTimeSignature (time);
    }
    if (type == "Barline")
        return Barline { parseBarlineType (requiredString (data, "barlineType")) };
    if (type == "Dynamic")
        return Dynamic { parseDynamicLevel (requiredString (data, "level")) };
    if (type == "Hairpin")
    {
        Hairpin hairpin;
        hairpin.hairpinType = parseHairpinType (requiredString (data, "hairpinType"));
        hairpin.spanDuration = rationalFromJson (data.at ("spanDuration"));
        return hairpin;
    }
    if (type == "TempoMarking")
    {
        TempoMarking tempo;
        // Whole numbers convert too, so 120 and 120.0 both give 120.0.
        tempo.bpm = data.at ("bpm").get<double>();
        tempo.beatUnit = rationalFromJson (data.at ("beatUnit"));
        tempo.text = stringOr (data, "text", "");
        return tempo;
    }
    if (type == "ChordSymbol")
    {
        ChordSymbol symbol;
        symbol.text = requiredString (data, "text");
        symbol.root = pitchFromJson (data.at ("root"));
        return symbol;
    }
    throw std::invalid_argument ("Unknown NotationElement type: " + type);
}

//==============================================================================
json tempoEventToJson (const TempoEvent& event)
{
    // A tempo that is NaN or infinite throws here and stops the whole save.
    return { { "beatUnit", rationalToJson (event.beatUnit) },
             { "bpm", finiteScoreNumber (event.bpm) },
             { "globalOnset", rationalToJson (event.globalOnset) } };
}

json instrumentToJson (const Instrument& instrument)
{
    return { { "abbreviation", instrument.abbreviation },
             { "highestMidiNote", static_cast<std::uint64_t> (instrument.highestMidiNote) },
             { "lowestMidiNote", static_cast<std::uint64_t> (instrument.lowestMidiNote) },
             { "midiChannel", static_cast<std::uint64_t> (instrument.midiChannel) },
             { "midiProgram", static_cast<std::uint64_t> (instrument.midiProgram) },
             { "name", instrument.name },
             { "soundId", instrument.soundId },
             { "transposeSemitones", static_cast<std::int64_t> (instrument.transposeSemitones) } };
}

// Builds the bare clef record, used as element data by clefToJson and as "initialClef" by
// partToJson, so both places share one format.
json clefObject (const Clef& clef)
{
    return { { "clefType", clefTypeString (clef.clefType) },
             { "octaveChange", static_cast<std::int64_t> (clef.octaveChange) } };
}

// Shared by the element writer and measureToJson. The mode is written each time, which satisfies
// the stricter reader for measures.
json keySignatureObject (const KeySignature& key)
{
    return { { "fifths", static_cast<std::int64_t> (key.fifths) }, { "mode", key.mode } };
}

json timeSignatureObject (const TimeSignature& time)
{
    return { { "denominator", static_cast<std::uint64_t> (time.denominator) },
             { "numerator", static_cast<std::uint64_t> (time.numerator) } };
}

json measureToJson (const Measure& measure)
{
    // Starting from json::array() makes an empty list come out as [] and not as null.
    json voices = json::array();
    for (const auto& voice : measure.voices)
    {
        json elements = json::array();
        for (const auto& element : voice.elements)
            elements.push_back (elementToJson (element));
        // The list of pairs becomes one object that is appended as a single entry. The finished
        // elements array is moved into it, which spares a deep copy at this level.
        voices.push_back ({ { "voiceIndex", static_cast<std::uint64_t> (voice.voiceIndex) },
                            { "elements", std::move (elements) } });
    }
    json object = { { "measureNumber", static_cast<std::int64_t> (measure.measureNumber) },
                    { "endBarline", std::string (barlineTypeName (measure.endBarline)) },
                    { "voices", std::move (voices) } };
    // The signatures are optional. Leaving out the key is how "not set" is stored, and
    // measureFromJson tests for the key with contains() to restore the same state.
    if (measure.timeSignature)
        object["timeSignature"] = timeSignatureObject (*measure.timeSignature);
    if (measure.keySignature)
        object["keySignature"] = keySignatureObject (*measure.keySignature);
    return object;
}

json partToJson (const Part& part)
{
    json staves = json::array();
    for (const auto& staff : part.staves)
    {
        json measures = json::array();
        for (const auto& measure : staff.measures)
            measures.push_back (measureToJson (measure));
        staves.push_back ({ { "staffIndex", static_cast<std::int64_t> (staff.staffIndex) },
                            { "initialClef", clefObject (staff.initialClef) },
                            { "measures", std::move (measures) } });
    }
    return { { "partId", part.partId }, { "instrument", instrumentToJson (part.instrument) },
             { "staves", std::move (staves) } };
}

//==============================================================================
Instrument instrumentFromJson (const json& object)
{
    // Each field has a default, so an empty object yields a piano with a range of 21 to 108.
    // Something that is not an object is still refused by the first stringOr call.
    Instrument instrument;
    instrument.name = stringOr (object, "name", "Piano");
    instrument.abbreviation = stringOr (object, "abbreviation", "Pno.");
    instrument.soundId = stringOr (object, "soundId", "keyboard.piano");
    instrument.transposeSemitones = integerOr<std::int8_t> (object, "transposeSemitones", 0);
    instrument.midiProgram = integerOr<std::uint8_t> (object, "midiProgram", 0);
    instrument.midiChannel = integerOr<std::uint8_t> (object, "midiChannel", 0);
    instrument.lowestMidiNote = integerOr<std::uint8_t> (object, "lowestMidiNote", 21);
    instrument.highestMidiNote = integerOr<std::uint8_t> (object, "highestMidiNote", 108);
    return instrument;
}

Measure measureFromJson (const json& object)
{
    Measure measure;
    // The number is taken as stored; neither its sign nor its sequence among the measures is
    // checked here.
    measure.measureNumber = requiredInteger<std::int32_t> (object, "measureNumber");
    // The default goes through the same parser as a given name, so "Normal" has to remain a name
    // that barlineTypeName produces.
    measure.endBarline = parseBarlineType (stringOr (object, "endBarline", "Normal"));
    if (object.contains ("timeSignature"))
    {
        const auto& item = object.at ("timeSignature");
        TimeSignature time;
        time.numerator = requiredInteger<std::uint8_t> (item, "numerator");
        time.denominator = requiredInteger<std::uint8_t> (item, "denominator");
        measure.timeSignature = checkedTimeSignature (time);
    }
    if (object.contains ("keySignature"))
    {
        const auto& item = object.at ("keySignature");
        KeySignature key;
        key.fifths = requiredInteger<std::int8_t> (item, "fifths");
        // Required here, while a KeySignature element falls back to major. The streaming reader
        // keeps the same difference.
        key.mode = requiredString (item, "mode");
        measure.keySignature = std::move (key);
    }
    // Voices and their elements stay in file order. The voiceIndex is stored as read and is not
    // compared with the position in the array.
    for (const auto& item : object.at ("voices"))
    {
        Voice voice;
        voice.voiceIndex = requiredInteger<std::uint8_t> (item, "voiceIndex");
        for (const auto& element : item.at ("elements"))
            voice.elements.push_back (elementFromJson (element));
        measure.voices.push_back (std::move (voice));
    }
    return measure;
}

// All three keys of a part and all three of a staff are required. An exception from any depth
// leaves the half-built part behind as a local, so nothing partial reaches the score.
Part partFromJson (const json& object)
{
    Part part;
    part.partId = requiredString (object, "partId");
    part.instrument = instrumentFromJson (object.at ("instrument"));
    for (const auto& item : object.at ("staves"))
    {
        Staff staff;
        staff.staffIndex = requiredInteger<std::int32_t> (item, "staffIndex");
        staff.initialClef = clefFromJson (item.at ("initialClef"));
        for (const auto& measure : item.at ("measures"))
            staff.measures.push_back (measureFromJson (measure));
        part.staves.push_back (std::move (staff));
    }
    return part;
}
} // namespace

//==============================================================================
double finiteScoreNumber (double value)
{
    // The library writes NaN and infinity as null, and reading null back as a double throws.
    // Stopping at save time prevents a file that could not be opened again.
    if (! std::isfinite (value))
        throw std::invalid_argument ("A tempo is not a number; set it again before saving.");
    return value;
}

json rationalToJson (const Rational& value) { return { { "den", value.den }, { "num", value.num } }; }

// Both parts are 64-bit fields, so a boolean throws here instead of counting as 1 or 0. A float is
// cut first: a num of 1.9 is read as 1.
Rational rationalFromJson (const json& object)
{
    const auto num = requiredInteger<std::int64_t> (object, "num");
    const auto den = requiredInteger<std::int64_t> (object, "den");
    return Rational (num, den);
}

json pitchToJson (const Pitch& pitch)
{
    return { { "alter", static_cast<std::int64_t> (pitch.alter) },
             { "octave", static_cast<std::int64_t> (pitch.octave) },
             { "step", std::string (Pitch::stepName (pitch.step)) } };
}

Pitch pitchFromJson (const json& object)
{
    const auto step = requiredString (object, "step");
    // front() on an empty string is undefined, so the length has to be checked before the step is
    // taken.
    if (step.empty())
        throw std::invalid_argument ("Empty pitch step in JSON.");
    Pitch pitch;
    // The first character alone decides the step; further characters in the string are not looked
    // at.
    pitch.step = Pitch::stepFromChar (step.front());
    pitch.alter = requiredInteger<std::int8_t> (object, "alter");
    pitch.octave = requiredInteger<std::int8_t> (object, "octave");
    return pitch;
}

// Adds "data" to an element object that already holds its id, onset and type. The articulations
// and lyrics arrays are written even when empty, while the tuplet key appears only when one is
// set.
void chordToJson (json& element, const Chord& chord)
{
    json notes = json::array();
    for (const auto& note : chord.notes)
        notes.push_back (noteToJson (note));
    json articulations = json::array();
    for (const auto articulation : chord.articulations)
        articulations.push_back (std::string (articulationTypeName (articulation)));
    json lyrics = json::array();
    for (const auto& lyric : chord.lyrics)
        lyrics.push_back ({ { "syllabicContinue", lyric.syllabicContinue },
                            { "text", lyric.text },
                            { "verse", static_cast<std::uint64_t> (lyric.verse) } });

    json data = { { "notes", std::move (notes) },
                  { "duration", rationalToJson (chord.duration) },
                  { "dots", static_cast<std::uint64_t> (chord.dots) },
                  { "articulations", std::move (articulations) },
                  { "lyrics", std::move (lyrics) },
                  { "slurStart", chord.slurStart },
                  { "slurStop", chord.slurStop } };
    if (chord.tuplet)
        data["tuplet"] = tupletToJson (*chord.tuplet);
    element["data"] = std::move (data);
}

void restToJson (json& element, const Rest& rest)
{
    // isWholeMeasure is written even when false, although restFromJson would read a missing key
    // the same way.
    json data = { { "duration", rationalToJson (rest.duration) }, { "isWholeMeasure", rest.isWholeMeasure } };
    if (rest.tuplet)
        data["tuplet"] = tupletToJson (*rest.tuplet);
    element["data"] = std::move (data);
}

void clefToJson (json& element, const Clef& clef) { element["data"] = clefObject (clef); }

void keySignatureToJson (json& element, const KeySignature& key) { element["data"] = keySignatureObject (key); }

void timeSignatureToJson (json& element, const TimeSignature& time)
{
    element["data"] = timeSignatureObject (time);
}

void barlineToJson (json& element, const Barline& barline)
{
    // The double braces matter: a list holding one pair becomes an object, whereas a single pair
    // of braces would give an array of two strings.
    element["data"] = { { "barlineType", std::string (barlineTypeName (barline.barlineType)) } };
}

void dynamicToJson (json& element, const Dynamic& dynamic)
{
    element["data"] = { { "level", std::string (dynamicLevelName (dynamic.level)) } };
}

void hairpinToJson (json& element, const Hairpin& hairpin)
{
    element["data"] = { { "hairpinType", std::string (hairpinTypeName (hairpin.hairpinType)) },
                        { "spanDuration", rationalToJson (hairpin.spanDuration) } };
}

void tempoMarkingToJson (json& element, const TempoMarking& tempo)
{
    // The bpm passes the same finiteness check as the events of the tempo map.
    element["data"] = { { "beatUnit", rationalToJson (tempo.beatUnit) }, { "bpm", finiteScoreNumber (tempo.bpm) }, { "text", tempo.text } };
}

void chordSymbolToJson (json& element, const ChordSymbol& symbol)
{
    element["data"] = { { "root", pitchToJson (symbol.root) }, { "text", symbol.text } };
}

// Writes the fields common to all elements first, then lets the visitor add "data" in the shape of
// the held alternative.
json elementToJson (const NotationElement& element)
{
    json object = { { "id", element.id },
                    { "onset", rationalToJson (element.onset) },
                    { "type", std::string (element.typeName()) } };
    std::visit (
        [&object] (const auto& data) {
            using T = std::decay_t<decltype (data)>;
            // The last branch takes whatever the tests above it did not match, which is meant for
            // ChordSymbol. A new alternative without its own branch ends up there and fails to
            // compile unless it converts to a ChordSymbol.
            if constexpr (std::is_same_v<T, Chord>) chordToJson (object, data);
            else if constexpr (std::is_same_v<T, Rest>) restToJson (object, data);
            else if constexpr (std::is_same_v<T, Clef>) clefToJson (object, data);
            else if constexpr (std::is_same_v<T, KeySignature>) keySignatureToJson (object, data);
            else if constexpr (std::is_same_v<T, TimeSignature>) timeSignatureToJson (object, data);
            else if constexpr (std::is_same_v<T, Barline>) barlineToJson (object, data);
            else if constexpr (std::is_same_v<T, Dynamic>) dynamicToJson (object, data);
            else if constexpr (std::is_same_v<T, Hairpin>) hairpinToJson (object, data);
            else if constexpr (std::is_same_v<T, TempoMarking>) tempoMarkingToJson (object, data);
            else chordSymbolToJson (object, data);
        },
        element.data);
    return object;
}

NotationElement elementFromJson (const json& object)
{
    NotationElement element;
    element.id = requiredInteger<ElementId> (object, "id");
    element.onset = rationalFromJson (object.at ("onset"));
    // The type has to be known before data can be interpreted. In a tree the order of keys in the
    // text does not matter, so it can simply be looked up first.
    const auto type = requiredString (object, "type");
    element.data = elementDataFromJson (type, object.at ("data"));
    return element;
}

//==============================================================================
ArticulationType parseArticulationType (const std::string& name)
{
    // The count limits the search to the values 0 to 5. It is a plain number, not derived from the
    // enum, so it has to be raised by hand together with the enum.
    return parseName<ArticulationType> (name, 6, articulationTypeName, "ArticulationType");
}

BarlineType parseBarlineType (const std::string& name)
{
    return parseName<BarlineType> (name, 6, barlineTypeName, "BarlineType");
}

ClefType parseClefType (const std::string& name) { return parseName<ClefType> (name, 5, clefTypeName, "ClefType"); }

DynamicLevel parseDynamicLevel (const std::string& name)
{
    return parseName<DynamicLevel> (name, 10, dynamicLevelName, "DynamicLevel");
}

std::string clefTypeString (ClefType type) { return std::string (clefTypeName (type)); }

// Depth counts nested objects and arrays, with the outermost as 1: {"a":{"b":1}} reaches 2. Throws
// once a container lies deeper than maxLayoutOverrideDepth. The stack holds pointers into value,
// which is not changed during the walk.
void checkLayoutOverrideDepth (const json& value)
{
    // Walked with an explicit stack: the point is to refuse what recursion cannot handle.
    std::vector<std::pair<const json*, std::size_t>> pending { { &value, 1 } };
    while (! pending.empty())
    {
        // The pair is copied out on purpose, since a reference to back() would dangle after
        // pop_back().
        const auto [item, depth] = pending.back();
        pending.pop_back();
        // Plain values are skipped before the depth test, so a number inside a container at the
        // greatest permitted depth is still accepted.
        if (! item->is_structured())
            continue;
        if (depth > maxLayoutOverrideDepth)
            throw std::invalid_argument ("Layout overrides nested too deeply.");
        for (const auto& child : *item)
            pending.emplace_back (&child, depth + 1);
    }
}

//==============================================================================
json scoreToJson (const Score& score)
{
    json tempoMap = json::array();
    for (const auto& event : score.metadata.tempoMap)
        tempoMap.push_back (tempoEventToJson (event));

    json parts = json::array();
    for (const auto& part : score.parts)
        parts.push_back (partToJson (part));

    const auto& meta = score.metadata;
    // The version string has to equal the one scoreFromJson compares with. Null overrides are
    // written as an empty object, so the key holds an object even when nothing was set.
    return { { "schemaVersion", "1.0" },
             { "metadata",
               { { "title", meta.title },
                 { "subtitle", meta.subtitle },
                 { "composer", meta.composer },
                 { "lyricist", meta.lyricist },
                 { "copyright", meta.copyright },
                 { "tempoMap", std::move (tempoMap) } } },
             { "parts", std::move (parts) },
             { "layoutOverrides", score.layoutOverrides.is_null() ? json::object() : score.layoutOverrides } };
}

Score scoreFromJson (const json& document)
{
    // The version is settled before any other key is read, so a file in a different format is
    // reported as such and not as some missing field.
    const auto version = requiredString (document, "schemaVersion");
    if (version != "1.0")
        throw std::invalid_argument ("Unsupported Velmora score schemaVersion: " + version);

    Score score;
    const auto& meta = document.at ("metadata");
    score.metadata.title = stringOr (meta, "title", "Untitled");
    score.metadata.subtitle = stringOr (meta, "subtitle", "");
    score.metadata.composer = stringOr (meta, "composer", "");
    score.metadata.lyricist = stringOr (meta, "lyricist", "");
    score.metadata.copyright = stringOr (meta, "copyright", "");
    // Drops whatever events a new ScoreMetadata brings along, so that those from the file are not
    // appended to them.
    score.metadata.tempoMap.clear();
    if (meta.contains ("tempoMap"))
        for (const auto& item : meta.at ("tempoMap"))
        {
            TempoEvent event;
            event.globalOnset = rationalFromJson (item.at ("globalOnset"));
            event.bpm = item.at ("bpm").get<double>();
            event.beatUnit = rationalFromJson (item.at ("beatUnit"));
            score.metadata.tempoMap.push_back (event);
        }
    // A missing or empty tempo map gets one default event, so a loaded score has at least one.
    if (score.metadata.tempoMap.empty())
        score.metadata.tempoMap.push_back (TempoEvent {});

    // Overrides that are absent or not an object are ignored without an error, and the score keeps
    // its initial value.
    if (document.contains ("layoutOverrides") && document.at ("layoutOverrides").is_object())
    {
        const auto& overrides = document.at ("layoutOverrides");
        // The check has to precede the assignment, because copying a JSON tree recurses once per
        // level and a very deep one could exhaust the stack.
        checkLayoutOverrideDepth (overrides);
        score.layoutOverrides = overrides;
    }

    for (const auto& item : document.at ("parts"))
        score.parts.push_back (partFromJson (item));

    // Comes last, when the elements of all parts are in the score.
    score.recomputeNextElementId();
    return score;
}

} // namespace vl::core
