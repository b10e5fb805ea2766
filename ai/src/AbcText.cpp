/*
 * Writes a score as ABC text and reads such text back into a new score. Writing takes one header
 * from the first measure of the first staff, then prints voice 0 of each staff bar by bar,
 * tracking accidentals so that naturals are marked where needed. Reading has two stages: the lines
 * are first sorted into header values and one body string per voice, and then each body is
 * consumed from the front, the small parsers advancing a shared string_view. Header values
 * therefore hold for all staves, wherever their lines stand in the text.
 */
#include "vl/ai/AbcText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <variant>

namespace vl::ai
{
namespace
{
using namespace vl::core;

// Both key tables are ordered by fifths, from -7 to 7, so the index is fifths + 7: "Bb" at index 5
// stands for -2, and "F#m" at index 10 for 3. The writer and abcParseKey both depend on this
// order.
constexpr std::array<std::string_view, 15> majorKeys { "Cb", "Gb", "Db", "Ab", "Eb", "Bb", "F", "C",
                                                       "G",  "D",  "A",  "E",  "B",  "F#", "C#" };
constexpr std::array<std::string_view, 15> minorKeys { "Abm", "Ebm", "Bbm", "Fm",  "Cm",  "Gm",  "Dm", "Am",
                                                       "Em",  "Bm",  "F#m", "C#m", "G#m", "D#m", "A#m" };

// Lists the blanks itself, so the result does not depend on the locale and a negative char needs
// no cast.
bool isBlank (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit (char c) { return c >= '0' && c <= '9'; }

// Wider than the note letters A to G; abcParsePitch hands whatever letter it meets to
// Pitch::stepFromChar.
bool isLetter (char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// std::stoi and std::stod as the text form has always read them (leading blanks and a sign allowed,
// trailing text ignored), with fixed error texts instead of the standard library's own.
std::string_view numberStart (std::string_view text, bool& unsignedPlus)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank (text[i]))
        ++i;
    text.remove_prefix (i);
    // std::from_chars takes neither leading blanks nor a plus sign, so both are removed here. The
    // flag lets the callers refuse "+-5", which would otherwise be left as "-5" and read as a
    // number.
    unsignedPlus = ! text.empty() && text.front() == '+';
    if (unsignedPlus)
        text.remove_prefix (1);
    return text;
}

int readInt (std::string_view text)
{
    bool plus = false;
    text = numberStart (text, plus);
    if (plus && ! text.empty() && text.front() == '-')
        throw std::invalid_argument ("invalid stoi argument");
    int value = 0;
    // Reading stops at the first character that cannot continue the number, so "4 x" gives 4.
    const auto result = std::from_chars (text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::invalid_argument)
        throw std::invalid_argument ("invalid stoi argument");
    if (result.ec == std::errc::result_out_of_range)
        throw std::out_of_range ("stoi argument out of range");
    return value;
}

// std::from_chars also accepts "inf" and "nan", so a caller that needs a finite value must check
// for it.
double readDouble (std::string_view text)
{
    bool plus = false;
    text = numberStart (text, plus);
    if (plus && ! text.empty() && text.front() == '-')
        throw std::invalid_argument ("invalid stod argument");
    double value = 0.0;
    const auto result = std::from_chars (text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::invalid_argument)
        throw std::invalid_argument ("invalid stod argument");
    if (result.ec == std::errc::result_out_of_range)
        throw std::out_of_range ("stod argument out of range");
    return value;
}

// Callers make sure that rest starts with a digit; without one std::from_chars fails and the same
// exception is thrown. rest is advanced after a successful read, so a failure leaves it where it
// was.
std::int64_t readLengthNumber (std::string_view& rest)
{
    std::size_t n = 0;
    while (n < rest.size() && isDigit (rest[n]))
        ++n;
    std::int64_t value = 0;
    const auto result = std::from_chars (rest.data(), rest.data() + n, value);
    if (result.ec != std::errc())
        throw std::out_of_range ("ABC note length out of range.");
    rest.remove_prefix (n);
    return value;
}

// A spelling the writer can express: letter 0...6, alteration within a double sharp or flat.
struct AbcSpelling
{
    int step = 0;
    int alter = 0;
    int octave = 4;
};

AbcSpelling abcSpelling (const Pitch& pitch)
{
    // The step later indexes the seven-entry arrays of BarAccidentals, so a value outside 0...6 is
    // taken as 0, which is C.
    const int step = (pitch.step >= 0 && pitch.step <= 6) ? pitch.step : 0;
    if (pitch.alter >= -2 && pitch.alter <= 2)
        return { step, pitch.alter, pitch.octave };

    // One spelling per pitch class, counted up from C, with at most one accidental: pitch class 10
    // is A sharp in this table and B flat in the next. The octave keeps its default here and is
    // filled in below.
    static constexpr std::array<AbcSpelling, 12> sharps { { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 }, { 2, 0 }, { 3, 0 },
                                                            { 3, 1 }, { 4, 0 }, { 4, 1 }, { 5, 0 }, { 5, 1 }, { 6, 0 } } };
    static constexpr std::array<AbcSpelling, 12> flats { { { 0, 0 }, { 1, -1 }, { 1, 0 }, { 2, -1 }, { 2, 0 }, { 3, 0 },
                                                           { 4, -1 }, { 4, 0 }, { 5, -1 }, { 5, 0 }, { 6, -1 }, { 6, 0 } } };
    const int midi = pitch.toMidi();
    // The double modulo keeps the index in 0...11 for negative notes too. MIDI 63 gives pitch
    // class 3, and (63 - 3) / 12 - 1 is octave 4; taking the pitch class off first makes the
    // division exact, so -1 gives class 11 and octave -2.
    const int pitchClass = ((midi % 12) + 12) % 12;
    auto spelled = (pitch.alter < 0 ? flats : sharps)[static_cast<std::size_t> (pitchClass)];
    spelled.octave = (midi - pitchClass) / 12 - 1;
    return spelled;
}

// Octave 4 is the bare capital and octave 5 the bare small letter; marks count the distance from
// there. C6 becomes "c'" and C2 becomes "C,,".
void appendLetterAndOctave (std::string& out, const AbcSpelling& s)
{
    const char upper = Pitch::stepName (s.step).front();
    if (s.octave > 4)
    {
        out += static_cast<char> (upper - 'A' + 'a');
        out.append (static_cast<std::size_t> (s.octave - 5), '\'');
    }
    else
    {
        out += upper;
        out.append (static_cast<std::size_t> (4 - s.octave), ',');
    }
}

// An alteration of 2 gives "^^" and -1 gives "_". Zero writes nothing, because whether a natural
// needs a mark depends on the key and the bar, which appendNote knows.
void appendAccidental (std::string& out, int alter)
{
    if (alter > 0)
        out.append (static_cast<std::size_t> (alter), '^');
    else if (alter < 0)
        out.append (static_cast<std::size_t> (-alter), '_');
}

// ABC players give an unmarked note the key's accidental and any accidental written earlier in the bar
// (on the same letter, in some players in any octave), so a natural is marked wherever either could apply.
class BarAccidentals
{
public:
    // The tables list the steps in the order in which a key gains sharps or flats, so fifths 2
    // marks 3 and 0, F and C. They have seven entries: the caller must keep fifths within -7...7.
    explicit BarAccidentals (int fifths)
    {
        static constexpr std::array<int, 7> sharpOrder { 3, 0, 4, 1, 5, 2, 6 };
        static constexpr std::array<int, 7> flatOrder { 6, 2, 5, 1, 4, 0, 3 };
        for (int i = 0; i < std::abs (fifths); ++i)
            keyAltered[static_cast<std::size_t> (fifths > 0 ? sharpOrder[i] : flatOrder[i])] = true;
    }

