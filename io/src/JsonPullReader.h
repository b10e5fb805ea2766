/*
 * Pulls JSON tokens out of a chunked text source and turns leaf values into integers, doubles,
 * booleans and strings. A caller drives it from the outside in: members() and items() walk
 * containers and call back for each value, which the callback consumes with scalar(), skip(),
 * captureValue() or a nested walk. All of these share one buffer and one read position, so values
 * can only be taken in text order and not revisited. Input that the reader does not accept ends
 * the pass by throwing NeedsExactReader, without saying what was wrong.
 */
#pragma once
// A strict pull reader of JSON text handed over in pieces, and the leaf values it gives, for the
// one-pass score JSON reader. What it does not take it leaves to the exact reader.

#include "JsonNumbers.h"
#include "JsonSpacing.h"

#include "vl/io/ScoreJson.h"
#include "vl/io/ScoreJsonStream.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vl::core::streamed
{
inline constexpr std::size_t chunkBytes = 256 * 1024;

/** Thrown inside the one pass for anything it does not take; the exact reader then decides. */
struct NeedsExactReader
{
};

// Being noreturn, it can stand in a switch branch or at the end of a check in a function that
// returns a value, with no dummy return after it.
[[noreturn]] inline void needsExactReader() { throw NeedsExactReader {}; }

//==============================================================================
/** One JSON value of a leaf field: its kind, and its value where it is a scalar. */
struct Scalar
{
    enum class Kind : std::uint8_t { null, boolean, integer, unsignedInteger, floating, string, object, array };
    // Only the member that matches kind carries a value; the others keep their defaults. For
    // object and array there is no value at all, just the kind.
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
        // A float that does not fit T leaves here as std::invalid_argument from integerFromFloat,
        // not as NeedsExactReader, so code around the pass meets two kinds of exception.
        case Scalar::Kind::floating: return integerFromFloat<T> (value.floating);
        case Scalar::Kind::unsignedInteger: return static_cast<T> (value.unsignedInteger);
        case Scalar::Kind::integer: return static_cast<T> (value.integer);
        case Scalar::Kind::boolean:
            // The JSON library converts a boolean to the narrower integer types but refuses it for
            // its own 64-bit number types. So true read into a 32-bit field gives 1, while a
            // 64-bit field goes to the exact reader.
            if constexpr (sizeof (T) < sizeof (std::int64_t))
                return static_cast<T> (value.boolean ? 1 : 0);
            else
                needsExactReader();
        default: needsExactReader();
    }
}

inline double doubleOf (const Scalar& value)
{
    switch (value.kind)
    {
        case Scalar::Kind::floating: return value.floating;
        case Scalar::Kind::unsignedInteger: return static_cast<double> (value.unsignedInteger);
        case Scalar::Kind::integer: return static_cast<double> (value.integer);
        // Booleans are refused here, unlike in integerOf, because the library does not convert
        // them to double either.
        default: needsExactReader();
    }
}

inline bool boolOf (const Scalar& value)
{
    if (value.kind != Scalar::Kind::boolean)
        needsExactReader();
    return value.boolean;
}

