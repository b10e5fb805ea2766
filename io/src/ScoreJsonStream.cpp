#include "vl/io/ScoreJsonStream.h"

#include "JsonNumbers.h"

#include "vl/io/ScoreJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <istream>
#include <span>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vl::core
{
using json = nlohmann::json;

namespace
{
constexpr std::size_t chunkBytes = 256 * 1024;

/** Thrown inside the one pass for anything it does not take; the exact reader then decides. */
struct NeedsExactReader
{
};

[[noreturn]] void needsExactReader() { throw NeedsExactReader {}; }

//==============================================================================
/** One JSON value of a leaf field: its kind, and its value where it is a scalar. */
struct Scalar
{
    enum class Kind : std::uint8_t { null, boolean, integer, unsignedInteger, floating, string, object, array };
    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double floating = 0.0;
    std::string text;
};

/** As the tree reader narrows a number into a field of type T. */
template <typename T>
T integerOf (const Scalar& value)
{
    switch (value.kind)
    {
        case Scalar::Kind::floating: return integerFromFloat<T> (value.floating);
        case Scalar::Kind::unsignedInteger: return static_cast<T> (value.unsignedInteger);
        case Scalar::Kind::integer: return static_cast<T> (value.integer);
        case Scalar::Kind::boolean:
            if constexpr (sizeof (T) < sizeof (std::int64_t))
                return static_cast<T> (value.boolean ? 1 : 0);
            else
                needsExactReader();
        default: needsExactReader();
    }
}

double doubleOf (const Scalar& value)
{
    switch (value.kind)
    {
        case Scalar::Kind::floating: return value.floating;
        case Scalar::Kind::unsignedInteger: return static_cast<double> (value.unsignedInteger);
        case Scalar::Kind::integer: return static_cast<double> (value.integer);
        default: needsExactReader();
    }
}

bool boolOf (const Scalar& value)
{
    if (value.kind != Scalar::Kind::boolean)
        needsExactReader();
    return value.boolean;
}

std::string stringOf (Scalar&& value)
{
    if (value.kind != Scalar::Kind::string)
        needsExactReader();
    return std::move (value.text);
}

//==============================================================================
/** A strict pull reader of JSON text from a source, one chunk in memory at a time. It takes
    exactly what the JSON library's parser takes, or less: a byte order mark, a number outside
    double's range and the like end the pass. */
class PullReader
{
public:
    explicit PullReader (JsonTextSource& textSource) : source (textSource), buffer (chunkBytes) {}

    /** The next byte that is not white space, not consumed; -1 at the end of the text. */
    int peek()
    {
        for (;;)
        {
            while (pos < end)
            {
                const char c = buffer[pos];
                if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                    return static_cast<unsigned char> (c);
                ++pos;
            }
            if (! refill())
                return -1;
        }
    }

    void expect (char c)
    {
        if (peek() != static_cast<unsigned char> (c))
            needsExactReader();
        ++pos;
    }

    /** For each member of the object that must come next: f (key); f reads the value. */
    template <typename F>
    void members (F&& f)
    {
        expect ('{');
        if (peek() == '}')
        {
            ++pos;
            return;
        }
        for (;;)
        {
            expect ('"');
            readString<true> (key);
            expect (':');
            f (std::as_const (key));
            const int c = peek();
            ++pos;
            if (c == '}')
                return;
            if (c != ',')
                needsExactReader();
        }
    }

    /** For each item of the sequence that must come next, an array or null (nothing). */
    template <typename F>
    void items (F&& f)
    {
        if (peek() == 'n')
        {
            literal ("null");
            return;
        }
        expect ('[');
        if (peek() == ']')
        {
            ++pos;
            return;
        }
        for (;;)
        {
            f();
            const int c = peek();
            ++pos;
            if (c == ']')
                return;
            if (c != ',')
                needsExactReader();
        }
    }

    bool nextIsObject() { return peek() == '{'; }

    Scalar scalar()
    {
        Scalar value;
        switch (peek())
        {
            case '"':
                ++pos;
                value.kind = Scalar::Kind::string;
                readString<true> (value.text);
                break;
            case 't': literal ("true"); value.kind = Scalar::Kind::boolean; value.boolean = true; break;
            case 'f': literal ("false"); value.kind = Scalar::Kind::boolean; break;
            case 'n': literal ("null"); break;
            case '{': skip(); value.kind = Scalar::Kind::object; break;
            case '[': skip(); value.kind = Scalar::Kind::array; break;
            default: number (value); break;
        }
        return value;
    }

    /** Skips one value of any depth without recursion, checking it as it goes. */
    void skip()
    {
        nesting.clear();
        for (;;)
        {
            const int c = peek();
            if (c == '{' || c == '[')
            {
                ++pos;
                const char close = c == '{' ? '}' : ']';
                if (peek() == close)
                    ++pos;
                else
                {
                    nesting.push_back (close);
                    if (close == '}')
                        skipKey();
                    continue;
                }
            }
            else if (c == '"')
            {
                ++pos;
                readString<false> (key);
            }
            else if (c == 't')
                literal ("true");
            else if (c == 'f')
                literal ("false");
            else if (c == 'n')
                literal ("null");
            else
            {
                Scalar ignored;
                number (ignored);
            }

            for (;;)
            {
                if (nesting.empty())
                    return;
                const int next = peek();
                ++pos;
                if (next == nesting.back())
                {
                    nesting.pop_back();
                    continue;
                }
                if (next != ',')
                    needsExactReader();
                if (nesting.back() == '}')
                    skipKey();
                break;
            }
        }
    }

    /** The text of the value that comes next, as it stands. */
    std::string captureValue()
    {
        peek();
        capturing = true;
        captureFrom = pos;
        captured.clear();
        skip();
        captured.append (buffer.data() + captureFrom, pos - captureFrom);
        capturing = false;
        return std::move (captured);
    }

    void expectEnd()
    {
        if (peek() != -1)
            needsExactReader();
    }

private:
    bool refill()
    {
        if (capturing)
        {
            captured.append (buffer.data() + captureFrom, end - captureFrom);
            captureFrom = 0;
        }
        pos = 0;
        end = source.read (buffer.data(), buffer.size());
        return end > 0;
    }

    int get()
    {
        if (pos == end && ! refill())
            return -1;
        return static_cast<unsigned char> (buffer[pos++]);
    }

    int peekRaw()
    {
        if (pos == end && ! refill())
            return -1;
        return static_cast<unsigned char> (buffer[pos]);
    }

    void literal (const char* word)
    {
        for (const char* p = word; *p != '\0'; ++p)
            if (get() != static_cast<unsigned char> (*p))
                needsExactReader();
    }

    void skipKey()
    {
        expect ('"');
        readString<false> (key);
        expect (':');
    }

    /** The rest of a string whose opening quote is consumed. UTF-8 is checked as the library
        checks it; escapes are decoded as it decodes them. */
    template <bool keep>
    void readString (std::string& out)
    {
        if constexpr (keep)
            out.clear();
        for (;;)
        {
            const std::size_t start = pos;
            while (pos < end)
            {
                const auto c = static_cast<unsigned char> (buffer[pos]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++pos;
            }
            if constexpr (keep)
                out.append (buffer.data() + start, pos - start);
            if (pos == end)
            {
                if (! refill())
                    needsExactReader();
                continue;
            }
            const auto c = static_cast<unsigned char> (buffer[pos]);
            if (c == '"')
            {
                ++pos;
                return;
            }
            if (c < 0x20)
                needsExactReader();
            ++pos;
            if (c == '\\')
                escape<keep> (out);
            else
                utf8<keep> (c, out);
        }
    }

    template <bool keep>
    void utf8 (unsigned char lead, std::string& out)
    {
        int count = 0;
        unsigned low = 0x80, high = 0xBF; // range of the first continuation byte
        if (lead >= 0xC2 && lead <= 0xDF)
            count = 1;
        else if (lead == 0xE0)
            count = 2, low = 0xA0;
        else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
            count = 2;
        else if (lead == 0xED)
            count = 2, high = 0x9F;
        else if (lead == 0xF0)
            count = 3, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3)
            count = 3;
        else if (lead == 0xF4)
            count = 3, high = 0x8F;
        else
            needsExactReader();
        char bytes[4] = { static_cast<char> (lead) };
        for (int i = 1; i <= count; ++i)
        {
            const int c = get();
            if (c < static_cast<int> (i == 1 ? low : 0x80) || c > static_cast<int> (i == 1 ? high : 0xBF))
                needsExactReader();
            bytes[i] = static_cast<char> (c);
        }
        if constexpr (keep)
            out.append (bytes, static_cast<std::size_t> (count + 1));
    }

    unsigned hex4()
    {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int c = get();
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned> (c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned> (c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned> (c - 'A' + 10);
            else
                needsExactReader();
        }
        return value;
    }

    template <bool keep>
    void escape (std::string& out)
    {
        char plain = 0;
        switch (get())
        {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u':
            {
                unsigned code = hex4();
                if (code >= 0xDC00 && code <= 0xDFFF)
                    needsExactReader();
                if (code >= 0xD800 && code <= 0xDBFF)
                {
                    if (get() != '\\' || get() != 'u')
                        needsExactReader();
                    const unsigned second = hex4();
                    if (second < 0xDC00 || second > 0xDFFF)
                        needsExactReader();
                    code = 0x10000 + ((code - 0xD800) << 10) + (second - 0xDC00);
                }
                if constexpr (keep)
                {
                    if (code < 0x80)
                        out += static_cast<char> (code);
                    else if (code < 0x800)
                    {
                        out += static_cast<char> (0xC0 | (code >> 6));
                        out += static_cast<char> (0x80 | (code & 0x3F));
                    }
                    else if (code < 0x10000)
                    {
                        out += static_cast<char> (0xE0 | (code >> 12));
                        out += static_cast<char> (0x80 | ((code >> 6) & 0x3F));
                        out += static_cast<char> (0x80 | (code & 0x3F));
                    }
                    else
                    {
                        out += static_cast<char> (0xF0 | (code >> 18));
                        out += static_cast<char> (0x80 | ((code >> 12) & 0x3F));
                        out += static_cast<char> (0x80 | ((code >> 6) & 0x3F));
                        out += static_cast<char> (0x80 | (code & 0x3F));
                    }
                }
                return;
            }
            default: needsExactReader();
        }
        if constexpr (keep)
            out += plain;
    }

    void takeDigits()
    {
        for (int c = peekRaw(); c >= '0' && c <= '9'; c = peekRaw())
            numberText += static_cast<char> (get());
    }

    /** A number as the library reads it: an integer that fits 64 bits (unsigned when it has no
        sign), else a double. */
    void number (Scalar& value)
    {
        numberText.clear();
        bool isFloat = false;
        if (peekRaw() == '-')
            numberText += static_cast<char> (get());
        const int first = peekRaw();
        if (first == '0')
            numberText += static_cast<char> (get());
        else if (first >= '1' && first <= '9')
            takeDigits();
        else
            needsExactReader();
        if (peekRaw() == '.')
        {
            isFloat = true;
            numberText += static_cast<char> (get());
            const auto before = numberText.size();
            takeDigits();
            if (numberText.size() == before)
                needsExactReader();
        }
        if (const int e = peekRaw(); e == 'e' || e == 'E')
        {
            isFloat = true;
            numberText += static_cast<char> (get());
            if (const int sign = peekRaw(); sign == '+' || sign == '-')
                numberText += static_cast<char> (get());
            const auto before = numberText.size();
            takeDigits();
            if (numberText.size() == before)
                needsExactReader();
        }

        const char* first_ = numberText.data();
        const char* last = first_ + numberText.size();
        if (! isFloat)
        {
            if (numberText.front() == '-')
            {
                std::int64_t n = 0;
                const auto result = std::from_chars (first_, last, n);
                if (result.ec == std::errc() && result.ptr == last)
                {
                    value.kind = Scalar::Kind::integer;
                    value.integer = n;
                    return;
                }
            }
            else
            {
                std::uint64_t n = 0;
                const auto result = std::from_chars (first_, last, n);
                if (result.ec == std::errc() && result.ptr == last)
                {
                    value.kind = Scalar::Kind::unsignedInteger;
                    value.unsignedInteger = n;
                    return;
                }
            }
        }
        double d = 0.0;
        const auto result = std::from_chars (first_, last, d);
        if (result.ec != std::errc() || result.ptr != last || ! std::isfinite (d))
            needsExactReader();
        value.kind = Scalar::Kind::floating;
        value.floating = d;
    }

    JsonTextSource& source;
    std::vector<char> buffer;
    std::size_t pos = 0, end = 0;
    std::string key, numberText;
    std::vector<char> nesting;
    bool capturing = false;
    std::size_t captureFrom = 0;
    std::string captured;
};

//==============================================================================
/** Marks each key of a record once; a key given twice is left to the exact reader, which keeps
    the last one as the library does. */
class SeenKeys
{
public:
    void mark (unsigned bit)
    {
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
    explicit OnePassScoreReader (PullReader& pullReader) : in (pullReader) {}

    Score document()
    {
        Score score;
        bool haveMetadata = false, haveParts = false;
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
                in.items ([&] { score.parts.push_back (part()); });
                haveParts = true;
            }
            else if (key == "layoutOverrides")
            {
                seen.mark (3);
                if (in.nextIsObject())
                {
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
        if (! version || *version != "1.0" || ! haveMetadata || ! haveParts)
            needsExactReader();
        score.recomputeNextElementId();
        return score;
    }

private:
    void metadata (ScoreMetadata& meta)
    {
        meta = ScoreMetadata {};
        meta.tempoMap.clear();
        SeenKeys seen;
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
            if (key == "globalOnset") seen.mark (0), event.globalOnset = rational();
            else if (key == "bpm") seen.mark (1), event.bpm = doubleOf (in.scalar());
            else if (key == "beatUnit") seen.mark (2), event.beatUnit = rational();
            else in.skip();
        });
        required (seen, 3);
        return event;
    }

    static void required (const SeenKeys& seen, unsigned count)
    {
        for (unsigned bit = 0; bit < count; ++bit)
            if (! seen.has (bit))
                needsExactReader();
    }

    Rational rational()
    {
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
        required (seen, 1);
        return note;
    }

    Lyric lyric()
    {
        Lyric lyric;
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
        SeenKeys seen;
        std::optional<Rational> duration, spanDuration, beatUnit;
        std::optional<Tuplet> tuplet;
        std::optional<Pitch> root;
        std::vector<Note> notes;
        std::vector<ArticulationType> articulations;
        std::vector<Lyric> lyrics;
        Scalar dots, slurStart, slurStop, isWholeMeasure, clefType, octaveChange, fifths, mode, numerator,
            denominator, barlineType, level, hairpinType, bpm, text;
    };

    enum DataKey : unsigned
    {
        kDuration, kDots, kSlurStart, kSlurStop, kNotes, kArticulations, kLyrics, kTuplet, kIsWholeMeasure,
        kClefType, kOctaveChange, kFifths, kMode, kNumerator, kDenominator, kBarlineType, kLevel,
        kHairpinType, kSpanDuration, kBpm, kBeatUnit, kText, kRoot
    };

    void data (DataFields& d)
    {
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

    template <typename T>
    static T integerOr (const DataFields& d, unsigned bit, const Scalar& field, T fallback)
    {
        return d.seen.has (bit) ? integerOf<T> (field) : fallback;
    }

    static bool boolOr (const DataFields& d, unsigned bit, const Scalar& field)
    {
        return d.seen.has (bit) && boolOf (field);
    }

    static Scalar& requiredLeaf (DataFields& d, unsigned bit, Scalar& field)
    {
        if (! d.seen.has (bit))
            needsExactReader();
        return field;
    }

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

    static ElementData elementData (const std::string& type, DataFields& d)
    {
        if (type == "Chord")
        {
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
        needsExactReader();
    }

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
                in.items ([&] { voice.elements.push_back (element()); });
            }
            else in.skip();
        });
        required (seen, 2);
        return voice;
    }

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
                SeenKeys inner;
                in.members ([&] (const std::string& name) {
                    if (name == "numerator") inner.mark (0), time.numerator = integerOf<std::uint8_t> (in.scalar());
                    else if (name == "denominator") inner.mark (1), time.denominator = integerOf<std::uint8_t> (in.scalar());
                    else in.skip();
                });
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
                required (inner, 2);
                measure.keySignature = std::move (signature);
            }
            else in.skip();
        });
        required (seen, 2);
        return measure;
    }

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
        required (seen, 3);
        return staff;
    }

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
        required (seen, 3);
        return part;
    }

    PullReader& in;
};

