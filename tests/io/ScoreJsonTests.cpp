/*
 * Checks scoreToJson and scoreFromJson from both sides: what a written document holds and what the
 * reader accepts, fills in, narrows or refuses. Most tests start from documentWith, a tiny valid
 * document with one element, damage or extend it through firstMeasure and firstElement, read it,
 * and look at the result through onlyElement. The failure table compares exact messages and runs
 * each document through scoreFromJsonText as well, so the tree reader and the text reader have to
 * agree word for word.
 */
#include "vl/io/ScoreJson.h"
#include "vl/io/ScoreJsonStream.h"

#include "NativeTestScores.h"
#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <functional>

using nlohmann::json;
using namespace vl::core;

namespace
{
// The smallest document the reader takes, with one element slot to fill in.
json documentWith (const json& elementData, const std::string& type)
{
    // The patch replaces the empty "type" and "data" placeholders. A JSON Patch "replace" fails on
    // a path that doesn't exist, so both keys must stay in the text, and the paths must follow if
    // its nesting changes.
    return json::parse (R"({
        "schemaVersion": "1.0",
        "metadata": {},
        "parts": [ { "partId": "P1", "instrument": {}, "staves": [ {
            "staffIndex": 0, "initialClef": { "clefType": "Treble" },
            "measures": [ { "measureNumber": 1, "voices": [ { "voiceIndex": 0, "elements": [
                { "id": 1, "onset": { "num": 0, "den": 1 }, "type": "", "data": {} } ] } ] } ] } ] } ]
    })")
        .patch (json::array ({ { { "op", "replace" }, { "path", "/parts/0/staves/0/measures/0/voices/0/elements/0/data" }, { "value", elementData } },
                               { { "op", "replace" }, { "path", "/parts/0/staves/0/measures/0/voices/0/elements/0/type" }, { "value", type } } }));
}

// The empty "notes" array has to be there: a chord without that key is refused, as the failure
// table below shows.
json minimalChord() { return { { "duration", { { "num", 1 }, { "den", 4 } } }, { "notes", json::array() } }; }

// Hands out a reference into the document, so edits through it change the document itself. The
// non-const operator[] creates a missing key silently, so a misspelt path adds data instead of
// failing.
json& firstMeasure (json& document) { return document["parts"][0]["staves"][0]["measures"][0]; }
json& firstElement (json& document) { return firstMeasure (document)["voices"][0]["elements"][0]; }

// The reference lives no longer than the score. Tests that pass a temporary score copy the Chord
// out within the same statement. The indices are unchecked, so the document must have kept its
// first element.
const NotationElement& onlyElement (const Score& score) { return score.parts[0].staves[0].measures[0].voices[0].elements[0]; }

std::string errorText (const std::function<void()>& fn)
{
    try
    {
        fn();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    // Returned as text so that a call which should have failed shows up as an ordinary message
    // mismatch.
    return "(no exception)";
}
} // namespace

TEST (ScoreJson, ARichScoreReadsBackEqualWithoutItsPresets)
{
    auto score = vl::test::richScore();
    const auto read = scoreFromJson (scoreToJson (score));
    // Cleared after the score was written, so the comparison fails if a preset found its way into
    // the document and back.
    for (auto& part : score.parts)
        part.presetBlob.clear();
    EXPECT_EQ (read, score);
    // The next id isn't among the written keys, so the reader works it out as one above the
    // highest id it meets; 16 means the highest here is 15.
    EXPECT_EQ (read.nextElementId, 16u);

    Score nullOverrides;
    // A null value is written as an empty object, so the key is present and its type stays the
    // same for whoever reads it.
    nullOverrides.layoutOverrides = nullptr;
    EXPECT_EQ (scoreToJson (nullOverrides).at ("layoutOverrides"), json::object());
    EXPECT_EQ (scoreFromJson (scoreToJson (nullOverrides)).layoutOverrides, json::object());
}

TEST (ScoreJson, DoublesAndTextAreWrittenAsTheyStand)
{
    const auto text = scoreToJson (vl::test::richScore()).dump (2, ' ', false, json::error_handler_t::strict);
    // The decimal point matters: a tempo stored as an integer would be dumped as 120. The comma in
    // the search text pins the end of the number too.
    EXPECT_NE (text.find ("\"bpm\": 120.0,"), std::string::npos);
    EXPECT_NE (text.find ("\"bpm\": 72.25,"), std::string::npos);
    EXPECT_NE (text.find ("\"title\": \"Sérénade \\\"No. 2\\\"\""), std::string::npos);
}