    void newBar() { markedInBar.fill (false); }

    // An altered note carries its mark even when the key implies it, which lets abcParsePitch read
    // a pitch without knowing the key. In G major, F sharp is "^F" and F natural "=F". In C major,
    // a C after "^C" in the same bar becomes "=C", and the letter stays flagged until newBar.
    void appendNote (std::string& out, const Pitch& pitch)
    {
        const auto s = abcSpelling (pitch);
        const auto letter = static_cast<std::size_t> (s.step);
        if (s.alter != 0)
        {
            appendAccidental (out, s.alter);
            markedInBar[letter] = true;
        }
        else if (keyAltered[letter] || markedInBar[letter])
            out += '=';
        appendLetterAndOctave (out, s);
    }

private:
    std::array<bool, 7> keyAltered {};
    std::array<bool, 7> markedInBar {};
};

// A line break in a header value would start a header field of its own.
std::string headerValue (std::string value)
{
    std::replace_if (value.begin(), value.end(), [] (char c) { return c == '\r' || c == '\n'; }, ' ');
    return value;
}

// Uses the first entry of the tempo map, or 120 when the map is empty or the value is not finite.
// Halves round away from zero: 92.5 is written as 93.
std::string tempoText (const Score& score)
{
    const auto& tempoMap = score.metadata.tempoMap;
    double bpm = tempoMap.empty() ? 120.0 : tempoMap.front().bpm;
    if (! std::isfinite (bpm))
        bpm = 120.0;
    const double rounded = std::round (bpm) + 0.0; // + 0.0 turns -0 into 0
    // The largest finite double has 309 digits before the point, so the conversion cannot run out
    // of room and its error code needs no check.
    char buffer[400];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), rounded, std::chars_format::fixed, 0);
    return std::string (buffer, result.ptr);
}

