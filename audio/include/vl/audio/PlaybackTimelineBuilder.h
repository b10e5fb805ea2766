#pragma once
// A playback timeline kept between edits: each build makes again only the measures an edit changed
// and merges them into the timeline it made last, instead of building and sorting every event anew.

#include "vl/audio/PlaybackTimeline.h"
#include "vl/core/Score.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vl::audio
{

/** build gives a timeline equal, event for event and in the same order, to buildPlaybackTimeline of
    the same score and tempo, whatever score it saw before. It keeps every staff's measures as it
    built them with the events they gave; a measure is made again when its content, its place, the
    tempo at the times it uses, or what the staff carries into it (dynamic, open ties) changed.
    It keeps that for the last few scores it was given, told apart by their address (a tab's score
    stays where it is), so that going back to another tab is no full build either. Message thread only. */
class PlaybackTimelineBuilder
{
public:
    PlaybackTimelineBuilder();
    ~PlaybackTimelineBuilder();
    PlaybackTimelineBuilder (PlaybackTimelineBuilder&&) noexcept;
    PlaybackTimelineBuilder& operator= (PlaybackTimelineBuilder&&) noexcept;

    /** A new timeline, never changed afterwards (so it may be published). Throws what
        buildPlaybackTimeline throws; the builder then starts afresh at the next build. */
    std::shared_ptr<PlaybackTimeline> build (const vl::core::Score& score, double tempoOverrideBpm);

    void clear();

    /** What the last build did, for tests: segments (a staff's measure, a measure's clicks, a part's
        program change or its open ties) made again, events that went through the merge's sort, and
        events written into the new timeline's storage (the rest it kept from a timeline let go). */
    struct Statistics
    {
        std::uint64_t segmentsBuilt = 0;
        std::uint64_t eventsSorted = 0;
        std::uint64_t eventsWritten = 0;
        bool fresh = false;
    };
    Statistics lastStatistics() const noexcept { return statistics; }

private:
    struct State;
    std::vector<std::pair<const vl::core::Score*, std::unique_ptr<State>>> states; // the latest first
    Statistics statistics;
};

} // namespace vl::audio
