/*
 * Turns a score into compact JSON and builds a score back from such text. Writing walks parts,
 * staves, measures, voices and events and appends each piece straight to one string, with the
 * measure range settled once at the top and clipped again for each staff. Reading parses the whole
 * text into a library tree first, then fills a new score from it, taking element ids from that
 * score as it goes. Missing optional members get defaults, while missing parts, staves, measures
 * or events throw.
 */
#include "vl/ai/CsrJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <variant>

namespace vl::ai
{
namespace
{
using nlohmann::json;
using namespace vl::core;

// The text is written directly, keys in the ascending order that nlohmann's std::map object would give,
// because building the tree first costs many times as much on an orchestral score.
class CompactWriter
{
public:
    explicit CompactWriter (std::string& out) : out (out) {}

    void raw (std::string_view text) { out.append (text); }
    // The name is copied without escaping, so it must hold no quote, backslash or control
    // character.
    void key (std::string_view name)
    {
        out += '"';
        out.append (name);
        out += "\":";
    }

    template <typename Int>
    void integer (Int value)
    {
        // The longest 64-bit value, the lowest negative one, takes 20 characters, so the
        // conversion fits and its error code needs no check.
        char buffer[24];
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), static_cast<std::int64_t> (value));
        out.append (buffer, result.ptr);
    }

    // Plain ASCII needs no escaping; anything else goes through the library, which checks UTF-8 strictly.
    void string (std::string_view text)
    {
        const bool plain = std::all_of (text.begin(), text.end(), [] (char c) {
            const auto u = static_cast<unsigned char> (c);
            return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
        });
        if (plain)
        {
            out += '"';
            out.append (text);
            out += '"';
            return;
        }
        // Escapes quotes, backslashes and control characters but leaves other UTF-8 text as it is;
        // a malformed byte sequence throws, which ends the whole write.
        out += json (std::string (text)).dump (-1, ' ', false, json::error_handler_t::strict);
    }

    void rational (const Rational& value)
    {
        raw ("{\"d\":");
        integer (value.den);
        raw (",\"n\":");
        integer (value.num);
        out += '}';
    }

private:
    std::string& out;
};

double firstTempo (const Score& score)
{
    const auto& tempoMap = score.metadata.tempoMap;
    const double bpm = tempoMap.empty() ? 120.0 : tempoMap.front().bpm;
    // JSON has no NaN or infinity: the library would write null, which the reader then rejects.
    return std::isfinite (bpm) ? bpm : 120.0;
}

void writeEvent (CompactWriter& w, const NotationElement& element, bool& firstEvent)
{
    const auto* chord = std::get_if<Chord> (&element.data);
    const auto* rest = std::get_if<Rest> (&element.data);
    const auto* dynamic = std::get_if<Dynamic> (&element.data);
    // Returning before the comma keeps the separators right: elements of other types leave no
    // trace, and firstEvent stays true until something is really written.
    if (chord == nullptr && rest == nullptr && dynamic == nullptr)
        return;

    if (! firstEvent)
        w.raw (",");
    firstEvent = false;
    w.raw ("{");
    if (chord != nullptr)
    {
        w.key ("dur");
        w.rational (chord->duration);
        w.raw (",\"kind\":\"chord\",\"onset\":");
        w.rational (element.onset);
        w.raw (",\"pitches\":[");
        for (std::size_t i = 0; i < chord->notes.size(); ++i)
        {
            if (i > 0)
                w.raw (",");
            w.string (chord->notes[i].pitch.toString());
        }
        w.raw ("]");
        // One velocity stands for the whole chord, taken from its first note. A chord without
        // notes gets no vel member, and the reader then falls back to 82.
        if (! chord->notes.empty())
        {
            w.raw (",\"vel\":");
            w.integer (chord->notes.front().velocity);
        }
    }
    else if (rest != nullptr)
    {
        w.key ("dur");
        w.rational (rest->duration);
        w.raw (",\"kind\":\"rest\",\"onset\":");
        w.rational (element.onset);
    }
    else
    {
        w.raw ("\"kind\":\"dynamic\",\"level\":");
        w.string (dynamicLevelName (dynamic->level));
        w.raw (",\"onset\":");
        w.rational (element.onset);
    }
    w.raw ("}");
}

void writeMeasure (CompactWriter& w, const Measure& measure)
{
    w.raw ("{");
    // ks sorts first when present, so it brings its own trailing comma; num is written in either
    // case and can follow directly.
    if (measure.keySignature)
    {
        w.raw ("\"ks\":{\"fifths\":");
        w.integer (measure.keySignature->fifths);
        w.raw (",\"mode\":");
        w.string (measure.keySignature->mode);
        w.raw ("},");
    }
    w.key ("num");
    w.integer (measure.measureNumber);
    if (measure.timeSignature)
    {
        w.raw (",\"ts\":[");
        w.integer (measure.timeSignature->numerator);
        w.raw (",");
        w.integer (measure.timeSignature->denominator);
        w.raw ("]");
    }
    w.raw (",\"voices\":[");
    for (std::size_t v = 0; v < measure.voices.size(); ++v)
    {
        if (v > 0)
            w.raw (",");
        w.raw ("{\"events\":[");
        bool firstEvent = true;
        for (const auto& element : measure.voices[v].elements)
            writeEvent (w, element, firstEvent);
        w.raw ("],\"idx\":");
        w.integer (measure.voices[v].voiceIndex);
        w.raw ("}");
    }
    w.raw ("]}");
}