struct HeaderSignatures
{
    TimeSignature time;
    KeySignature key;
};

// One metre and one key serve the whole text. A score without parts, staves or measures, or a
// first measure without signatures, leaves the default values.
HeaderSignatures headerSignatures (const Score& score)
{
    HeaderSignatures h;
    if (score.parts.empty() || score.parts[0].staves.empty() || score.parts[0].staves[0].measures.empty())
        return h;
    const auto& first = score.parts[0].staves[0].measures[0];
    if (first.timeSignature)
        h.time = *first.timeSignature;
    if (first.keySignature)
        h.key = *first.keySignature;
    return h;
}

void writeMeasureBody (std::string& out, const Measure& measure, const TimeSignature& headerTime,
                       BarAccidentals& accidentals)
{
    accidentals.newBar();
    const auto* voice = measure.findVoice (0);
    // An empty bar becomes a rest as long as the header's metre, "z6" in 3/4. measureLength throws
    // for a metre with a zero field, and that exception leaves writeAbc.
    if (voice == nullptr || voice->elements.empty())
    {
        out += 'z';
        out += abcDurationText (headerTime.measureLength());
        out += ' ';
        return;
    }
    for (const auto& element : voice->elements)
    {
        if (const auto* chord = std::get_if<Chord> (&element.data))
        {
            // Dropping it would move every later note earlier: its time is kept as a rest.
            if (chord->notes.empty())
            {
                out += 'z';
                out += abcDurationText (chord->duration);
                out += ' ';
                continue;
            }
            // A chord is bracketed and has one length after the bracket, e.g. "[CEG]2"; a single
            // note needs no brackets.
            const bool several = chord->notes.size() > 1;
            if (several)
                out += '[';
            for (const auto& note : chord->notes)
                accidentals.appendNote (out, note.pitch);
            if (several)
                out += ']';
            out += abcDurationText (chord->duration);
            out += ' ';
        }
        else if (const auto* rest = std::get_if<Rest> (&element.data))
        {
            out += 'z';
            out += abcDurationText (rest->duration);
            out += ' ';
        }
    }
}

void writeStaff (std::string& out, const Staff& staff, std::size_t first, std::size_t last,
                 const HeaderSignatures& header)
{
    // The bar gives the voice a body. With an empty body, the first voice's record would be taken
    // over by the next V: line in parseAbc.
    if (staff.measures.empty())
    {
        out += "z8 |\n";
        return;
    }
    // Clamped as in writeAbc, so the naturals match the key named on the K: line.
    BarAccidentals accidentals (std::clamp<int> (header.key.fifths, -7, 7));
    // Staves may differ in length, so the common range is cut to this staff's own last measure.
    const auto m = std::min (last, staff.measures.size() - 1);
    for (std::size_t i = first; i <= m; ++i)
    {
        writeMeasureBody (out, staff.measures[i], header.time, accidentals);
        out += '|';
        // Breaks the line after every fourth bar, counted from first: starting at index 2, the
        // first break follows index 5. The last bar is left out because the line break after the
        // loop would otherwise make an empty line, which ends a tune in ABC.
        if (i < m)
            out += (i - first + 1) % 4 == 0 ? '\n' : ' ';
    }
    out += '\n';
}

// Gathers the music lines of one voice, which may be scattered over the text, before any of them
// is parsed.
struct VoiceRecord
{
    bool bass = false;
    std::string body;
};

