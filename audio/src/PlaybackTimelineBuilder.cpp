#include "vl/audio/PlaybackTimelineBuilder.h"

#include "PlaybackTimelineSteps.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace vl::audio
{

using namespace timelinesteps;
using vl::core::Rational;
using vl::core::Score;
using vl::core::TimeSignature;

namespace
{

/** The events one step made, in the order the full build makes them, with the instants they cover
    and the latest score position whose time they used. */
struct Segment
{
    std::vector<PlaybackEvent> events;
    double firstInstant = 0.0;
    double lastInstant = 0.0;
    Rational lastPosition;

    void seal()
    {
        firstInstant = std::numeric_limits<double>::infinity();
        lastInstant = -std::numeric_limits<double>::infinity();
        for (const auto& event : events)
        {
            const double instant = playbackInstantKey (event.seconds);
            firstInstant = std::min (firstInstant, instant);
            lastInstant = std::max (lastInstant, instant);
            lastPosition = std::max (lastPosition, event.position);
        }
    }
};

/** The instants whose events the merge sorts again: everything an edit took out or put in. */
struct Window
{
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();

    void add (const Segment& segment)
    {
        if (segment.events.empty())
            return;
        low = std::min (low, segment.firstInstant);
        high = std::max (high, segment.lastInstant);
    }
    bool empty() const { return ! (low <= high); }
    bool overlaps (const Segment& segment) const
    {
        return ! segment.events.empty() && segment.firstInstant <= high && segment.lastInstant >= low;
    }
    bool holds (double instant) const { return instant >= low && instant <= high; }
};

/** What one build changed in the event list: [first, removedEnd) of the sizeBefore events became
    [first, addedEnd). */
struct Change
{
    std::uint64_t version = 0; // of the list it made
    bool none = false;
    std::size_t first = 0;
    std::size_t removedEnd = 0;
    std::size_t addedEnd = 0;
    std::size_t sizeBefore = 0;
};

struct KeptMeasure
{
    Rational spanStart;
    StaffWalk entry;
    StaffWalk exit;
    std::vector<vl::core::DynamicMark> heard; // dynamicsHeard when it was made
    Segment segment;
};

/** A staff's measures, with what of each its events came from (appendPlayedContent) in one run, so
    that comparing a long staff reads the kept side in order. */
struct KeptStaff
{
    std::vector<KeptMeasure> measures;
    std::vector<std::int64_t> played;
    std::vector<std::size_t> playedEnds; // where each measure's part of played ends
};

struct KeptClicks
{
    Rational start;
    Rational end;
    TimeSignature signature;
    Segment segment;
};

struct KeptPart
{
    PartContext context;
    Segment program;
    std::vector<KeptStaff> staves;
    Segment openEnds;
};

/** The earliest position that the two maps may turn into different times; none when they are equal. */
std::optional<Rational> tempoChangedFrom (const std::vector<TempoSegment>& before, const std::vector<TempoSegment>& now)
{
    const auto common = std::min (before.size(), now.size());
    for (std::size_t i = 0; i < common; ++i)
        if (! (before[i] == now[i]))
            return std::min (before[i].start, now[i].start);
    if (before.size() == now.size())
        return std::nullopt;
    return before.size() > common ? before[common].start : now[common].start;
}

} // namespace

struct PlaybackTimelineBuilder::State
{
    bool valid = false;
    std::vector<TempoSegment> tempo;
    std::vector<KeptClicks> clicks;
    std::vector<KeptPart> parts;
    std::shared_ptr<PlaybackTimeline> last;
    std::uint64_t version = 0; // of last
    // Timelines made before last, which the engine may still hold for a while, and storage taken from
    // one it let go. Two, because the engine lets the one before the current go only at the next publication.
    std::vector<std::pair<std::shared_ptr<PlaybackTimeline>, std::uint64_t>> older;
    std::vector<PlaybackEvent> spare;
    std::optional<std::uint64_t> spareVersion; // the version whose events spare still holds
    std::vector<Change> changes;               // the latest few, oldest first
    std::vector<std::int64_t> played;    // scratch: one measure's played content
    std::vector<std::int64_t> rewritten; // scratch: a staff's played content after an edit
    std::vector<vl::core::DynamicMark> heard; // scratch: the dynamics one measure hears
    vl::core::PlaybackMarks measureMarks;     // the last build's measures' markings and dynamics
    ElementOrder order;                  // scratch

    /** Calls fn on every segment in the order the full build makes their events. */
    template <typename Fn>
    void forEachSegment (Fn&& fn) const
    {
        for (const auto& kept : clicks)
            fn (kept.segment);
        for (const auto& part : parts)
        {
            fn (part.program);
            for (const auto& staff : part.staves)
                for (const auto& kept : staff.measures)
                    fn (kept.segment);
        }
        for (const auto& part : parts)
            fn (part.openEnds);
    }

    static void dropAll (const KeptPart& part, Window& window)
    {
        window.add (part.program);
        for (const auto& staff : part.staves)
            for (const auto& kept : staff.measures)
                window.add (kept.segment);
        window.add (part.openEnds);
    }

    /** Keeps made in place of kept; what changed goes into the window. */
    static void replace (Segment& kept, Segment&& made, bool existed, Window& window)
    {
        if (existed && kept.events == made.events)
            return;
        if (existed)
            window.add (kept);
        window.add (made);
        kept = std::move (made);
    }

    /** An event of the merge's window, with what orders it there: instant, type, then as made. */
    struct Key
    {
        double instant;
        std::uint8_t type;
        std::uint64_t segment;
        std::uint64_t index;
        const PlaybackEvent* event;
    };

    /** events = before with [change.first, change.removedEnd) replaced by the window. In the spare
        storage, what no change since its version touched stays where it is or moves along, rather
        than being copied from before. */
    void fillEvents (std::vector<PlaybackEvent>& events, const std::vector<PlaybackEvent>& before, const Change& change,
                     const std::vector<Key>& window, Statistics& statistics)
    {
        const auto newSize = change.addedEnd + (change.sizeBefore - change.removedEnd);
        auto [front, back] = keptInSpare (change);
        events = std::move (spare);
        spareVersion.reset();
        if (front == 0 && back == 0)
            events.clear();
        // Room for a few more, so that the next edits that add notes still find it big enough.
        if (events.capacity() < newSize)
            events.reserve (newSize + newSize / 32);

        const auto oldSize = events.size();
        if (newSize > oldSize)
        {
            events.resize (newSize);
            std::move_backward (events.begin() + std::ptrdiff_t (oldSize - back), events.begin() + std::ptrdiff_t (oldSize), events.end());
        }
        else if (newSize < oldSize)
        {
            std::move (events.begin() + std::ptrdiff_t (oldSize - back), events.begin() + std::ptrdiff_t (oldSize),
                       events.begin() + std::ptrdiff_t (newSize - back));
            events.resize (newSize);
        }

        // The rest, from before's front, the window and before's back.
        const auto to = newSize - back;
        statistics.eventsWritten = to - front + (newSize != oldSize ? back : 0);
        const auto at = [&] (std::size_t i) { return events.begin() + std::ptrdiff_t (i); };
        const auto from = [&] (std::size_t i) { return before.begin() + std::ptrdiff_t (i); };
        if (front < std::min (change.first, to))
            std::copy (from (front), from (std::min (change.first, to)), at (front));
        for (auto i = std::max (front, change.first); i < std::min (change.addedEnd, to); ++i)
            events[i] = *window[i - change.first].event;
        const auto backFrom = std::max (front, change.addedEnd);
        if (backFrom < to)
            std::copy (from (backFrom - change.addedEnd + change.removedEnd), from (to - change.addedEnd + change.removedEnd), at (backFrom));
    }

    /** Fills timeline's events and program marks. */
    void merge (const Window& window, bool fresh, PlaybackTimeline& timeline, Statistics& statistics)
    {
        auto& events = timeline.events;
        if (! fresh && window.empty())
        {
            const auto size = last->events.size();
            const Change change { version + 1, true, size, size, size, size };
            fillEvents (events, last->events, change, {}, statistics);
            noteChange (change);
            timeline.programMarks = last->programMarks;
            timeline.programsIndexed = true;
            return;
        }

        // Outside the window nothing came or went, and the order there is as it was.
        const auto instantOf = [] (const PlaybackEvent& event) { return playbackInstantKey (event.seconds); };
        const std::vector<PlaybackEvent> none;
        const auto& before = fresh ? none : last->events;
        const auto lower = std::partition_point (before.begin(), before.end(),
                                                 [&] (const PlaybackEvent& e) { return instantOf (e) < window.low; });
        const auto upper = std::partition_point (lower, before.end(),
                                                 [&] (const PlaybackEvent& e) { return instantOf (e) <= window.high; });
        // When most of it changed (another score, a tempo change near the start), sorting everything costs less.
        if (fresh || 2 * std::size_t (upper - lower) > before.size())
        {
            events = std::move (spare);
            events.clear();
            spareVersion.reset();
            noteChange ({ version + 1, false, 0, before.size(), 0, before.size() });
            forEachSegment ([&] (const Segment& segment) { events.insert (events.end(), segment.events.begin(), segment.events.end()); });
            statistics.eventsSorted = events.size();
            statistics.eventsWritten = events.size();
            sortEventsForPlayback (events);
            indexProgramChanges (timeline);
            return;
        }
        timeline.programMarks = last->programMarks;
        timeline.programsIndexed = true;

        // Inside, every segment's events there in the full build's order: instant, type, then as made.
        std::vector<Key> keys;
        std::uint64_t ordinal = 0;
        forEachSegment ([&] (const Segment& segment) {
            ++ordinal;
            if (! window.overlaps (segment))
                return;
            for (std::size_t i = 0; i < segment.events.size(); ++i)
            {
                const auto& event = segment.events[i];
                const double instant = instantOf (event);
                if (window.holds (instant))
                    keys.push_back ({ instant, static_cast<std::uint8_t> (event.type), ordinal, i, &event });
            }
        });
        std::sort (keys.begin(), keys.end(), [] (const Key& a, const Key& b) {
            if (a.instant != b.instant)
                return a.instant < b.instant;
            if (a.type != b.type)
                return a.type < b.type;
            if (a.segment != b.segment)
                return a.segment < b.segment;
            return a.index < b.index;
        });
        statistics.eventsSorted = keys.size();

        const auto first = std::uint64_t (lower - before.begin());
        const auto end = std::uint64_t (upper - before.begin());
        const Change change { version + 1, false, first, end, first + keys.size(), before.size() };
        fillEvents (events, before, change, keys, statistics);
        noteChange (change);

        // Program marks: those of the window made anew, those after it moved along.
        constexpr std::uint64_t hostedParts = 64;
        auto& marks = timeline.programMarks;
        for (auto& part : marks)
        {
            std::erase_if (part, [&] (const ProgramMark& mark) { return mark.eventIndex >= first && mark.eventIndex < end; });
            for (auto& mark : part)
                if (mark.eventIndex >= end)
                    mark.eventIndex = mark.eventIndex - end + first + keys.size();
        }
        for (std::uint64_t i = first; i < first + keys.size(); ++i)
        {
            const auto& event = events[i];
            if (event.type != PlaybackEventType::ProgramChange || event.part >= hostedParts)
                continue;
            if (marks.size() <= event.part)
                marks.resize (event.part + 1);
            auto& part = marks[event.part];
            const auto at = std::partition_point (part.begin(), part.end(), [&] (const ProgramMark& mark) { return mark.eventIndex < i; });
            part.insert (at, ProgramMark { i, event.data1 });
        }
        while (! marks.empty() && marks.back().empty())
            marks.pop_back();
    }

    void releaseStorage()
    {
        older.clear();
        spare = {};
        spareVersion.reset();
    }

    /** The storage of a timeline this builder made and nobody else holds any more, for the next one:
        filling pages already mapped costs a fraction of mapping fresh ones. */
    void reclaimStorage()
    {
        for (auto it = older.begin(); it != older.end();)
        {
            if (it->first.use_count() == 1)
            {
                if (it->first->events.capacity() > spare.capacity())
                {
                    spare = std::move (it->first->events);
                    spareVersion = it->second;
                }
                it = older.erase (it);
            }
            else
                ++it;
        }
    }

    /** How many events at the front and at the back of the spare storage are as they will be after
        change: none unless every change since its version is known. */
    std::pair<std::size_t, std::size_t> keptInSpare (const Change& change) const
    {
        if (! spareVersion)
            return {};
        constexpr auto all = std::numeric_limits<std::size_t>::max();
        std::size_t front = change.none ? all : change.first;
        std::size_t back = change.none ? all : change.sizeBefore - change.removedEnd;
        std::uint64_t expected = *spareVersion + 1;
        for (const auto& earlier : changes)
        {
            if (earlier.version < expected)
                continue;
            if (earlier.version != expected)
                return {};
            if (expected == *spareVersion + 1 && earlier.sizeBefore != spare.size())
                return {};
            if (! earlier.none)
            {
                front = std::min (front, earlier.first);
                back = std::min (back, earlier.sizeBefore - earlier.removedEnd);
            }
            ++expected;
        }
        if (expected != change.version)
            return {};
        const auto newSize = change.addedEnd + (change.sizeBefore - change.removedEnd);
        front = std::min (front, newSize);
        return { front, std::min (back, newSize - front) };
    }

    void noteChange (const Change& change)
    {
        constexpr std::size_t changesKept = 4;
        changes.push_back (change);
        if (changes.size() > changesKept)
            changes.erase (changes.begin());
    }

    /** What one build goes by: the measures' signatures and spans, from where the tempo changed, and
        what the edit took out or put in so far. */
    struct Pass
    {
        const std::vector<TimeSignature>& signatures;
        const std::vector<MeasureSpan>& spans;
        std::optional<Rational> tempoChangedFrom;
        Statistics& statistics;
        Window window;
        vl::core::PlaybackMarks found; // the measures' tempo markings and dynamics, in walking order

        bool timesHold (const Segment& segment) const
        {
            return segment.events.empty() || ! tempoChangedFrom || segment.lastPosition < *tempoChangedFrom;
        }
    };

    void updateClicks (Pass& pass)
    {
        const auto measureCount = pass.spans.size();
        for (auto t = measureCount; t < clicks.size(); ++t)
            pass.window.add (clicks[t].segment);
        const auto keptClicks = std::min (clicks.size(), measureCount);
        clicks.resize (measureCount);
        for (std::size_t t = 0; t < measureCount; ++t)
        {
            auto& kept = clicks[t];
            const auto& span = pass.spans[t];
            const bool existed = t < keptClicks;
            if (existed && kept.start == span.start && kept.end == span.end && kept.signature == pass.signatures[t]
                && pass.timesHold (kept.segment))
                continue;
            Segment made;
            appendClicks (span, pass.signatures[t], tempo, made.events);
            made.seal();
            ++pass.statistics.segmentsBuilt;
            kept.start = span.start;
            kept.end = span.end;
            kept.signature = pass.signatures[t];
            replace (kept.segment, std::move (made), existed, pass.window);
        }
    }

    void updatePart (const vl::core::Part& part, std::size_t index, bool existed, const vl::core::PartDynamics& dynamics,
                     Pass& pass)
    {
        auto& kept = parts[index];
        const auto context = contextOf (part, index);
        const bool sameContext = existed && kept.context == context;
        kept.context = context;

        Segment program;
        program.events.push_back (programChange (part, context));
        program.seal();
        replace (kept.program, std::move (program), existed, pass.window);

        for (auto s = part.staves.size(); s < kept.staves.size(); ++s)
            for (const auto& measure : kept.staves[s].measures)
                pass.window.add (measure.segment);
        kept.staves.resize (part.staves.size());

        Segment openEnds;
        for (std::size_t s = 0; s < part.staves.size(); ++s)
        {
            const auto walk = updateStaff (context, sameContext, part.staves[s], kept.staves[s], dynamics, pass);
            appendOpenChainEnds (context, walk, tempo, openEnds.events);
        }
        openEnds.seal();
        replace (kept.openEnds, std::move (openEnds), existed, pass.window);
    }

    /** Measure by measure, with what each carries into the next; gives what the last one carries out. */
    StaffWalk updateStaff (const PartContext& context, bool sameContext, const vl::core::Staff& staff, KeptStaff& kept,
                           const vl::core::PartDynamics& dynamics, Pass& pass)
    {
        auto& measures = kept.measures;
        auto& ends = kept.playedEnds;
        const auto limit = std::min (staff.measures.size(), pass.spans.size());
        for (auto t = limit; t < measures.size(); ++t)
            pass.window.add (measures[t].segment);
        const auto keptMeasures = std::min (measures.size(), limit);
        measures.resize (limit);
        ends.resize (keptMeasures);

        // From the first measure whose content changed on, the staff's played run is written anew.
        bool rewriting = false;
        std::size_t keptBegin = 0;
        StaffWalk walk;
        for (std::size_t t = 0; t < limit; ++t)
        {
            auto& measure = measures[t];
            const auto& span = pass.spans[t];
            const bool had = t < keptMeasures;
            played.clear();
            appendPlayedContent (staff.measures[t], played);
            gatherPlaybackMarks (played, span.start, pass.found.tempo, pass.found.dynamics[context.part].marks);
            const auto keptEnd = had ? ends[t] : keptBegin;
            const auto keptRun = kept.played.begin();
            const bool sameContent = had && std::equal (played.begin(), played.end(), keptRun + std::ptrdiff_t (keptBegin),
                                                        keptRun + std::ptrdiff_t (keptEnd));
            if (! sameContent && ! rewriting)
            {
                rewriting = true;
                rewritten.assign (keptRun, keptRun + std::ptrdiff_t (keptBegin));
            }
            if (rewriting)
            {
                rewritten.insert (rewritten.end(), played.begin(), played.end());
                if (had)
                    ends[t] = rewritten.size();
                else
                    ends.push_back (rewritten.size());
            }
            keptBegin = keptEnd;

            dynamicsHeard (dynamics, staff.measures[t], span, heard);
            if (had && sameContext && sameContent && measure.spanStart == span.start && measure.entry == walk
                && measure.heard == heard && pass.timesHold (measure.segment))
            {
                walk = measure.exit;
                continue;
            }
            Segment made;
            measure.entry = walk;
            appendMeasure (context, staff.measures[t], span, tempo, dynamics, walk, made.events, order);
            measure.heard = heard;
            made.seal();
            ++pass.statistics.segmentsBuilt;
            measure.exit = walk;
            measure.spanStart = span.start;
            replace (measure.segment, std::move (made), had, pass.window);
        }
        if (rewriting)
            std::swap (kept.played, rewritten);
        else
            kept.played.resize (ends.empty() ? 0 : ends.back());
        return walk;
    }

    std::shared_ptr<PlaybackTimeline> update (const Score& score, double tempoOverrideBpm, Statistics& statistics)
    {
        auto timeline = std::make_shared<PlaybackTimeline>();
        timeline->partCount = score.parts.size();
        const std::size_t measureCount = score.measureCount();
        if (measureCount == 0)
        {
            *this = State {};
            statistics.fresh = true;
            return timeline;
        }

        const bool fresh = ! valid || last == nullptr;
        if (fresh)
            *this = State {};
        valid = false;

        const auto signatures = vl::core::measureTimeSignatures (score, measureCount);
        // The tempo markings and dynamics of the measures are those of the last build until the walk
        // over the measures, which reads every one anyway, finds otherwise; then it walks once more.
        const auto withTempoEvents = [&] (const vl::core::PlaybackMarks& measures) {
            vl::core::PlaybackMarks marks;
            marks.tempo = score.metadata.tempoMap;
            marks.tempo.insert (marks.tempo.end(), measures.tempo.begin(), measures.tempo.end());
            marks.dynamics = measures.dynamics;
            marks.dynamics.resize (score.parts.size());
            vl::core::sortPlaybackMarks (marks);
            return marks;
        };
        // Building from nothing, one look at every element first costs less than making measures twice.
        auto marks = fresh ? vl::core::collectPlaybackMarks (score, signatures) : withTempoEvents (measureMarks);
        std::vector<MeasureSpan> spans;
        Window window;
        for (int walk = 0; walk < 2; ++walk)
        {
            auto newTempo = buildTempoMap (marks.tempo, tempoOverrideBpm);
            const auto changedFrom = fresh && walk == 0 ? std::nullopt : tempoChangedFrom (tempo, newTempo);
            tempo = std::move (newTempo);
            spans = measureSpans (signatures, tempo);
            Pass pass { signatures, spans, changedFrom, statistics, window, {} };
            pass.found.dynamics.resize (score.parts.size());

            updateClicks (pass);
            for (auto p = score.parts.size(); p < parts.size(); ++p)
                dropAll (parts[p], pass.window);
            const auto keptParts = std::min (parts.size(), score.parts.size());
            parts.resize (score.parts.size());
            for (std::size_t p = 0; p < score.parts.size(); ++p)
                updatePart (score.parts[p], p, p < keptParts, marks.dynamics[p], pass);

            window = pass.window;
            measureMarks = std::move (pass.found);
            auto found = withTempoEvents (measureMarks);
            if (found == marks)
                break;
            marks = std::move (found);
        }

        statistics.fresh = fresh;
        reclaimStorage();
        merge (window, fresh, *timeline, statistics);
        timeline->measures = std::move (spans);
        timeline->lengthSeconds = timeline->measures.back().endSeconds;
        if (! timeline->events.empty())
            timeline->lengthSeconds = std::max (timeline->lengthSeconds, timeline->events.back().seconds);

        if (last != nullptr)
            older.emplace_back (std::move (last), version);
        constexpr std::size_t olderKept = 2;
        if (older.size() > olderKept)
            older.erase (older.begin());
        last = timeline;
        ++version;
        valid = true;
        return timeline;
    }
};

PlaybackTimelineBuilder::PlaybackTimelineBuilder() = default;
PlaybackTimelineBuilder::~PlaybackTimelineBuilder() = default;
PlaybackTimelineBuilder::PlaybackTimelineBuilder (PlaybackTimelineBuilder&&) noexcept = default;
PlaybackTimelineBuilder& PlaybackTimelineBuilder::operator= (PlaybackTimelineBuilder&&) noexcept = default;

void PlaybackTimelineBuilder::clear() { states.clear(); }

std::shared_ptr<PlaybackTimeline> PlaybackTimelineBuilder::build (const Score& score, double tempoOverrideBpm)
{
    constexpr std::size_t scoresKept = 3;
    auto found = std::find_if (states.begin(), states.end(), [&] (const auto& entry) { return entry.first == &score; });
    if (found == states.end())
    {
        if (states.size() >= scoresKept)
            states.pop_back();
        states.insert (states.begin(), { &score, std::make_unique<State>() });
    }
    else
        std::rotate (states.begin(), found, found + 1);
    // Storage kept for the next build is for the score being edited, not for those in the background.
    for (auto entry = states.begin() + 1; entry != states.end(); ++entry)
        entry->second->releaseStorage();

    statistics = {};
    try
    {
        return states.front().second->update (score, tempoOverrideBpm, statistics);
    }
    catch (...)
    {
        states.front().second = std::make_unique<State>();
        throw;
    }
}

} // namespace vl::audio