void writeStaff (CompactWriter& w, const Staff& staff, std::size_t first, std::size_t last)
{
    w.raw ("{\"clef\":");
    w.string (clefTypeName (staff.initialClef.clefType));
    w.raw (",\"measures\":[");
    // Guards the subtraction below, which would wrap to a huge index for a staff without measures.
    if (! staff.measures.empty())
    {
        // A staff may be shorter than the score. With 3 measures and a range of 4 to 6, end
        // becomes 2, the loop does not run and the array stays empty.
        const auto end = std::min (last, staff.measures.size() - 1);
        for (std::size_t i = first; i <= end; ++i)
        {
            if (i > first)
                w.raw (",");
            writeMeasure (w, staff.measures[i]);
        }
    }
    w.raw ("]}");
}

void writePart (CompactWriter& w, const Part& part, std::size_t first, std::size_t last)
{
    w.raw ("{\"instrument\":");
    w.string (part.instrument.name);
    w.raw (",\"midiProgram\":");
    w.integer (part.instrument.midiProgram);
    w.raw (",\"partId\":");
    w.string (part.partId);
    w.raw (",\"staves\":[");
    for (std::size_t s = 0; s < part.staves.size(); ++s)
    {
        if (s > 0)
            w.raw (",");
        writeStaff (w, part.staves[s], first, last);
    }
    w.raw ("]}");
}

ClefType clefFromName (const std::string& name)
{
    // Names must match exactly, case included; an unknown name becomes treble and raises no error.
    if (name == "Bass")
        return ClefType::Bass;
    if (name == "Alto")
        return ClefType::Alto;
    if (name == "Tenor")
        return ClefType::Tenor;
    return ClefType::Treble;
}

// A number taken into Int the way integers narrow (modulo); nlohmann would cast a floating value straight
// to Int, which is undefined outside Int's range.
template <typename Int>
Int integerValue (const json& value)
{
    if (value.is_number_float())
    {
        const double d = std::trunc (value.get<double>());
        // The limits lie just inside the 64-bit range of about 9.22e18, so larger values saturate
        // before the cast. The narrowing after it wraps: 300.7 becomes 300 and, as std::uint8_t,
        // 44.
        const auto wide = d <= -9.2e18 ? INT64_MIN : d >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t> (d);
        return static_cast<Int> (wide);
    }
    if (value.is_number_unsigned())
        return static_cast<Int> (value.get<std::uint64_t>());
    if (value.is_number_integer())
        return static_cast<Int> (value.get<std::int64_t>());
    return value.get<Int>();
}

template <typename Int>
Int integerMember (const json& object, const char* key, Int fallback)
{
    if (! object.is_object())
        return object.value (key, fallback); // the library's type error
    // The fallback covers only an absent key. One that is present but null or a string still
    // throws in integerValue.
    const auto found = object.find (key);
    return found == object.end() ? fallback : integerValue<Int> (*found);
}

// Range-checked before narrowing, so that 256 does not become voice 0.
std::uint8_t readVoiceIndex (const json& voice)
{
    if (! voice.is_object())
        return voice.value ("idx", std::uint8_t { 0 });
    const auto found = voice.find ("idx");
    if (found == voice.end())
        return 0;
    const auto& v = *found;
    // Stays true for values that are not numbers, leaving them to integerValue below. The floating
    // bounds follow truncation toward zero: -0.5 becomes 0 and 3.9 becomes 3, so both pass, while
    // -1.0 and 4.0 do not.
    bool inRange = true;
    if (v.is_number_unsigned())
        inRange = v.get<std::uint64_t>() <= 3;
    else if (v.is_number_integer())
        inRange = v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 3;
    else if (v.is_number_float())
        inRange = v.get<double>() > -1.0 && v.get<double>() < 4.0;
    if (! inRange)
        throw std::out_of_range ("Voice index must be in [0, 3].");
    return integerValue<std::uint8_t> (v);
}