// Appends a chord at position and moves position to its end, which is where the next element
// starts. An empty pitch list still takes up its time. The ids come from score although the
// measure does not belong to it yet.
void addChord (Score& score, Measure& measure, Rational& position, const std::vector<Pitch>& pitches,
               const Rational& duration)
{
    Chord chord;
    chord.duration = duration;
    for (const auto& pitch : pitches)
        chord.notes.push_back (Note { score.allocateElementId(), pitch, false, false, 82 });
    const auto id = score.allocateElementId();
    measure.voice (0).addElement (NotationElement { id, position, std::move (chord) });
    position += duration;
}

// Builds one staff from a voice's text. The first measure gets the signatures, and onsets arise
// from adding up durations since the last bar line. Each pass of the loop consumes at least one
// character or throws, so it ends; characters it does not know are skipped one at a time.
Staff readStaff (Score& score, const VoiceRecord& record, std::int32_t staffIndex, const TimeSignature& time,
                 const KeySignature& key)
{
    Staff staff;
    staff.staffIndex = staffIndex;
    staff.initialClef.clefType = record.bass ? ClefType::Bass : ClefType::Treble;

    Measure current;
    current.measureNumber = 1;
    current.timeSignature = time;
    current.keySignature = key;
    Rational position;

    std::string_view rest = record.body;
    while (! rest.empty())
    {
        const char c = rest.front();
        if (isBlank (c))
            rest.remove_prefix (1);
        else if (c == '|')
        {
            rest.remove_prefix (1);
            // "|]" and "||" count as one bar line; taken singly, the second bar of "||" would add
            // an empty measure.
            if (! rest.empty() && (rest.front() == ']' || rest.front() == '|'))
                rest.remove_prefix (1);
            abcFinishMeasure (staff, current, position);
        }
        else if (c == 'z' || c == 'Z')
        {
            rest.remove_prefix (1);
            Rest r;
            r.duration = abcParseDuration (rest);
            const auto id = score.allocateElementId();
            current.voice (0).addElement (NotationElement { id, position, r });
            position += r.duration;
        }
        else if (c == '[')
        {
            rest.remove_prefix (1);
            std::vector<Pitch> pitches;
            // Ends at the closing bracket or at the end of the text, so an unclosed chord keeps
            // the notes read so far. Anything else that is not a pitch makes abcParsePitch throw:
            // in "[C2E]" the length inside the brackets does.
            for (;;)
            {
                while (! rest.empty() && isBlank (rest.front()))
                    rest.remove_prefix (1);
                if (rest.empty() || rest.front() == ']')
                    break;
                pitches.push_back (abcParsePitch (rest));
            }
            if (! rest.empty())
                rest.remove_prefix (1);
            const auto duration = abcParseDuration (rest);
            addChord (score, current, position, pitches, duration);
        }
        else if (c == '^' || c == '_' || c == '=' || isLetter (c))
        {
            const auto pitch = abcParsePitch (rest);
            const auto duration = abcParseDuration (rest);
            addChord (score, current, position, { pitch }, duration);
        }
        else
            rest.remove_prefix (1);
    }
    // Text that ends in a bar line leaves a fresh measure without voices, which is dropped: "C2 |"
    // gives one measure, not two. A body without any music still yields one measure, so no staff
    // comes out empty.
    if (! current.voices.empty() || staff.measures.empty())
        staff.measures.push_back (std::move (current));
    return staff;
}

} // namespace

std::string abcDurationText (const Rational& duration)
{
    // The quotient is the length counted in eighths, and the tests below rely on it being in
    // lowest terms. A triplet eighth, 1/12, gives 2/3 and so "2/3"; 1/24 gives 1/3 and so "/3".
    const auto u = duration / Rational (1, 8);
    if (u == Rational (1))
        return {};
    if (u.den == 1)
        return std::to_string (u.num);
    if (u.num == 1)
        return "/" + std::to_string (u.den);
    return std::to_string (u.num) + "/" + std::to_string (u.den);
}

// Writes no natural sign, since it knows neither key nor bar; writeAbc goes through BarAccidentals
// instead.
std::string abcPitchText (const Pitch& pitch)
{
    const auto s = abcSpelling (pitch);
    std::string out;
    appendAccidental (out, s.alter);
    appendLetterAndOctave (out, s);
    return out;
}