TEST (ScoreJson, WrittenObjectsHoldExactlyTheirKeys)
{
    Score score;
    Part part;
    Measure measure;
    // The measure gets no key or time signature and the chord no tuplet, so the checks below also
    // show that unset optional values leave no key behind.
    measure.voices = { Voice { 0, { NotationElement { 3, Rational (0), Chord (Pitch {}, Rational (1, 4), 80) } } } };
    part.staves = { Staff { 0, Clef {}, { measure } } };
    score.parts = { part };
    const auto document = scoreToJson (score);

    const auto keysOf = [] (const json& object) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : object.items())
            keys.push_back (key);
        return keys;
    };
    using Keys = std::vector<std::string>;
    // The library keeps object keys in sorted order, so the expected lists are alphabetical,
    // whatever order the writer adds them in.
    EXPECT_EQ (keysOf (document), (Keys { "layoutOverrides", "metadata", "parts", "schemaVersion" }));
    const auto& writtenMeasure = document["parts"][0]["staves"][0]["measures"][0];
    EXPECT_EQ (keysOf (writtenMeasure), (Keys { "endBarline", "measureNumber", "voices" }));
    const auto& writtenElement = writtenMeasure["voices"][0]["elements"][0];
    EXPECT_EQ (keysOf (writtenElement), (Keys { "data", "id", "onset", "type" }));
    EXPECT_EQ (writtenElement["data"],
               json::parse (R"({"articulations":[],"dots":0,"duration":{"den":4,"num":1},"lyrics":[],
                   "notes":[{"id":0,"pitch":{"alter":0,"octave":4,"step":"C"},"tiedStart":false,"tiedStop":false,
                   "velocity":80}],"slurStart":false,"slurStop":false})"));
    EXPECT_EQ (keysOf (document["parts"][0]["instrument"]).size(), 8u);
    EXPECT_EQ (document["schemaVersion"], "1.0");
}

TEST (ScoreJson, AbsentKeysTakeTheirDefaults)
{
    auto document = documentWith ({ { "fifths", 2 } }, "KeySignature");
    const auto score = scoreFromJson (document);
    EXPECT_EQ (score.metadata, ScoreMetadata {}); // "Untitled", empty strings, one 120 bpm quarter event
    EXPECT_EQ (score.parts[0].instrument, Instrument {});
    EXPECT_EQ (score.parts[0].staves[0].measures[0].endBarline, BarlineType::Normal);
    // A KeySignature element may leave out its mode and gets "major". The same omission in a
    // measure's own keySignature is an error, so the two must not share one reading rule
    // unnoticed.
    EXPECT_EQ (std::get<KeySignature> (onlyElement (score).data), (KeySignature { 2, "major" }));
    EXPECT_EQ (score.layoutOverrides, json::object());

    const auto chord = std::get<Chord> (onlyElement (scoreFromJson (documentWith (
        { { "duration", { { "num", 1 }, { "den", 4 } } }, { "notes", { { { "pitch", { { "step", "Bb" }, { "alter", -1 }, { "octave", 3 } } } } } } },
        "Chord"))).data);
    // Steps count from C as 0, so B is 6. The "b" after the step letter is tolerated, while the
    // flat comes from "alter". The missing id and velocity become 0 and 80.
    EXPECT_EQ (chord.notes.at (0), (Note { 0, Pitch { 6, -1, 3 }, false, false, 80 }));
    EXPECT_TRUE (chord.articulations.empty());
    EXPECT_TRUE (chord.lyrics.empty());
    EXPECT_FALSE (chord.tuplet.has_value());

    // A null or empty tempo map still yields one default event, so a score that was read has a
    // tempo to start from.
    for (const json& tempoMap : { json (nullptr), json::array() })
    {
        document["metadata"]["tempoMap"] = tempoMap;
        EXPECT_EQ (scoreFromJson (document).metadata.tempoMap, (std::vector<TempoEvent> { TempoEvent {} }));
    }
    // Overrides that aren't an object are dropped in favour of an empty one, not reported as an
    // error.
    for (const json& overrides : { json::array ({ 1 }), json ("x"), json (nullptr) })
    {
        document["layoutOverrides"] = overrides;
        EXPECT_EQ (scoreFromJson (document).layoutOverrides, json::object());
    }
}

