// Random edit sequences on documents: after every step the timeline the builder keeps between edits
// equals a full build, event by event; and an edit of one note makes again only what it touched.

#include "vl/audio/PlaybackTimeline.h"
#include "vl/audio/PlaybackTimelineBuilder.h"

#include "support/RandomDocumentEdits.h"

#include "vl/core/ScoreFactories.h"
#include "vl/ui/ScoreDocument.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <sstream>
#include <string>

using namespace vl::core;
using vl::audio::buildPlaybackTimeline;
using vl::audio::PlaybackEvent;
using vl::audio::PlaybackTimeline;
using vl::audio::PlaybackTimelineBuilder;
using vl::ui::ClipboardItem;
using vl::ui::ScoreDocument;

namespace
{
using vl::test::documentOf;

/** Where measure m starts, in whole notes, as the timeline counts it. */
Rational measureStart (const Score& score, std::size_t m)
{
    const auto full = buildPlaybackTimeline (score, 0.0);
    return m < full.measures.size() ? full.measures[m].start : Rational (0);
}

/** One random edit: most through the document's operations (those that refuse throw and change
    nothing), the rest of what an edit may touch (tempo, instrument, ties) on the score itself. */
void randomEdit (ScoreDocument& doc, std::mt19937& random, std::vector<ClipboardItem>& clipboard, double& tempoOverride)
{
    const auto pick = [&] (int from, int to) { return std::uniform_int_distribution<int> (from, to) (random); };
    auto& score = doc.score;
    const auto randomPart = [&] { return std::size_t (pick (0, int (score.parts.size()) - 1)); };
    const auto randomMeasure = [&] { return std::size_t (pick (0, int (score.measureCount()) - 1)); };
    try
    {
        const int which = pick (0, 19);
        if (which < vl::test::documentOperationCount)
        {
            vl::test::randomDocumentOperation (doc, which, random, clipboard, true);
            return;
        }
        switch (which)
        {
            case 13:
            {
                // A tempo event added, moved or taken away, at a barline or inside a measure.
                auto& tempi = score.metadata.tempoMap;
                const auto at = measureStart (score, randomMeasure()) + Rational (pick (0, 1), 8);
                const TempoEvent event { at, double (pick (40, 200)), pick (0, 3) == 0 ? Rational (3, 8) : Rational (1, 4) };
                const auto which = std::size_t (pick (0, int (tempi.size())));
                if (tempi.size() > 1 && pick (0, 2) == 0)
                    tempi.erase (tempi.begin() + std::ptrdiff_t (which % tempi.size()));
                else if (which < tempi.size() && pick (0, 1) == 0)
                    tempi[which] = which == 0 ? TempoEvent { Rational (0), event.bpm, event.beatUnit } : event;
                else
                    tempi.push_back (event);
                break;
            }
            case 14:
                tempoOverride = pick (0, 2) == 0 ? double (pick (50, 180)) : 0.0;
                break;
            case 15:
            {
                auto& instrument = score.parts[randomPart()].instrument;
                switch (pick (0, 2))
                {
                    case 0: instrument.transposeSemitones = std::int8_t (pick (-3, 3)); break;
                    case 1: instrument.midiChannel = std::uint8_t (pick (0, 15)); break;
                    default: instrument.midiProgram = std::uint8_t (pick (0, 127)); break;
                }
                break;
            }
            case 16:
            {
                // A tie begun or ended where the document has no operation for it.
                auto& staff = score.parts[randomPart()].staves[0];
                auto& measure = staff.measures[randomMeasure()];
                for (auto& voice : measure.voices)
                    for (auto& element : voice.elements)
                        if (auto* chord = std::get_if<Chord> (&element.data); chord != nullptr && pick (0, 2) == 0)
                            for (auto& note : chord->notes)
                                (pick (0, 1) == 0 ? note.tiedStart : note.tiedStop) ^= true;
                break;
            }
            case 17:
            {
                // A tempo marking placed in any staff, or one taken away: it changes the tempo from there on.
                auto& part = score.parts[randomPart()];
                auto& voice = part.staves[std::size_t (pick (0, int (part.staves.size()) - 1))].measures[randomMeasure()].voice (0);
                const auto marking = std::find_if (voice.elements.begin(), voice.elements.end(), [] (const NotationElement& e) {
                    return std::holds_alternative<TempoMarking> (e.data);
                });
                if (marking != voice.elements.end() && pick (0, 1) == 0)
                    voice.elements.erase (marking);
                else
                    voice.addElement ({ score.allocateElementId(), Rational (pick (0, 3), 4),
                                        TempoMarking { double (pick (40, 200)), pick (0, 3) == 0 ? Rational (1, 2) : Rational (1, 4), "" } });
                break;
            }
            case 18:
            {
                // A grace note put before a chord, at its onset.
                auto& part = score.parts[randomPart()];
                auto& measure = part.staves[std::size_t (pick (0, int (part.staves.size()) - 1))].measures[randomMeasure()];
                for (auto& voice : measure.voices)
                    for (std::size_t i = 0; i < voice.elements.size(); ++i)
                        if (std::holds_alternative<Chord> (voice.elements[i].data) && pick (0, 2) == 0)
                        {
                            const NotationElement grace { score.allocateElementId(), voice.elements[i].onset,
                                                          Chord { Pitch { std::int8_t (pick (0, 6)), 0, 5 }, Rational (0), 80 } };
                            voice.elements.insert (voice.elements.begin() + std::ptrdiff_t (i), grace);
                            return;
                        }
                break;
            }
            default:
                // A part taken away or added now and then; the measures of the rest stay as they were.
                if (score.parts.size() > 1 && pick (0, 1) == 0)
                    score.parts.erase (score.parts.begin() + std::ptrdiff_t (randomPart()));
                else
                    score.parts.push_back (score.parts[randomPart()]);
                doc.clampCaret();
                doc.selection.clear();
                break;
        }
    }
    catch (const std::exception&)
    {
    }
}

std::string describe (const PlaybackEvent& e)
{
    std::ostringstream out;
    out << "{" << e.seconds << " s, " << e.position.toString() << ", measure " << e.measure << ", part " << e.part
        << ", channel " << int (e.channel) << ", " << int (e.data1) << "/" << int (e.data2) << ", type " << int (e.type) << "}";
    return out.str();
}

/** Event by event, so that a failure names the first event that differs. */
void expectSameTimeline (const PlaybackTimeline& kept, const PlaybackTimeline& full)
{
    ASSERT_EQ (kept.partCount, full.partCount);
    ASSERT_EQ (kept.measures, full.measures);
    ASSERT_EQ (kept.lengthSeconds, full.lengthSeconds);
    ASSERT_EQ (kept.programsIndexed, full.programsIndexed);
    ASSERT_EQ (kept.programMarks, full.programMarks);
    const auto common = std::min (kept.events.size(), full.events.size());
    for (std::size_t i = 0; i < common; ++i)
        ASSERT_EQ (kept.events[i], full.events[i])
            << "event " << i << " of " << full.events.size() << ": kept " << describe (kept.events[i]) << ", full "
            << describe (full.events[i]);
    ASSERT_EQ (kept.events.size(), full.events.size());
}

using vl::test::DifferentialCase;
} // namespace