std::string writeAbc (const Score& score, const CsrMeasureRange& range)
{
    const auto [first, last] = csrMeasureRange (score, range);
    const auto header = headerSignatures (score);
    // Keeps the table index below within 0...14.
    const int fifths = std::clamp<int> (header.key.fifths, -7, 7);
    // Any mode other than "minor" takes the major names: fifths -3 is "Cm" in minor and "Eb"
    // otherwise.
    const auto& keyNames = header.key.mode == "minor" ? minorKeys : majorKeys;

    std::string out = "X:1\nT:" + headerValue (score.metadata.title) + "\n";
    if (! score.metadata.composer.empty())
        out += "C:" + headerValue (score.metadata.composer) + "\n";
    out += "M:" + std::to_string (header.time.numerator) + "/" + std::to_string (header.time.denominator) + "\n";
    out += "L:1/8\n";
    out += "Q:1/4=" + tempoText (score) + "\n";
    // K: has to stay the last of these fields, because in ABC it ends the header.
    out += "K:";
    out += keyNames[static_cast<std::size_t> (fifths + 7)];
    out += '\n';

    for (std::size_t p = 0; p < score.parts.size(); ++p)
    {
        const auto& part = score.parts[p];
        // A lone staff needs no V: line. Otherwise each staff gets one, named from 1, e.g.
        // "V:P2S1". parseAbc does not look at the name and goes by the order of the lines, so a
        // staff must be written in one piece.
        const bool voiceLines = score.parts.size() > 1 || part.staves.size() > 1;
        for (std::size_t s = 0; s < part.staves.size(); ++s)
        {
            const auto& staff = part.staves[s];
            if (voiceLines)
                out += "V:P" + std::to_string (p + 1) + "S" + std::to_string (s + 1) + " clef="
                       + (staff.initialClef.clefType == ClefType::Bass ? "bass" : "treble") + "\n";
            writeStaff (out, staff, first, last, header);
        }
    }
    return out;
}

Rational abcParseDuration (std::string_view& rest)
{
    const bool leadingDigits = ! rest.empty() && isDigit (rest.front());
    const std::int64_t n = leadingDigits ? readLengthNumber (rest) : 1;
    std::int64_t m = 1;
    if (! rest.empty() && rest.front() == '/')
    {
        rest.remove_prefix (1);
        // A slash without a number means half, so "/" reads like "/2", a sixteenth.
        m = (! rest.empty() && isDigit (rest.front())) ? readLengthNumber (rest) : 2;
    }
    if (! leadingDigits && m == 1)
        return Rational (1, 8);
    // "3/4" gives 3/8 divided by 4, which is 3/32 of a whole note. The lower bound of 1 keeps a
    // written zero from becoming a division by zero: "2/0" reads like "2".
    return Rational (n, 8) / Rational (std::max<std::int64_t> (m, 1));
}

Pitch abcParsePitch (std::string_view& rest)
{
    int alter = 0;
    // Marks add up: "^^" is 2, "=" adds nothing. The range is checked at every mark, so the sum
    // cannot overflow and the later cast to int8_t keeps its value. Key and earlier accidentals
    // are not applied: an unmarked note is natural.
    while (! rest.empty() && (rest.front() == '^' || rest.front() == '_' || rest.front() == '='))
    {
        alter += rest.front() == '^' ? 1 : rest.front() == '_' ? -1 : 0;
        if (alter > std::numeric_limits<std::int8_t>::max() || alter < std::numeric_limits<std::int8_t>::min())
            throw std::out_of_range ("ABC accidentals out of range.");
        rest.remove_prefix (1);
    }
    if (rest.empty() || ! isLetter (rest.front()))
        throw std::runtime_error ("Expected ABC pitch letter");

    const char letter = rest.front();
    const bool lower = letter >= 'a' && letter <= 'z';
    Pitch pitch;
    pitch.step = Pitch::stepFromChar (static_cast<char> (lower ? letter - 'a' + 'A' : letter));
    pitch.alter = static_cast<std::int8_t> (alter);
    rest.remove_prefix (1);

    // The case of the letter sets the starting octave and each mark moves it by one: "c'" is 6 and
    // "C,," is 2. The limits are checked per mark, as for the accidentals.
    int octave = lower ? 5 : 4;
    while (! rest.empty() && (rest.front() == '\'' || rest.front() == ','))
    {
        octave += rest.front() == '\'' ? 1 : -1;
        if (octave > std::numeric_limits<std::int8_t>::max() || octave < std::numeric_limits<std::int8_t>::min())
            throw std::out_of_range ("ABC octave out of range.");
        rest.remove_prefix (1);
    }
    pitch.octave = static_cast<std::int8_t> (octave);
    return pitch;
}