//==============================================================================
// The exact reader's tree keeps only what the schema names: values of unknown keys are dropped
// while parsing, and a container where a single value belongs is kept empty (only its type can
// matter there). What the tree reader does with the rest is unchanged.
struct Shape;
struct Member
{
    std::string_view key;
    const Shape* shape;
};
struct Shape
{
    enum class Kind : std::uint8_t { any, leaf, record, sequence };
    Kind kind;
    std::span<const Member> members {};
    const Shape* item = nullptr;
};

const Shape anyShape { Shape::Kind::any };
const Shape leafShape { Shape::Kind::leaf };
const Shape leafSequence { Shape::Kind::sequence, {}, &leafShape };

const Member rationalMembers[] = { { "den", &leafShape }, { "num", &leafShape } };
const Shape rationalShape { Shape::Kind::record, rationalMembers };
const Member pitchMembers[] = { { "alter", &leafShape }, { "octave", &leafShape }, { "step", &leafShape } };
const Shape pitchShape { Shape::Kind::record, pitchMembers };
const Member tupletMembers[] = { { "actualNotes", &leafShape }, { "normalNotes", &leafShape } };
const Shape tupletShape { Shape::Kind::record, tupletMembers };
const Member noteMembers[] = { { "id", &leafShape }, { "pitch", &pitchShape }, { "tiedStart", &leafShape },
                               { "tiedStop", &leafShape }, { "velocity", &leafShape } };
