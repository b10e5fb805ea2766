/*
 * Serialises a Score to indented JSON by walking its structure twice with the same function
 * templates. Each template emits one kind of value through JsonTextWriter, which handles commas,
 * line breaks and indentation and passes the bytes to a sink. The sink is first a CountingSink,
 * then a std::string reserved to the counted size. The templates call each other from score down
 * to note, and because keys go straight to the output, the order of the statements is the order of
 * the keys. A string with invalid UTF-8 makes the library throw, and the exception leaves through
 * scoreJsonText.
 */
#include "vl/io/ScoreJsonWriter.h"

#include "vl/io/ScoreJson.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace vl::core
{
using json = nlohmann::json;

namespace
{
/** Only counts the bytes: a first pass sizes the text, so the large string is allocated once. */
struct CountingSink
{
    std::size_t size = 0;
    CountingSink& operator+= (char) { ++size; return *this; }
    CountingSink& operator+= (std::string_view text) { size += text.size(); return *this; }
    // Both append overloads take the argument shapes of std::string::append, one a count and a
    // fill character, the other a pointer pair. That lets the same writer template compile for
    // either sink.
    void append (std::size_t count, char) { size += count; }
    void append (const char* first, const char* last) { size += static_cast<std::size_t> (last - first); }
};

/** Writes JSON text as the library's dump (2) lays it out into a string or a CountingSink.
    Callers give each object's keys in ascending byte order, the order in which the library's own
    object type keeps them. */
template <typename Sink>
class JsonTextWriter
{
public:
    explicit JsonTextWriter (Sink& sink) : out (sink) {}

    void beginObject() { open ('{'); }
    void endObject() { close ('}'); }
    void beginArray() { open ('['); }
    void endArray() { close (']'); }

    /** Names are plain ASCII, so they need no escaping. */
    void key (std::string_view name)
    {
        // The separator belongs to the key. The flag set below then tells startValue to put the
        // value on the same line instead of starting a new one.
        separate();
        out += '"';
        out += name;
        out += std::string_view ("\": ");
        afterKey = true;
    }

    void boolean (bool value)
    {
        startValue();
        out += std::string_view (value ? "true" : "false");
    }

    template <typename Integer>
    void integer (Integer value)
    {
        // bool is refused because std::to_chars has no usable overload for it; truth values go
        // through boolean().
        static_assert (std::is_integral_v<Integer> && ! std::is_same_v<Integer, bool>);
        startValue();
        // The longest 64-bit results, such as -9223372036854775808, take 20 characters, so the
        // conversion cannot run out of room and its error code needs no check.
        char digits[24];
        const auto end = std::to_chars (digits, digits + sizeof (digits), value).ptr;
        out.append (digits, end);
    }

    /** The library's own shortest form (with ".0" for whole values). */
    void number (double value)
    {
        startValue();
        // The library dumps a NaN or infinity as null, so the value passes through
        // finiteScoreNumber before it becomes a json number.
        out += json (finiteScoreNumber (value)).dump();
    }

    void string (std::string_view text)
    {
        startValue();
        // The common case copies the text between quotes without building a json object. Quotes,
        // backslashes, control characters, 0x7F and non-ASCII bytes take the slower path below, in
        // both passes.
        if (isPlain (text))
        {
            out += '"';
            out += text;
            out += '"';
        }
        else // the library's escaping, and its strict UTF-8 error with its index into this string
            out += json (std::string (text)).dump (-1, ' ', false, json::error_handler_t::strict);
    }

    /** Any value, dumped by the library itself and indented to where it stands. */
    void value (const json& item)
    {
        startValue();
        const auto text = item.dump (2, ' ', false, json::error_handler_t::strict);
        // The library indents as if the item stood at the top level, so every line after its first
        // needs the current depth added. At depth 1, a member dumped with 2 spaces ends up with 4,
        // and the closing brace moves from 0 to 2. The first line needs nothing, since startValue
        // has already placed it.
        const auto indent = 2 * openItems.size();
        for (const char c : text)
        {
            out += c;
            if (c == '\n') // only between lines: a newline inside a string is escaped
                out.append (indent, ' ');
        }
    }

private:
    Sink& out;
    // The length of this string is also the nesting depth, from which all indentation is computed
    // at two spaces a level.
    std::string openItems; // per open container: 'y' once it holds something
    // True only between key() and the start of its value.
    bool afterKey = false;

    static bool isPlain (std::string_view text)
    {
        for (const char c : text)
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') // bytes from 0x80 fail one test, whether char is signed or not
                return false;
        return true;
    }

    // Begins a new item in the innermost container. The first item gets a bare line break, later
    // ones a comma before it. Writing den and then num in an object gives a brace, a newline, two
    // spaces and "den": 8, then a comma, a newline, two spaces and "num": 3.
    void separate()
    {
        // The outermost value has no container, so nothing is written before it.
        if (openItems.empty())
            return;
        out += std::string_view (openItems.back() == 'y' ? ",\n" : "\n");
        openItems.back() = 'y';
        out.append (2 * openItems.size(), ' ');
    }

    // Every value passes through here once before its first byte. After a key the position is
    // already set; an array element has no key and must ask for its own separator.
    void startValue()
    {
        if (afterKey)
            afterKey = false;
        else
            separate();
    }

    void open (char bracket)
    {
        // This must come before the push: the comma and indentation belong to the enclosing
        // container, and it is the enclosing container that gets marked as filled.
        startValue();
        out += bracket;
        openItems += 'n';
    }

    // Needs an open container, since back() and pop_back() on an empty string are undefined. The
    // bracket kind is not checked, so callers must pair each begin with its matching end.
    void close (char bracket)
    {
        const bool filled = openItems.back() == 'y';
        // Popped before the indentation is computed, so the bracket lines up with the line that
        // opened the container. An empty container skips the line break and comes out as {} or [],
        // as the library writes it.
        openItems.pop_back();
        if (filled)
        {
            out += '\n';
            out.append (2 * openItems.size(), ' ');
        }
        out += bracket;
    }
};

//==============================================================================
// Each writes one value; keys in ascending byte order.
template <typename W>
void writeRational (W& w, const Rational& value)
{
    w.beginObject();
    w.key ("den");
    w.integer (value.den);
    w.key ("num");
    w.integer (value.num);
    w.endObject();
}

template <typename W>
void writePitch (W& w, const Pitch& pitch)
{
    w.beginObject();
    w.key ("alter");
    // The signed cast keeps a negative alter negative in the output.
    w.integer (static_cast<std::int64_t> (pitch.alter));
    w.key ("octave");
    w.integer (static_cast<std::int64_t> (pitch.octave));
    w.key ("step");
    w.string (Pitch::stepName (pitch.step));
    w.endObject();
}

template <typename W>
void writeTuplet (W& w, const Tuplet& tuplet)
{
    w.beginObject();
    w.key ("actualNotes");
    w.integer (static_cast<std::uint64_t> (tuplet.actualNotes));
    w.key ("normalNotes");
    w.integer (static_cast<std::uint64_t> (tuplet.normalNotes));
    w.endObject();
}

template <typename W>
void writeNote (W& w, const Note& note)
{
    w.beginObject();
    w.key ("id");
    w.integer (note.id);
    w.key ("pitch");
    writePitch (w, note.pitch);
    w.key ("tiedStart");
    w.boolean (note.tiedStart);
    w.key ("tiedStop");
    w.boolean (note.tiedStop);
    w.key ("velocity");
    w.integer (static_cast<std::uint64_t> (note.velocity));
    w.endObject();
}

// Writes the chord's own fields and its nested notes and lyrics in one sorted run. Close
// neighbours decide the order by a single byte: "dots" precedes "duration" because o sorts before
// u, and "slurStart" precedes "slurStop" because a sorts before o. A new field has to be inserted
// at its sorted place, not appended.
template <typename W>
void writeChord (W& w, const Chord& chord)
{
    w.beginObject();
    w.key ("articulations");
    w.beginArray();
    // With no articulations the loop writes nothing and the array closes as []; the key is still
    // present. Lyrics and notes behave the same way.
    for (const auto articulation : chord.articulations)
        w.string (articulationTypeName (articulation));
    w.endArray();
    w.key ("dots");
    w.integer (static_cast<std::uint64_t> (chord.dots));
    w.key ("duration");
    writeRational (w, chord.duration);
    w.key ("lyrics");
    w.beginArray();
    for (const auto& lyric : chord.lyrics)
    {
        w.beginObject();
        w.key ("syllabicContinue");
        w.boolean (lyric.syllabicContinue);
        w.key ("text");
        w.string (lyric.text);
        w.key ("verse");
        w.integer (static_cast<std::uint64_t> (lyric.verse));
        w.endObject();
    }
    w.endArray();
    w.key ("notes");
    w.beginArray();
    for (const auto& note : chord.notes)
        writeNote (w, note);
    w.endArray();
    w.key ("slurStart");
    w.boolean (chord.slurStart);
    w.key ("slurStop");
    w.boolean (chord.slurStop);
    // An unset tuplet leaves the key out altogether instead of writing null. The block stands last
    // because "tuplet" sorts after "slurStop".
    if (chord.tuplet)
    {
        w.key ("tuplet");
        writeTuplet (w, *chord.tuplet);
    }
    w.endObject();
}

template <typename W>
void writeRest (W& w, const Rest& rest)
{
    w.beginObject();
    w.key ("duration");
    writeRational (w, rest.duration);
    w.key ("isWholeMeasure");
    w.boolean (rest.isWholeMeasure);
    // Same rule as for chords: the key appears only when the rest belongs to a tuplet.
    if (rest.tuplet)
    {
        w.key ("tuplet");
        writeTuplet (w, *rest.tuplet);
    }
    w.endObject();
}

template <typename W>
void writeClef (W& w, const Clef& clef)
{
    w.beginObject();
    w.key ("clefType");
    w.string (clefTypeName (clef.clefType));
    w.key ("octaveChange");
    w.integer (static_cast<std::int64_t> (clef.octaveChange));
    w.endObject();
}

template <typename W>
void writeKeySignature (W& w, const KeySignature& key)
{
    w.beginObject();
    w.key ("fifths");
    w.integer (static_cast<std::int64_t> (key.fifths));
    w.key ("mode");
    w.string (key.mode);
    w.endObject();
}

template <typename W>
void writeTimeSignature (W& w, const TimeSignature& time)
{
    w.beginObject();
    w.key ("denominator");
    w.integer (static_cast<std::uint64_t> (time.denominator));
    w.key ("numerator");
    w.integer (static_cast<std::uint64_t> (time.numerator));
    w.endObject();
}

// Serves element types whose whole payload is one string. With a single key there is no order to
// keep, so the caller may pass any plain ASCII name.
template <typename W>
void writeOneString (W& w, std::string_view key, std::string_view text)
{
    w.beginObject();
    w.key (key);
    w.string (text);
    w.endObject();
}

template <typename W>
void writeHairpin (W& w, const Hairpin& hairpin)
{
    w.beginObject();
    w.key ("hairpinType");
    w.string (hairpinTypeName (hairpin.hairpinType));
    w.key ("spanDuration");
    writeRational (w, hairpin.spanDuration);
    w.endObject();
}

template <typename W>
void writeTempoMarking (W& w, const TempoMarking& tempo)
{
    w.beginObject();
    w.key ("beatUnit");
    writeRational (w, tempo.beatUnit);
    w.key ("bpm");
    w.number (tempo.bpm);
    w.key ("text");
    w.string (tempo.text);
    w.endObject();
}

template <typename W>
void writeChordSymbol (W& w, const ChordSymbol& symbol)
{
    w.beginObject();
    w.key ("root");
    writePitch (w, symbol.root);
    w.key ("text");
    w.string (symbol.text);
    w.endObject();
}

// Wraps any notation element in a common envelope of data, id, onset and type. Since "data" sorts
// first, someone reading the text in order meets the payload before the type name that says how to
// interpret it.
template <typename W>
void writeElement (W& w, const NotationElement& element)
{
    w.beginObject();
    w.key ("data");
    // The payload's shape is chosen at compile time from the type held by the variant, while the
    // "type" string below comes from typeName(). The two have to agree for each alternative. The
    // final else takes whatever is not listed above it, so a new alternative needs its own branch
    // before it.
    std::visit (
        [&w] (const auto& data) {
            using T = std::decay_t<decltype (data)>;
            if constexpr (std::is_same_v<T, Chord>) writeChord (w, data);
            else if constexpr (std::is_same_v<T, Rest>) writeRest (w, data);
            else if constexpr (std::is_same_v<T, Clef>) writeClef (w, data);
            else if constexpr (std::is_same_v<T, KeySignature>) writeKeySignature (w, data);
            else if constexpr (std::is_same_v<T, TimeSignature>) writeTimeSignature (w, data);
            else if constexpr (std::is_same_v<T, Barline>) writeOneString (w, "barlineType", barlineTypeName (data.barlineType));
            else if constexpr (std::is_same_v<T, Dynamic>) writeOneString (w, "level", dynamicLevelName (data.level));
            else if constexpr (std::is_same_v<T, Hairpin>) writeHairpin (w, data);
            else if constexpr (std::is_same_v<T, TempoMarking>) writeTempoMarking (w, data);
            else writeChordSymbol (w, data);
        },
        element.data);
    w.key ("id");
    w.integer (element.id);
    w.key ("onset");
    writeRational (w, element.onset);
    w.key ("type");
    w.string (element.typeName());
    w.endObject();
}

template <typename W>
void writeMeasure (W& w, const Measure& measure)
{
    w.beginObject();
    w.key ("endBarline");
    w.string (barlineTypeName (measure.endBarline));
    // Both signatures are optional and are left out when unset. Their blocks sit on either side of
    // measureNumber only because k, m and t sort that way.
    if (measure.keySignature)
    {
        w.key ("keySignature");
        writeKeySignature (w, *measure.keySignature);
    }
    w.key ("measureNumber");
    w.integer (static_cast<std::int64_t> (measure.measureNumber));
    if (measure.timeSignature)
    {
        w.key ("timeSignature");
        writeTimeSignature (w, *measure.timeSignature);
    }
    w.key ("voices");
    w.beginArray();
    // Voices are written in stored order with their own voiceIndex beside them, so array position
    // and index are independent values.
    for (const auto& voice : measure.voices)
    {
        w.beginObject();
        w.key ("elements");
        w.beginArray();
        for (const auto& element : voice.elements)
            writeElement (w, element);
        w.endArray();
        w.key ("voiceIndex");
        w.integer (static_cast<std::uint64_t> (voice.voiceIndex));
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

// All eight fields are written every time, including empty strings, so an instrument object has a
// fixed set of keys.
template <typename W>
void writeInstrument (W& w, const Instrument& instrument)
{
    w.beginObject();
    w.key ("abbreviation");
    w.string (instrument.abbreviation);
    w.key ("highestMidiNote");
    w.integer (static_cast<std::uint64_t> (instrument.highestMidiNote));
    w.key ("lowestMidiNote");
    w.integer (static_cast<std::uint64_t> (instrument.lowestMidiNote));
    w.key ("midiChannel");
    w.integer (static_cast<std::uint64_t> (instrument.midiChannel));
    w.key ("midiProgram");
    w.integer (static_cast<std::uint64_t> (instrument.midiProgram));
    w.key ("name");
    w.string (instrument.name);
    w.key ("soundId");
    w.string (instrument.soundId);
    w.key ("transposeSemitones");
    w.integer (static_cast<std::int64_t> (instrument.transposeSemitones));
    w.endObject();
}

// Nests staves, measures, voices and elements through writeMeasure. The instrument comes before
// the id and the staves because of key order alone.
template <typename W>
void writePart (W& w, const Part& part)
{
    w.beginObject();
    w.key ("instrument");
    writeInstrument (w, part.instrument);
    w.key ("partId");
    w.string (part.partId);
    w.key ("staves");
    w.beginArray();
    for (const auto& staff : part.staves)
    {
        w.beginObject();
        w.key ("initialClef");
        writeClef (w, staff.initialClef);
        w.key ("measures");
        w.beginArray();
        for (const auto& measure : staff.measures)
            writeMeasure (w, measure);
        w.endArray();
        w.key ("staffIndex");
        w.integer (static_cast<std::int64_t> (staff.staffIndex));
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

template <typename W>
void writeMetadata (W& w, const ScoreMetadata& meta)
{
    w.beginObject();
    w.key ("composer");
    w.string (meta.composer);
    w.key ("copyright");
    w.string (meta.copyright);
    w.key ("lyricist");
    w.string (meta.lyricist);
    w.key ("subtitle");
    w.string (meta.subtitle);
    w.key ("tempoMap");
    w.beginArray();
    // Events keep the order they have in the map; nothing is sorted here. "beatUnit" comes before
    // "bpm" because e sorts before p.
    for (const auto& event : meta.tempoMap)
    {
        w.beginObject();
        w.key ("beatUnit");
        writeRational (w, event.beatUnit);
        w.key ("bpm");
        w.number (event.bpm);
        w.key ("globalOnset");
        writeRational (w, event.globalOnset);
        w.endObject();
    }
    w.endArray();
    w.key ("title");
    w.string (meta.title);
    w.endObject();
}

template <typename Sink>
void writeScore (Sink& sink, const Score& score)
{
    JsonTextWriter<Sink> w (sink);
    w.beginObject();
    w.key ("layoutOverrides");
    // A default-constructed json is null and would be dumped as null. Writing an empty object
    // instead means a null layoutOverrides still appears in the text as {}.
    if (score.layoutOverrides.is_null())
        w.value (json::object());
    else
        w.value (score.layoutOverrides);
    w.key ("metadata");
    writeMetadata (w, score.metadata);
    w.key ("parts");
    w.beginArray();
    for (const auto& part : score.parts)
        writePart (w, part);
    w.endArray();
    w.key ("schemaVersion");
    // The version is a string, not a number, and is the last key in the text, after all parts.
    w.string ("1.0");
    w.endObject();
}
} // namespace

// The score must not change between the two passes. The count serves only as a reservation, so it
// affects allocation and not the content. Invalid UTF-8 already throws in the counting pass,
// before the large string is reserved. The result has no trailing newline.
std::string scoreJsonText (const Score& score)
{
    CountingSink counter;
    writeScore (counter, score);
    std::string text;
    text.reserve (counter.size);
    writeScore (text, score);
    return text;
}

} // namespace vl::core