KeySignature abcParseKey (const std::string& value)
{
    std::string_view v = value;
    // Also removes the '\r' that a line keeps when the text has Windows line ends, which would
    // spoil the exact match.
    while (! v.empty() && isBlank (v.back()))
        v.remove_suffix (1);

    const bool minor = v.size() >= 2 && v.back() == 'm';
    const auto& names = minor ? minorKeys : majorKeys;
    const auto found = std::find (names.begin(), names.end(), v);
    const std::string mode = minor ? "minor" : "major";
    if (found == names.end())
        return KeySignature { 0, mode };
    // Reverses the fifths + 7 index of the writer: "D" is at index 9 and gives 2. An unknown name
    // keeps the mode found from its ending, with fifths 0.
    return KeySignature { static_cast<std::int8_t> (found - names.begin() - 7), mode };
}

void abcFinishMeasure (Staff& staff, Measure& current, Rational& position)
{
    staff.measures.push_back (std::move (current));
    // The old measure has been moved from, so it is replaced before reuse. Its number is the count
    // of finished measures plus one, and position restarts because onsets are counted from the
    // start of their measure.
    current = Measure {};
    current.measureNumber = static_cast<std::int32_t> (staff.measures.size() + 1);
    position = Rational (0);
}

Score parseAbc (std::string_view text)
{
    std::string title = "ABC Imported";
    std::string composer;
    TimeSignature time;
    KeySignature key;
    double tempo = 120.0;
    // One record exists from the start, so music without a V: line has a place to go.
    std::vector<VoiceRecord> records (1);
    std::size_t current = 0;

    while (! text.empty())
    {
        const auto lineEnd = text.find ('\n');
        const auto line = text.substr (0, lineEnd);
        text.remove_prefix (lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);
        if (line.empty())
            continue;

        if (line.size() >= 2 && line[1] == ':')
        {
            const auto value = line.substr (2);
            switch (line[0])
            {
                case 'T': title = std::string (value); break;
                case 'C': composer = std::string (value); break;
                case 'M':
                    // A metre without a slash leaves the time signature as it was.
                    if (const auto slash = value.find ('/'); slash != std::string_view::npos)
                    {
                        const int numerator = readInt (value.substr (0, slash));
                        const int denominator = readInt (value.substr (slash + 1));
                        time = TimeSignature { static_cast<std::uint8_t> (numerator),
                                               static_cast<std::uint8_t> (denominator) };
                    }
                    break;
                case 'Q':
                    if (const auto equals = value.find ('='); equals != std::string_view::npos)
                    {
                        // A tempo that is not a positive number would break every time computed from it.
                        const double bpm = readDouble (value.substr (equals + 1));
                        if (std::isfinite (bpm) && bpm > 0.0)
                            tempo = bpm;
                    }
                    break;
                case 'K': key = abcParseKey (std::string (value)); break;
                case 'V':
                    // The first V: line takes over the initial record while that has no music;
                    // each later one opens a new record. Without this test, text that starts with
                    // a V: line would gain an empty staff in front.
                    if (! (records.size() == 1 && records[0].body.empty() && current == 0))
                    {
                        records.emplace_back();
                        current = records.size() - 1;
                    }
                    if (value.find ("clef=bass") != std::string_view::npos)
                        records[current].bass = true;
                    break;
                // X: and L: end here too: abcParseDuration counts in eighths without consulting
                // the header.
                default: break;
            }
            continue;
        }
        // The blank keeps lines apart: a line ending in "C" followed by one starting with "2"
        // would otherwise read as "C2".
        records[current].body += ' ';
        records[current].body.append (line);
    }

    // A zero metre has no measure length; refused here as every other reader refuses it.
    (void) time.measureLength();

    Score score;
    Part part;
    part.partId = "P1";
    part.instrument.name = title;
    // Runs after all lines are read, since a later line may still change the metre or key. All
    // voices become staves of this one part, numbered in the order of their records.
    for (std::size_t k = 0; k < records.size(); ++k)
        part.staves.push_back (readStaff (score, records[k], static_cast<std::int32_t> (k), time, key));

    score.metadata.title = title;
    score.metadata.composer = composer;
    score.metadata.tempoMap = { TempoEvent { Rational (0), tempo, Rational (1, 4) } };
    score.parts.push_back (std::move (part));
    score.recomputeNextElementId();
    return score;
}

} // namespace vl::ai