const Shape noteShape { Shape::Kind::record, noteMembers };
const Shape noteSequence { Shape::Kind::sequence, {}, &noteShape };
const Member lyricMembers[] = { { "syllabicContinue", &leafShape }, { "text", &leafShape }, { "verse", &leafShape } };
const Shape lyricShape { Shape::Kind::record, lyricMembers };
const Shape lyricSequence { Shape::Kind::sequence, {}, &lyricShape };
// Every alternative's keys: the element's type may come after its data.
const Member dataMembers[] = {
    { "articulations", &leafSequence }, { "barlineType", &leafShape }, { "beatUnit", &rationalShape },
    { "bpm", &leafShape }, { "clefType", &leafShape }, { "denominator", &leafShape }, { "dots", &leafShape },
    { "duration", &rationalShape }, { "fifths", &leafShape }, { "hairpinType", &leafShape },
    { "isWholeMeasure", &leafShape }, { "level", &leafShape }, { "lyrics", &lyricSequence }, { "mode", &leafShape },
    { "notes", &noteSequence }, { "numerator", &leafShape }, { "octaveChange", &leafShape }, { "root", &pitchShape },
    { "slurStart", &leafShape }, { "slurStop", &leafShape }, { "spanDuration", &rationalShape },
    { "text", &leafShape }, { "tuplet", &tupletShape },
};
const Shape dataShape { Shape::Kind::record, dataMembers };
const Member elementMembers[] = { { "data", &dataShape }, { "id", &leafShape }, { "onset", &rationalShape }, { "type", &leafShape } };
const Shape elementShape { Shape::Kind::record, elementMembers };
const Shape elementSequence { Shape::Kind::sequence, {}, &elementShape };
const Member voiceMembers[] = { { "elements", &elementSequence }, { "voiceIndex", &leafShape } };
const Shape voiceShape { Shape::Kind::record, voiceMembers };
const Shape voiceSequence { Shape::Kind::sequence, {}, &voiceShape };
const Member timeMembers[] = { { "denominator", &leafShape }, { "numerator", &leafShape } };
const Shape timeShape { Shape::Kind::record, timeMembers };
const Member keyMembers[] = { { "fifths", &leafShape }, { "mode", &leafShape } };
const Shape keyShape { Shape::Kind::record, keyMembers };
const Member measureMembers[] = { { "endBarline", &leafShape }, { "keySignature", &keyShape }, { "measureNumber", &leafShape },
                                  { "timeSignature", &timeShape }, { "voices", &voiceSequence } };