TEST (ScoreJson, TheReaderKeepsOrderAndNumbersAsTheyStand)
{
    auto document = documentWith (minimalChord(), "Chord");
    auto& voices = firstMeasure (document)["voices"];
    voices[0]["voiceIndex"] = 1;
    auto& elements = voices[0]["elements"];
    elements[0]["id"] = 9;
    elements[0]["onset"] = { { "num", 1 }, { "den", 2 } };
    // The note's id, 12, is set above both element ids, 9 and 5, so that it decides the next free
    // id. The lower-case step is accepted here.
    elements[0]["data"]["notes"] = { { { "id", 12 }, { "pitch", { { "step", "c" }, { "alter", 0 }, { "octave", 4 } } } } };
    auto earlier = elements[0];
    earlier["id"] = 5;
    earlier["onset"] = { { "num", 0 }, { "den", 1 } };
    earlier["data"]["notes"] = json::array();
    elements.push_back (earlier);
    // Growing the voices array may move its items, so the elements reference taken above must not
    // be used from here on.
    voices.push_back ({ { "voiceIndex", 0 }, { "elements", json::array() } });
    voices.push_back ({ { "voiceIndex", 7 }, { "elements", json::array() } });
    firstMeasure (document)["measureNumber"] = 40;
    document["unknown"] = { { "anything", 1 } };
    firstMeasure (document)["unknownToo"] = true;

    const auto score = scoreFromJson (document);
    const auto& measure = score.parts[0].staves[0].measures[0];
    ASSERT_EQ (measure.voices.size(), 3u);
    EXPECT_EQ (measure.voices[0].voiceIndex, 1);
    EXPECT_EQ (measure.voices[1].voiceIndex, 0);
    EXPECT_EQ (measure.voices[2].voiceIndex, 7);
    EXPECT_EQ (measure.voices[0].elements[0].onset, Rational (1, 2));
    EXPECT_EQ (measure.voices[0].elements[1].onset, Rational (0));
    EXPECT_EQ (measure.measureNumber, 40);
    // One above the note's 12. Counting element ids alone would give 10, and a later element could
    // then end up sharing an id with the note.
    EXPECT_EQ (score.nextElementId, 13u);
}

TEST (ScoreJson, NumbersAreNarrowedAsTheFieldsSay)
{
    struct Case
    {
        json value;
        int velocity;
    };
    // Whole numbers wrap into the 8-bit field: 300 becomes 300 - 256 = 44 and -1 becomes 255.
    // Fractions are cut toward zero first, so -0.5 gives 0 and 255.99 gives 255. A fraction whose
    // whole part doesn't fit is refused instead, as the failure table shows with 300.5.
    const Case cases[] = { { 300, 44 }, { -1, 255 }, { true, 1 }, { false, 0 }, { 100.9, 100 }, { -0.5, 0 }, { 255.99, 255 } };
    for (const auto& c : cases)
    {
        auto chord = minimalChord();
        chord["notes"] = { { { "velocity", c.value }, { "pitch", { { "step", "C" }, { "alter", 0 }, { "octave", 4 } } } } };
        const auto read = std::get<Chord> (onlyElement (scoreFromJson (documentWith (chord, "Chord"))).data);
        EXPECT_EQ (read.notes.at (0).velocity, c.velocity) << c.value;
    }

    auto document = documentWith (minimalChord(), "Chord");
    document["parts"][0]["instrument"] = { { "transposeSemitones", -2.7 }, { "midiProgram", 300 } };
    firstElement (document)["id"] = 7.0;
    // The denominator 6.5 is cut to 6, and -3/6 equals -1/2.
    firstElement (document)["onset"] = { { "num", -3 }, { "den", 6.5 } };
    const auto score = scoreFromJson (document);
    EXPECT_EQ (score.parts[0].instrument.transposeSemitones, -2);
    EXPECT_EQ (score.parts[0].instrument.midiProgram, 44);
    EXPECT_EQ (onlyElement (score).id, 7u);
    EXPECT_EQ (onlyElement (score).onset, Rational (-1, 2));
}