TEST (PlaybackTimelineBuilder, EveryStepOfRandomEditsGivesTheFullBuild)
{
    static const DifferentialCase cases[] = {
        { "piano", 0, 1, 40, 400, 11u },
        { "quartet", 1, 4, 30, 300, 23u },
        { "twenty parts", 4, 20, 16, 150, 37u },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto doc = documentOf (c.ensemble, c.parts, c.measures);
        std::mt19937 random (c.seed);
        std::vector<ClipboardItem> clipboard;
        double tempoOverride = 0.0;
        PlaybackTimelineBuilder builder;
        // Timelines held a while, as a playing engine holds the ones it replaced; they must not change.
        std::deque<std::pair<std::shared_ptr<PlaybackTimeline>, std::vector<PlaybackEvent>>> held;
        for (int step = 0; step < c.steps; ++step)
        {
            SCOPED_TRACE ("step " + std::to_string (step));
            const auto kept = builder.build (doc->score, tempoOverride);
            ASSERT_NE (kept, nullptr);
            expectSameTimeline (*kept, buildPlaybackTimeline (doc->score, tempoOverride));
            if (HasFatalFailure())
                return;
            held.emplace_back (kept, kept->events);
            while (held.size() > std::size_t (std::uniform_int_distribution<int> (0, 3) (random)))
            {
                ASSERT_EQ (held.front().first->events, held.front().second);
                held.pop_front();
            }
            randomEdit (*doc, random, clipboard, tempoOverride);
        }
    }
}

