/*
 * Turns a score into one time-sorted list of playback events with measure spans, and answers
 * lookups on the result. The build settles tempo and measure times first, since clicks, notes and
 * chain ends are all timed from them, then gathers events part by part and staff by staff. Sorting
 * comes next, and the program index last, because it stores positions in the sorted list.
 */
#include "vl/audio/PlaybackTimeline.h"

#include "PlaybackTimelineSteps.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace vl::audio
{

using vl::core::Score;

std::uint8_t velocityForDynamic (vl::core::DynamicLevel level)
{
    return vl::core::dynamicVelocity (level);
}

PlaybackTimeline buildPlaybackTimeline (const Score& score, double tempoOverrideBpm)
{
    using namespace timelinesteps;
    PlaybackTimeline timeline;
    // Set before the early return, so a score without measures still reports its parts.
    timeline.partCount = score.parts.size();
    const std::size_t measureCount = score.measureCount();
    if (measureCount == 0)
        return timeline;

    const auto signatures = vl::core::measureTimeSignatures (score, measureCount);
    const auto marks = vl::core::collectPlaybackMarks (score, signatures);
    const auto tempo = buildTempoMap (marks.tempo, tempoOverrideBpm);
    timeline.measures = measureSpans (signatures, tempo);
    timeline.lengthSeconds = timeline.measures.back().endSeconds;

    auto& events = timeline.events;
    for (std::size_t i = 0; i < measureCount; ++i)
        appendClicks (timeline.measures[i], signatures[i], tempo, events);

    // Chains left open at the end of a staff stop after everything else, in part and staff order.
    std::vector<PlaybackEvent> openEnds;
    ElementOrder scratch;
    for (std::size_t p = 0; p < score.parts.size(); ++p)
    {
        const auto& part = score.parts[p];
        const auto context = contextOf (part, p);
        events.push_back (programChange (part, context));
        for (const auto& staff : part.staves)
        {
            // Carries state from one measure to the next within a single staff, so each staff
            // starts with a fresh one.
            StaffWalk walk;
            // A staff may hold more or fewer measures than the score counts; the limit keeps t
            // inside timeline.measures.
            const std::size_t measureLimit = std::min (staff.measures.size(), measureCount);
            for (std::size_t t = 0; t < measureLimit; ++t)
                appendMeasure (context, staff.measures[t], timeline.measures[t], tempo, marks.dynamics[p], walk, events, scratch);
            appendOpenChainEnds (context, walk, tempo, openEnds);
        }
    }
    events.insert (events.end(), openEnds.begin(), openEnds.end());

    sortEventsForPlayback (events);
    // Events can end later than the last measure. After the sort, back() is the latest one.
    if (! events.empty())
        timeline.lengthSeconds = std::max (timeline.lengthSeconds, events.back().seconds);
    indexProgramChanges (timeline);
    return timeline;
}

void indexProgramChanges (PlaybackTimeline& timeline)
{
    // Parts from 64 up get no marks, so programBefore gives -1 for them.
    constexpr std::uint64_t hostedParts = 64;
    timeline.programMarks.clear();
    for (std::uint64_t i = 0; i < timeline.events.size(); ++i)
    {
        const auto& event = timeline.events[i];
        if (event.type != PlaybackEventType::ProgramChange || event.part >= hostedParts)
            continue;
        if (timeline.programMarks.size() <= event.part)
            timeline.programMarks.resize (event.part + 1);
        timeline.programMarks[event.part].push_back (ProgramMark { i, event.data1 });
    }
    timeline.programsIndexed = true;
}

int PlaybackTimeline::programBefore (std::uint64_t part, std::uint64_t eventIndex) const noexcept
{
    if (part >= programMarks.size())
        return -1;
    const auto& marks = programMarks[part];
    // Finds the first mark at or after eventIndex and steps back one. With marks at 0 and 40,
    // index 40 gives the program from 0, and 41 the one from 40.
    const auto it = std::lower_bound (marks.begin(), marks.end(), eventIndex,
                                      [] (const ProgramMark& mark, std::uint64_t index) { return mark.eventIndex < index; });
    return it == marks.begin() ? -1 : std::prev (it)->program;
}

std::uint64_t PlaybackTimeline::measureAt (double seconds) const noexcept
{
    // Written as a negation so that NaN also gives 0.
    if (measures.empty() || ! (seconds > 0.0))
        return 0;
    // A boundary belongs to the later measure: with spans 0–2 and 2–4, 2.0 finds the second. Times
    // past the end give the last.
    auto it = std::upper_bound (measures.begin(), measures.end(), seconds,
                                [] (double t, const MeasureSpan& span) { return t < span.endSeconds; });
    return it == measures.end() ? measures.back().index : it->index;
}

double PlaybackTimeline::measureStartSeconds (std::uint64_t index) const noexcept
{
    if (measures.empty())
        return 0.0;
    if (index < measures.size())
        return measures[index].startSeconds;
    return measures.back().endSeconds;
}

} // namespace vl::audio