TEST (ScoreJson, BadDocumentsFailWithTheirMessages)
{
    using Edit = std::function<void (json&)>;
    // Turns an edit of the element's data into an edit of the whole document, the form the table
    // needs. The inner lambda captures the edit by value because it outlives the parameter.
    const auto data = [] (Edit edit) { return [edit] (json& d) { edit (firstElement (d)["data"]); }; };
    const auto pitchOf = [] (const json& step) {
        return json { { "duration", { { "num", 1 }, { "den", 4 } } },
                      { "notes", { { { "pitch", { { "step", step }, { "alter", 0 }, { "octave", 4 } } } } } } };
    };
    struct Case
    {
        const char* name;
        Edit edit;
        std::string message;
    };
    const std::string fits = "JSON number does not fit its integer field.";
    const std::string zeroTime = "TimeSignature numerator and denominator must be positive.";
    // Velocity takes true as 1, but den, id and bpm refuse a boolean with the library's own
    // message.
    const std::string noBoolean = "[json.exception.type_error.302] type must be number, but is boolean";
    // Each row spoils one thing in a valid document. Type and enum names must match in exact case,
    // and the version must match as text, so "1.00" fails. A denominator of 256 wraps to 0 in 8
    // bits and is then reported as not positive. The value 9223372036854775808.0 is 2^63, one more
    // than a signed 64-bit integer holds, and -1.5 is cut to -1, which no unsigned field can take.
    const Case cases[] = {
        { "version 1.00", [] (json& d) { d["schemaVersion"] = "1.00"; }, "Unsupported Velmora score schemaVersion: 1.00" },
        { "numeric version", [] (json& d) { d["schemaVersion"] = 1.0; }, "[json.exception.type_error.302] type must be string, but is number" },
        { "no metadata", [] (json& d) { d.erase ("metadata"); }, "[json.exception.out_of_range.403] key 'metadata' not found" },
        { "null title", [] (json& d) { d["metadata"]["title"] = nullptr; }, "[json.exception.type_error.302] type must be string, but is null" },
        { "metadata array", [] (json& d) { d["metadata"] = json::array(); }, "[json.exception.type_error.306] cannot use value() with array" },
        { "tempo without bpm", [] (json& d) { d["metadata"]["tempoMap"] = { { { "globalOnset", { { "num", 0 }, { "den", 1 } } }, { "beatUnit", { { "num", 1 }, { "den", 4 } } } } }; },
          "[json.exception.out_of_range.403] key 'bpm' not found" },
        { "lower-case barline", [] (json& d) { firstMeasure (d)["endBarline"] = "normal"; }, "Unknown BarlineType: normal" },
        { "key signature without mode", [] (json& d) { firstMeasure (d)["keySignature"] = { { "fifths", 1 } }; },
          "[json.exception.out_of_range.403] key 'mode' not found" },
        { "zero time signature", [] (json& d) { firstMeasure (d)["timeSignature"] = { { "numerator", 0 }, { "denominator", 4 } }; }, zeroTime },
        { "time signature of 256ths", [] (json& d) { firstMeasure (d)["timeSignature"] = { { "numerator", 4 }, { "denominator", 256 } }; }, zeroTime },
        { "zero time element", [] (json& d) { firstElement (d)["type"] = "TimeSignature"; firstElement (d)["data"] = { { "numerator", 3 }, { "denominator", 0 } }; }, zeroTime },
        { "staff clef", [] (json& d) { d["parts"][0]["staves"][0]["initialClef"]["clefType"] = "treble"; }, "Unknown ClefType: treble" },
        { "unknown type", [] (json& d) { firstElement (d)["type"] = "Slur"; }, "Unknown NotationElement type: Slur" },
        { "chord without notes", data ([] (json& x) { x.erase ("notes"); }), "[json.exception.out_of_range.403] key 'notes' not found" },
        { "articulation", data ([] (json& x) { x["articulations"] = { "staccato" }; }), "Unknown ArticulationType: staccato" },
        { "articulation number", data ([] (json& x) { x["articulations"] = { 1 }; }), "[json.exception.type_error.302] type must be string, but is number" },
        { "empty step", [&] (json& d) { firstElement (d)["data"] = pitchOf (""); }, "Empty pitch step in JSON." },
        { "step H", [&] (json& d) { firstElement (d)["data"] = pitchOf ("H"); }, "Invalid pitch step character." },
        { "zero den", data ([] (json& x) { x["duration"]["den"] = 0; }), "Rational denominator cannot be zero." },
        { "boolean den", data ([] (json& x) { x["duration"]["den"] = true; }), noBoolean },
        { "boolean id", [] (json& d) { firstElement (d)["id"] = true; }, noBoolean },
        { "boolean bpm", [] (json& d) { firstElement (d)["type"] = "TempoMarking"; firstElement (d)["data"] = { { "bpm", true }, { "beatUnit", { { "num", 1 }, { "den", 4 } } } }; }, noBoolean },
        { "300.5 into 8 bits", data ([] (json& x) { x["dots"] = 300.5; }), fits },
        { "-1.5 into unsigned", data ([] (json& x) { x["dots"] = -1.5; }), fits },
        { "1e30 into 64 bits", [] (json& d) { firstElement (d)["id"] = 1e30; }, fits },
        { "2^63 into signed 64 bits", data ([] (json& x) { x["duration"]["num"] = 9223372036854775808.0; }), fits },
        { "measure number 1e10", [] (json& d) { firstMeasure (d)["measureNumber"] = 1e10; }, fits },
        { "dynamic", [] (json& d) { firstElement (d)["type"] = "Dynamic"; firstElement (d)["data"] = { { "level", "MF" } }; }, "Unknown DynamicLevel: MF" },
        { "hairpin", [] (json& d) { firstElement (d)["type"] = "Hairpin"; firstElement (d)["data"] = { { "hairpinType", "crescendo" } }; }, "Unknown HairpinType: crescendo" },
        { "element array", [] (json& d) { firstElement (d) = json::array(); }, "[json.exception.type_error.304] cannot use at() with array" },
    };
    for (const auto& c : cases)
    {
        // Built anew for each row so that one row's damage can't hide the next one's message.
        auto document = documentWith (minimalChord(), "Chord");
        c.edit (document);
        EXPECT_EQ (errorText ([&] { (void) scoreFromJson (document); }), c.message) << c.name;
        // Read from text in pieces, compact and as the archive indents it, the messages are the same.
        for (const auto& text : { document.dump(), document.dump (2) })
            EXPECT_EQ (errorText ([&] { (void) scoreFromJsonText (text); }), c.message) << c.name << " from text";
    }
    // The schema's own faults are invalid_argument; the library's pass through with its types.
    auto version = documentWith (minimalChord(), "Chord");
    // errorText catches std::exception and drops the type, so the table can't tell these two kinds
    // apart; the types are checked here.
    version["schemaVersion"] = "2.0";
    EXPECT_THROW ((void) scoreFromJson (version), std::invalid_argument);
    version.erase ("schemaVersion");
    EXPECT_THROW ((void) scoreFromJson (version), json::out_of_range);
}