void readEvent (Score& score, Voice& voice, const json& event)
{
    const auto kind = event.value ("kind", std::string());
    // Read before the kind is looked at, so an event of whatever kind needs a valid onset. Kinds
    // other than chord and rest, dynamic among them, then add nothing to the voice.
    const auto onset = csrReadRational (event.at ("onset"));
    if (kind == "chord")
    {
        Chord chord;
        chord.duration = csrReadRational (event.at ("dur"));
        const auto velocity = integerMember (event, "vel", std::uint8_t { 82 });
        for (const auto& pitch : event.at ("pitches"))
        {
            Note note;
            note.id = score.allocateElementId();
            note.pitch = Pitch::parse (pitch.get<std::string>());
            note.velocity = velocity;
            chord.notes.push_back (note);
        }
        const auto id = score.allocateElementId();
        voice.addElement (NotationElement { id, onset, std::move (chord) });
    }
    else if (kind == "rest")
    {
        Rest rest;
        rest.duration = csrReadRational (event.at ("dur"));
        const auto id = score.allocateElementId();
        voice.addElement (NotationElement { id, onset, rest });
    }
}

Measure readMeasure (Score& score, const json& m, std::size_t measuresSoFar)
{
    Measure measure;
    // The default is the position in the staff counted from 1: a third measure without num becomes
    // 3, whatever numbers came before it.
    measure.measureNumber = integerMember (m, "num", static_cast<std::int32_t> (measuresSoFar + 1));
    // A ts that is not a two-element array is ignored and leaves the measure without a time
    // signature, but a string inside the pair still throws.
    if (const auto ts = m.find ("ts"); ts != m.end() && ts->is_array() && ts->size() == 2)
        measure.timeSignature = TimeSignature { integerValue<std::uint8_t> ((*ts)[0]), integerValue<std::uint8_t> ((*ts)[1]) };
    if (const auto ks = m.find ("ks"); ks != m.end() && ks->is_object())
        measure.keySignature = KeySignature { integerMember (*ks, "fifths", std::int8_t { 0 }),
                                              ks->value ("mode", std::string ("major")) };
    if (const auto voices = m.find ("voices"); voices != m.end())
        for (const auto& v : *voices)
        {
            const auto index = readVoiceIndex (v);
            // Called for its effect: the voice has to exist before the result of findVoice is
            // dereferenced below.
            measure.voice (index);
            for (const auto& event : v.at ("events"))
                readEvent (score, *measure.findVoice (index), event);
        }
    return measure;
}

} // namespace

json csrRationalToJson (const Rational& value)
{
    return json { { "n", value.num }, { "d", value.den } };
}

Rational csrReadRational (const json& value)
{
    // Accepts text as well as an object. Missing members default to 0 and 1, so an object with
    // only n = 3 gives 3/1; a bare number throws.
    if (value.is_string())
        return Rational::parse (value.get_ref<const std::string&>());
    return Rational (integerMember (value, "n", std::int64_t { 0 }), integerMember (value, "d", std::int64_t { 1 }));
}

std::string writeCsrJson (const Score& score, const CsrMeasureRange& range)
{
    const auto [first, last] = csrMeasureRange (score, range);

    std::string out;
    out.reserve (4096);
    CompactWriter w (out);
    w.raw ("{\"bpm\":");
    // The library picks digits that read back to the same double; firstTempo has already replaced
    // values that JSON cannot hold.
    w.raw (json (firstTempo (score)).dump());
    w.raw (",\"composer\":");
    w.string (score.metadata.composer);
    w.raw (",\"csrVersion\":\"1.0\",\"parts\":[");
    for (std::size_t p = 0; p < score.parts.size(); ++p)
    {
        if (p > 0)
            w.raw (",");
        writePart (w, score.parts[p], first, last);
    }
    w.raw ("],\"title\":");
    w.string (score.metadata.title);
    w.raw ("}");
    return out;
}

Score parseCsrJson (std::string_view text)
{
    const auto root = json::parse (text, nullptr, true, false);

    Score score;
    score.metadata.title = root.value ("title", std::string ("AI Score"));
    score.metadata.composer = root.value ("composer", std::string());
    // The text carries a single tempo, placed here at the start; writeCsrJson takes it from the
    // first tempo event, so later changes are not kept.
    score.metadata.tempoMap = { TempoEvent { Rational (0), root.value ("bpm", 120.0), Rational (1, 4) } };

    for (const auto& p : root.at ("parts"))
    {
        Part part;
        part.partId = p.value ("partId", std::string ("P1"));
        part.instrument.name = p.value ("instrument", std::string ("Piano"));
        part.instrument.midiProgram = integerMember (p, "midiProgram", std::uint8_t { 0 });

        std::int32_t staffIndex = 0;
        for (const auto& s : p.at ("staves"))
        {
            Staff staff;
            staff.staffIndex = staffIndex++;
            staff.initialClef.clefType = clefFromName (s.value ("clef", std::string ("Treble")));
            for (const auto& m : s.at ("measures"))
                staff.measures.push_back (readMeasure (score, m, staff.measures.size()));
            part.staves.push_back (std::move (staff));
        }
        score.parts.push_back (std::move (part));
    }
    // Must come last: elements sit in a local part until it is moved into the score, so an earlier
    // call could not take them into account.
    score.recomputeNextElementId();
    return score;
}

} // namespace vl::ai