const Shape measureShape { Shape::Kind::record, measureMembers };
const Shape measureSequence { Shape::Kind::sequence, {}, &measureShape };
const Member clefMembers[] = { { "clefType", &leafShape }, { "octaveChange", &leafShape } };
const Shape clefShape { Shape::Kind::record, clefMembers };
const Member staffMembers[] = { { "initialClef", &clefShape }, { "measures", &measureSequence }, { "staffIndex", &leafShape } };
const Shape staffShape { Shape::Kind::record, staffMembers };
const Shape staffSequence { Shape::Kind::sequence, {}, &staffShape };
const Member instrumentMembers[] = { { "abbreviation", &leafShape }, { "highestMidiNote", &leafShape },
                                     { "lowestMidiNote", &leafShape }, { "midiChannel", &leafShape },
                                     { "midiProgram", &leafShape }, { "name", &leafShape },
                                     { "soundId", &leafShape }, { "transposeSemitones", &leafShape } };
const Shape instrumentShape { Shape::Kind::record, instrumentMembers };
const Member partMembers[] = { { "instrument", &instrumentShape }, { "partId", &leafShape }, { "staves", &staffSequence } };
const Shape partShape { Shape::Kind::record, partMembers };
const Shape partSequence { Shape::Kind::sequence, {}, &partShape };
const Member tempoMembers[] = { { "beatUnit", &rationalShape }, { "bpm", &leafShape }, { "globalOnset", &rationalShape } };
const Shape tempoShape { Shape::Kind::record, tempoMembers };
const Shape tempoSequence { Shape::Kind::sequence, {}, &tempoShape };
const Member metadataMembers[] = { { "composer", &leafShape }, { "copyright", &leafShape }, { "lyricist", &leafShape },
                                   { "subtitle", &leafShape }, { "tempoMap", &tempoSequence }, { "title", &leafShape } };
