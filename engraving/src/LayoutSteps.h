#pragma once
// The steps layoutScore and LayoutCache share: the staff table, the keys and naturals per measure, the
// measure metrics, the system plans and the filling of one system onto a page.

#include "vl/engraving/Accidentals.h"
#include "vl/engraving/LayoutOptions.h"
#include "vl/engraving/LayoutPage.h"
#include "vl/engraving/LayoutScore.h"
#include "vl/engraving/MeasureMetrics.h"
#include "vl/engraving/VoiceLayout.h"

#include "ParallelFor.h"
#include "StaffTexts.h"

#include "vl/core/Score.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vl::engraving::layoutsteps
{

struct StaffTable
{
    std::vector<StaffSlot> slots;
    std::vector<std::size_t> firstSlotOfPart;
    double systemHeight = 0.0;

    double offset (std::size_t part, std::size_t staff) const { return slots[firstSlotOfPart[part] + staff].yOffset; }
};

StaffTable buildStaffTable (const vl::core::Score& score, const LayoutOptions& options);

/** Keys in effect per staff slot, one row of slots per measure. */
class KeyTable
{
public:
    KeyTable (const vl::core::Score& score, std::size_t measureCount, std::size_t slotCount);

    std::span<const std::int8_t> row (std::size_t measure) const { return { keys.data() + measure * slots, slots }; }
    std::size_t slotCount() const { return slots; }

private:
    std::size_t slots;
    std::vector<std::int8_t> keys;
};

/** The naturals of every staff's measure, worked out once for the spacing and the drawing; rows as KeyTable. */
class NaturalsTable
{
public:
    NaturalsTable() = default;
    NaturalsTable (const vl::core::Score& score, std::size_t measureCount, const KeyTable& keys);

    /** Grows or shrinks to measureCount rows; new rows are empty until recomputed. */
    void resize (std::size_t measureCount, std::size_t slotCount);
    void recompute (const vl::core::Score& score, std::size_t measure, const KeyTable& keys);

    std::span<const MeasureNaturals> row (std::size_t measure) const { return { naturals.data() + measure * slots, slots }; }

private:
    std::size_t slots = 0;
    std::vector<MeasureNaturals> naturals;
};

/** Each measure's metrics, the variant with the clef's room for measures that open a system, and the one
    the plans chose for every measure. */
struct MetricsColumns
{
    std::vector<MeasureMetrics> base;                   // the clef's room only in measure 0
    std::vector<std::optional<MeasureMetrics>> opening; // worked out when a system starts there
    std::vector<const MeasureMetrics*> used;            // set by planSystems

    MeasureMetrics computeBase (const vl::core::Score& score, std::size_t j, const LayoutOptions& options, const KeyTable& keys,
                                const NaturalsTable& naturals) const;
};

std::vector<SystemPlan> planSystems (const vl::core::Score& score, const LayoutOptions& options, double indent, MetricsColumns& metrics,
                                     const KeyTable& keys, const NaturalsTable& naturals);

void addHeader (const vl::core::Score& score, const LayoutOptions& options, LayoutPage& page, double& y);

double indentOf (const vl::core::Score& score);

/** First halves of ties broken by a system break, each with the index of the page that shows it. */
using BrokenHalves = std::vector<std::pair<std::size_t, CurveItem>>;

/** The time in effect once `time` is read; a signature with a zero field leaves `previous`. */
vl::core::Rational measureLengthAfter (const vl::core::TimeSignature& time, const vl::core::Rational& previous);

/** What filling a system carries to the next one. */
struct FillState
{
    std::vector<vl::core::Rational> measureLengths;           // per staff slot, the time in effect
    std::map<std::pair<std::size_t, int>, CarriedTies> ties {}; // per staff slot and voice index
    std::map<std::size_t, vl::core::Rational> beats {};          // per staff slot whose beams go by another beat than the quarter

    vl::core::Rational beatOf (std::size_t slot) const;
    void setBeat (std::size_t slot, const vl::core::Rational& beat);

    /** Drops entries without open ties, so that equal states compare equal. */
    void prune();

    bool operator== (const FillState&) const = default;
};

/** Everything one layout call shares while it fills the pages. */
struct PageFiller
{
    const vl::core::Score& score;
    const LayoutOptions& options;
    const EngravingDefaults& defaults;
    NoteMetrics noteMetrics;
    const StaffTable& table;
    const std::vector<const MeasureMetrics*>& metrics;
    const NaturalsTable& naturals;
    FillState state;
    std::vector<StaffTexts> staffTexts {}; // per staff slot, in the system being filled

    /** The items of staff s of part p in measure j, at x mx and width w of system k at y. */
    void addStaffMeasure (LayoutPage& page, const SystemPlan& plan, std::uint64_t k, std::size_t j, double mx, double w, double y,
                          std::size_t p, std::size_t s);
    void addSystem (LayoutPage& page, std::size_t k, const SystemPlan& plan, double y);

    /** addSystem with the staff measures' items put in by staffMeasure (page, j, p, s) instead of laid out. */
    void addSystemWith (LayoutPage& page, std::size_t k, const SystemPlan& plan, double y,
                        const std::function<void (LayoutPage&, std::size_t, std::size_t, std::size_t)>& staffMeasure);

    /** The first halves of ties the last system broke, each with the page that shows it, in drawing order. */
    BrokenHalves takeBrokenHalves();
};

/** Calls fn (j, x, width) for each measure of the plan, with the width its system stretches it to. */
template <typename Fn>
void forEachMeasureSpan (const SystemPlan& plan, const std::vector<const MeasureMetrics*>& metrics, Fn&& fn)
{
    double sum = 0.0;
    for (auto j = plan.firstMeasure; j < plan.endMeasure; ++j)
        sum += metrics[j]->totalWidth;
    const double stretch = sum != 0.0 ? plan.width / sum : 1.0;
    double mx = plan.x;
    for (auto j = plan.firstMeasure; j < plan.endMeasure; ++j)
    {
        const double w = stretch * metrics[j]->totalWidth;
        fn (std::size_t (j), mx, w);
        mx += w;
    }
}

/** layoutScore on up to `threads` threads; equal to it whatever the count. */
ScoreLayout layoutScoreOnThreads (const SmuflFontMetadata& font, const vl::core::Score& score, const LayoutOptions& options,
                                  std::size_t threads);

/** Where each system goes: its page and its y; pages are appended in order. */
struct SystemPlace
{
    std::size_t page = 0;
    double y = 0.0;

    bool operator== (const SystemPlace&) const = default;
};

/** The places of `count` systems after the header, and the first y after the header on page 0. */
std::vector<SystemPlace> placeSystems (const vl::core::Score& score, const LayoutOptions& options, double systemHeight,
                                       std::size_t count, double& headerEnd);

/** Every system filled onto its page, with what each starts from (one more for after the last) and the broken
    halves each sends, all equal to filling them one by one with `start`, which holds the state before the first. */
struct FilledPages
{
    std::vector<LayoutPage> pages;
    std::vector<FillState> entries;
    std::vector<BrokenHalves> halves;
};

/** Each staff through all systems on its own thread (what a staff carries belongs to it alone), then each page
    takes its systems' items in the order addSystem adds them. */
FilledPages fillPagesOnThreads (const PageFiller& start, const std::vector<SystemPlan>& plans, const std::vector<SystemPlace>& places,
                                double firstWidth, WorkerTeam& team);

} // namespace vl::engraving::layoutsteps