TEST (PlaybackTimelineBuilder, OneNoteEditMakesAgainOnlyItsMeasure)
{
    auto doc = documentOf (4, 20, 60);
    PlaybackTimelineBuilder builder;
    const auto first = builder.build (doc->score, 0.0);
    EXPECT_TRUE (builder.lastStatistics().fresh);
    const auto firstEvents = first->events;

    doc->caretPart = 7;
    doc->caretMeasure = 30;
    doc->caretOnset = Rational (1, 4);
    doc->setInputDuration (3);
    doc->enterNote (2, 5, 0);
    const auto after = builder.build (doc->score, 0.0);
    expectSameTimeline (*after, buildPlaybackTimeline (doc->score, 0.0));
    const auto statistics = builder.lastStatistics();
    EXPECT_FALSE (statistics.fresh);
    EXPECT_LE (statistics.segmentsBuilt, 2u); // the measure, and the next one when a tie runs into it
    EXPECT_GT (statistics.eventsSorted, 0u);
    EXPECT_LT (statistics.eventsSorted * 20, after->events.size());

    // Nothing changed: nothing made again, nothing sorted, the same events.
    const auto again = builder.build (doc->score, 0.0);
    EXPECT_EQ (builder.lastStatistics().segmentsBuilt, 0u);
    EXPECT_EQ (builder.lastStatistics().eventsSorted, 0u);
    EXPECT_EQ (again->events, after->events);
    EXPECT_NE (again.get(), after.get()); // a new timeline each time: a published one never changes

    // Storage is taken only from timelines nobody holds any more; there, what the edits since left as
    // it was stays, and only the rest is written.
    for (int edit = 0; edit < 4; ++edit)
    {
        doc->caretMeasure = std::size_t (52 + edit);
        doc->caretOnset = Rational (0);
        doc->enterNote (std::int8_t (edit), 4, 0);
        const auto kept = builder.build (doc->score, 0.0);
        expectSameTimeline (*kept, buildPlaybackTimeline (doc->score, 0.0));
        if (edit > 1)
        {
            EXPECT_LT (builder.lastStatistics().eventsWritten * 4, kept->events.size());
        }
    }
    EXPECT_EQ (first->events, firstEvents);
    EXPECT_EQ (again->events, after->events);
}

TEST (PlaybackTimelineBuilder, ServesOtherScoresAndStartsAfreshAfterAFailure)
{
    PlaybackTimelineBuilder builder;
    const auto piano = documentOf (0, 1, 12);
    const auto quartet = documentOf (1, 4, 12);
    auto broken = quartet->score;
    broken.parts[0].staves[0].measures[3].timeSignature = TimeSignature { 0, 4 };
    // Shorter, with fewer parts or staves: what the builder kept beyond them must go.
    auto shorter = quartet->score;
    for (auto& part : shorter.parts)
        part.staves[0].measures.resize (8);
    auto fewerParts = quartet->score;
    fewerParts.parts.pop_back();
    auto oneStaff = piano->score;
    oneStaff.parts[0].staves.pop_back();
    auto lastStaffShorter = piano->score;
    lastStaffShorter.parts[0].staves.back().measures.resize (9);
    const Score noParts;
    const Score* sequence[] = { &piano->score, &quartet->score, &noParts, &quartet->score, &broken, &quartet->score,
                                &shorter, &quartet->score, &fewerParts, &quartet->score, &piano->score, &oneStaff,
                                &piano->score, &lastStaffShorter, &piano->score };
    // Each score where it is, as tabs hold them; then all of them by turns in one place.
    Score reused;
    for (const bool inOnePlace : { false, true })
        for (const auto* next : sequence)
        {
            SCOPED_TRACE (inOnePlace ? "in one place" : "each where it is");
            const Score* score = next;
            if (inOnePlace)
            {
                reused = *next;
                score = &reused;
            }
            if (next == &broken)
            {
                EXPECT_THROW (builder.build (*score, 0.0), std::invalid_argument);
                continue;
            }
            const auto kept = builder.build (*score, 0.0);
            expectSameTimeline (*kept, buildPlaybackTimeline (*score, 0.0));
        }
}

TEST (PlaybackTimelineBuilder, GoingBackToAnotherScoreBuildsNothingAgain)
{
    PlaybackTimelineBuilder builder;
    const auto first = documentOf (4, 20, 40);
    const auto second = documentOf (1, 4, 40);
    builder.build (first->score, 0.0);
    builder.build (second->score, 0.0);
    for (const auto* doc : { first.get(), second.get(), first.get() })
    {
        const auto kept = builder.build (doc->score, 0.0);
        EXPECT_EQ (builder.lastStatistics().segmentsBuilt, 0u);
        expectSameTimeline (*kept, buildPlaybackTimeline (doc->score, 0.0));
    }
}