const Shape metadataShape { Shape::Kind::record, metadataMembers };
const Member documentMembers[] = { { "layoutOverrides", &anyShape }, { "metadata", &metadataShape },
                                   { "parts", &partSequence }, { "schemaVersion", &leafShape } };
const Shape documentShape { Shape::Kind::record, documentMembers };

/** SAX events into the pruned tree; parse errors are thrown as the library's own parser throws them. */
class PrunedTreeBuilder
{
public:
    json root;

    bool null() { return place (json (nullptr)); }
    bool boolean (bool value) { return place (json (value)); }
    bool number_integer (json::number_integer_t value) { return place (json (value)); }
    bool number_unsigned (json::number_unsigned_t value) { return place (json (value)); }
    bool number_float (json::number_float_t value, const std::string&) { return place (json (value)); }
    bool string (std::string& value) { return place (json (std::move (value))); }
    bool binary (json::binary_t&) { return true; }

    bool start_object (std::size_t) { return open (json::object()); }
    bool start_array (std::size_t) { return open (json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key (std::string& name)
    {
        if (skipping > 0)
            return true;
        const auto& frame = frames.back();
        pendingKey = name;
        dropNext = false;
        if (frame.shape->kind == Shape::Kind::any)
            nextShape = &anyShape;
        else if (frame.shape->kind == Shape::Kind::sequence)
            nextShape = frame.shape->item;
        else
        {
            const auto members = frame.shape->members;
            const auto found = std::find_if (members.begin(), members.end(), [&] (const Member& m) { return m.key == name; });
            dropNext = found == members.end();
            nextShape = dropNext ? nullptr : found->shape;
        }
        return true;
    }

    template <class Exception>
    bool parse_error (std::size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

private:
    struct Frame
    {
        json* value;
        const Shape* shape;
    };

    /** Where the next value goes and what shape it has; nothing when it is to be dropped. */
    std::pair<json*, const Shape*> slot (json&& value)
    {
        if (frames.empty())
        {
            root = std::move (value);
            return { &root, &documentShape };
        }
        auto& parent = frames.back();
        if (parent.value->is_array())
        {
            parent.value->push_back (std::move (value));
            const auto* shape = parent.shape->kind == Shape::Kind::any ? &anyShape : parent.shape->item;
            return { &parent.value->back(), shape };
        }
        if (dropNext)
        {
            dropNext = false;
            return { nullptr, nullptr };
        }
        auto& member = (*parent.value)[pendingKey];
        member = std::move (value);
        return { &member, nextShape };
    }

    bool place (json&& value)
    {
        if (skipping == 0)
            slot (std::move (value));
        return true;
    }

    bool open (json&& container)
    {
        if (skipping > 0)
        {
            ++skipping;
            return true;
        }
        const bool isObject = container.is_object();
        const auto [value, shape] = slot (std::move (container));
        if (value == nullptr)
            skipping = 1; // an unknown key's value: not kept at all
        else if (shape->kind == Shape::Kind::any || shape->kind == Shape::Kind::sequence
                 || (shape->kind == Shape::Kind::record && isObject))
            frames.push_back ({ value, shape });
        else
            skipping = 1; // kept, but empty
        return true;
    }

    bool close()
    {
        if (skipping > 0)
            --skipping;
        else
            frames.pop_back();
        return true;
    }

    std::vector<Frame> frames;
    std::string pendingKey;
    const Shape* nextShape = nullptr;
    bool dropNext = false;
    std::size_t skipping = 0;
};

/** A source as a stream buffer, so that the library's parser reads it without a copy of the whole text. */
class SourceStreamBuffer final : public std::streambuf
{
public:
    explicit SourceStreamBuffer (JsonTextSource& textSource) : source (textSource), buffer (chunkBytes) {}

    /** Reads what is left, so that a source that fails late fails here too. */
    void drain()
    {
        while (source.read (buffer.data(), buffer.size()) > 0)
        {
        }
    }

protected:
    int_type underflow() override
    {
        const auto n = source.read (buffer.data(), buffer.size());
        if (n == 0)
            return traits_type::eof();
        setg (buffer.data(), buffer.data(), buffer.data() + n);
        return traits_type::to_int_type (buffer[0]);
    }

private:
    JsonTextSource& source;
    std::vector<char> buffer;
};

Score exactReader (JsonTextSource& source)
{
    SourceStreamBuffer streamBuffer (source);
    std::istream stream (&streamBuffer);
    try
    {
        PrunedTreeBuilder builder;
        json::sax_parse (stream, &builder);
        auto document = std::move (builder.root);
        return scoreFromJson (document);
    }
    catch (...)
    {
        // The text is read to its end before its faults are reported, as when it was extracted whole.
        const auto fault = std::current_exception();
        streamBuffer.drain();
        std::rethrow_exception (fault);
    }
}

/** Remembers a failure of the source, which no second reading may hide. */
class GuardedSource final : public JsonTextSource
{
public:
    explicit GuardedSource (JsonTextSource& inner) noexcept : source (inner) {}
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
    std::exception_ptr failure;

private:
    JsonTextSource& source;
};
} // namespace

//==============================================================================
std::size_t JsonTextView::read (char* buffer, std::size_t capacity)
{
    const auto n = std::min (capacity, rest.size());
    std::memcpy (buffer, rest.data(), n);
    rest.remove_prefix (n);
    return n;
}

std::optional<Score> scoreFromJsonTextInOnePass (JsonTextSource& source)
{
    GuardedSource guarded (source);
    try
    {
        PullReader reader (guarded);
        return OnePassScoreReader (reader).document();
    }
    catch (...)
    {
        if (guarded.failure)
            std::rethrow_exception (guarded.failure);
        return std::nullopt;
    }
}

Score scoreFromJsonText (const JsonTextOpener& open)
{
    {
        auto source = open();
        if (auto score = scoreFromJsonTextInOnePass (*source))
            return std::move (*score);
    }
    auto source = open();
    return exactReader (*source);
}

Score scoreFromJsonText (std::string_view text)
{
    return scoreFromJsonText ([text] { return std::make_unique<JsonTextView> (text); });
}

} // namespace vl::core