TEST (ScoreJson, DeeplyNestedOverridesAreRefusedWhileReading)
{
    // Builds overrides of exactly depth objects: depth 3 gives {"a":{"a":{}}}, with two wrappers
    // around the innermost {}. The depth must be at least 1, since depth - 1 is unsigned.
    const auto nested = [] (std::size_t depth) {
        std::string text = "{\"schemaVersion\":\"1.0\",\"metadata\":{},\"parts\":[],\"layoutOverrides\":";
        for (std::size_t i = 1; i < depth; ++i)
            text += "{\"a\":";
        text += "{}";
        text.append (depth - 1, '}');
        return json::parse (text + "}");
    };
    // The limit itself is still accepted and one level more is refused, which pins the boundary on
    // both sides.
    EXPECT_NO_THROW ((void) scoreFromJson (nested (maxLayoutOverrideDepth)));
    vl::test::expectThrowWithText<std::invalid_argument> ([&] { (void) scoreFromJson (nested (maxLayoutOverrideDepth + 1)); },
                                                          "Layout overrides nested too deeply.");
    // 200,000 levels parse, and are refused before anything copies or compares them.
    vl::test::expectThrowWithText<std::invalid_argument> ([&] { (void) scoreFromJson (nested (200000)); },
                                                          "Layout overrides nested too deeply.");

    // The same depth elsewhere is an unknown key: never copied, so harmless.
    std::string deepArray (200000, '[');
    deepArray.append (200000, ']');
    auto document = json::parse (R"({"schemaVersion":"1.0","metadata":{},"parts":[]})");
    // The parsed value is a temporary, so it is moved into place; copying it would recurse once
    // per level.
    document["unknown"] = json::parse (deepArray);
    EXPECT_EQ (scoreFromJson (document).parts.size(), 0u);
}