// Takes the scalar as an rvalue so that the text can be moved out instead of copied; the scalar's
// text must not be used afterwards.
inline std::string stringOf (Scalar&& value)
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
    // Holds the source by reference, so the source has to outlive the reader. Nothing is read
    // until the first peek, which finds pos equal to end and refills.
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
            // At the end of the text each further call asks the source again, so a source has to
            // go on answering 0 once it has done so.
            if (! refill())
                return -1;
        }
    }

    void expect (char c)
    {
        // The cast to unsigned char matches what peek returns, and keeps the end marker -1 from
        // equalling any expected byte.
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
            // After a comma a quote is required, so a trailing comma as in {"a":1,} ends the pass
            // here.
            expect ('"');
            readString<true> (key);
            expect (':');
            // f must consume exactly one value, or the check for a comma or brace below fails. The
            // key it gets is the reader's own buffer: scalar() and skip() leave it alone, but a
            // nested members() overwrites it, so f has to choose by key before it descends. A key
            // that occurs twice is passed to f twice; duplicates are not detected here.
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
            // f must consume one item. For [1,] it is called with the closing bracket next, which
            // scalar() and members() both refuse.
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
            // Containers are checked and passed over, and only their kind is kept, so that a field
            // expecting a scalar can refuse them by kind.
            case '{': skip(); value.kind = Scalar::Kind::object; break;
            case '[': skip(); value.kind = Scalar::Kind::array; break;
            // Also reached for stray bytes and for the end of the text; number() accepts only a
            // minus sign or a digit at the start and refuses the rest.
            default: number (value); break;
        }
        return value;
    }

    /** Skips one value of any depth without recursion, checking it as it goes. */
    void skip()
    {
        // The stack holds the closing byte of each open container. It is a member rather than a
        // local so that its memory is reused from one call to the next.
        nesting.clear();
        for (;;)
        {
            const int c = peek();
            if (c == '{' || c == '[')
            {
                ++pos;
                const char close = c == '{' ? '}' : ']';
                // An empty container is closed on the spot and never pushed, so it counts as a
                // finished value in the loop below.
                if (peek() == close)
                    ++pos;
                else
                {
                    // Deeper values are left to the exact reader: it keeps a bit a level, not a byte,
                    // and no deeper overrides than it takes to refuse them.
                    if (nesting.size() >= maxLayoutOverrideDepth)
                        needsExactReader();
                    // Inside an object the first key and its colon are consumed at once, so the
                    // outer loop starts at a value in both kinds of container.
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

            // A value has just ended: close as many containers as end here, then go on after a
            // comma. For [[1],2] the stack holds two brackets after the 1; the first bracket pops
            // one, the comma leaves this loop to read 2, and the last bracket empties the stack
            // and returns.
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

    /** The text of the value that comes next, with each run of white space between its tokens
        cut to one byte: the same value in what its tokens take, however it was spaced. */
    std::string captureValue()
    {
        // Moves past leading white space, refilling if needed, before capturing begins. Only then
        // is pos the first byte of the value in the chunk that is in memory.
        peek();
        capturing = true;
        captureFrom = pos;
        captured.clear();
        captureSpacing = JsonSpacing {};
        skip();
        // Adds the part of the value in the current chunk, up to pos and no further. Earlier
        // chunks were added by refill(). If a number ended exactly at a chunk's end, looking for
        // its next digit has already refilled, pos is 0 and nothing is added twice.
        appendCaptured (pos);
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
        // The chunk is about to be overwritten, so the captured part must be saved first; the
        // value then continues from index 0 of the next chunk.
        if (capturing)
        {
            appendCaptured (end);
            captureFrom = 0;
        }
        pos = 0;
        end = source.read (buffer.data(), buffer.size());
        return end > 0;
    }

    void appendCaptured (std::size_t to)
    {
        // captureSpacing carries its state over from the previous chunk, so the bytes have to be
        // passed in text order, each one once.
        for (std::size_t i = captureFrom; i < to; ++i)
            if (captureSpacing.keep (buffer[i], 0))
                captured.push_back (buffer[i]);
    }

    int get()
    {
        if (pos == end && ! refill())
            return -1;
        return static_cast<unsigned char> (buffer[pos++]);
    }

    // Unlike peek(), does not pass over white space. Numbers need this, or "1 2" would run
    // together as 12.
    int peekRaw()
    {
        if (pos == end && ! refill())
            return -1;
        return static_cast<unsigned char> (buffer[pos]);
    }

    // Called with the first letter seen but not consumed. What follows the word is not checked
    // here: in "nullx" the x fails at the caller's next test for a comma, a closing byte or the
    // end.
    void literal (const char* word)
    {
        for (const char* p = word; *p != '\0'; ++p)
            if (get() != static_cast<unsigned char> (*p))
                needsExactReader();
    }

    void skipKey()
    {
        expect ('"');
        // With keep false nothing is written, so the key that members() handed to its callback
        // survives a skip.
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
            // Plain ASCII is copied in runs instead of byte by byte. The start is taken anew on
            // each round because refill() sets pos back to 0.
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
            // JSON allows control characters in a string only as escapes, so a raw line break or
            // tab ends the pass.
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
        // The narrowed ranges refuse what the lead byte alone cannot: overlong forms after E0 and
        // F0, surrogates after ED, and code points above 10FFFF after F4. Lead bytes C0, C1, F5
        // and up, and stray continuation bytes, match no branch.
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
        // Collected here rather than copied from the buffer, since a sequence can straddle two
        // chunks.
        char bytes[4] = { static_cast<char> (lead) };
        for (int i = 1; i <= count; ++i)
        {
            const int c = get();
            // The end of the text, -1, is below both lower bounds and so is refused as well.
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
                // A low surrogate with no high one before it stands for no character.
                if (code >= 0xDC00 && code <= 0xDFFF)
                    needsExactReader();
                if (code >= 0xD800 && code <= 0xDBFF)
                {
                    if (get() != '\\' || get() != 'u')
                        needsExactReader();
                    const unsigned second = hex4();
                    if (second < 0xDC00 || second > 0xDFFF)
                        needsExactReader();
                    // Each half gives ten bits. For D83D DE00: D83D - D800 is 3D, shifted left by
                    // ten F400; DE00 - DC00 is 200; with 10000 added that makes 1F600.
                    code = 0x10000 + ((code - 0xD800) << 10) + (second - 0xDC00);
                }
                if constexpr (keep)
                {
                    // Encodes the code point as UTF-8 in one to four bytes. Surrogates were paired
                    // or refused above, so the three-byte form never holds one. 1F600 becomes F0
                    // 9F 98 80.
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
                // Returns here because plain is still 0 and must not be appended after the encoded
                // character.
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
        // The digits are gathered in a string because from_chars needs them in one piece, while
        // the text may be split between chunks.
        numberText.clear();
        bool isFloat = false;
        if (peekRaw() == '-')
            numberText += static_cast<char> (get());
        const int first = peekRaw();
        // A leading zero stands alone: of 01 only the 0 is taken, and the 1 then fails the
        // caller's test for what may follow a value.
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
            // At least one digit must follow the point, and likewise the exponent below, so 1. and
            // 1e+ are refused.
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
        // An integer too large for 64 bits falls through to the double below: 18446744073709551615
        // stays an unsigned integer, 18446744073709551616 becomes a double.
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
        // from_chars reports overflow and underflow alike as out of range, so 1e400 and 1e-400
        // both go to the exact reader.
        if (result.ec != std::errc() || result.ptr != last || ! std::isfinite (d))
            needsExactReader();
        value.kind = Scalar::Kind::floating;
        value.floating = d;
    }

    JsonTextSource& source;
    std::vector<char> buffer;
    // The unread bytes are those from pos up to end; the two are equal when the chunk is used up.
    std::size_t pos = 0, end = 0;
    std::string key, numberText;
    std::vector<char> nesting;
    bool capturing = false;
    std::size_t captureFrom = 0;
    std::string captured;
    JsonSpacing captureSpacing;
};


} // namespace vl::core::streamed
