#pragma once
// Undoable changes of a score: the command interface, the five concrete commands and the
// compound command that runs several as one undo step with roll-back. UI thread only.

#include "vl/core/Score.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vl::core
{

/** Executed and undone alternately on the same score; a second execute (redo) gives the same result. */
class ICommand
{
public:
    virtual ~ICommand() = default;
    virtual std::string name() const = 0;
    virtual void execute (Score& score) = 0;
    virtual void undo (Score& score) = 0;
};

/** Children run in order as one step; a child that throws rolls back the ones before it. */
class CompoundCommand : public ICommand
{
public:
    explicit CompoundCommand (std::string name);

    void add (std::unique_ptr<ICommand> command);
    std::size_t size() const noexcept { return children.size(); }
    bool empty() const noexcept { return children.empty(); }

    std::string name() const override { return commandName; }
    void execute (Score& score) override;
    void undo (Score& score) override;

private:
    std::string commandName;
    std::vector<std::unique_ptr<ICommand>> children;
};

/** Adds an empty measure to every staff, at insertIndex or at the end. */
class AddMeasureCommand : public ICommand
{
public:
    explicit AddMeasureCommand (std::optional<std::size_t> insertIndex = std::nullopt);

    std::string name() const override { return "Add Measure"; }
    void execute (Score& score) override;
    void undo (Score& score) override;

private:
    std::optional<std::size_t> insertIndex;
    std::size_t insertedAt = 0;
};

/** Inserts an element, giving it and its chord notes fresh ids on the first execute. */
class InsertElementCommand : public ICommand
{
public:
    InsertElementCommand (ElementLocation target, NotationElement element);

    std::string name() const override { return "Insert Notation Element"; }
    void execute (Score& score) override;
    void undo (Score& score) override;

    const NotationElement& element() const noexcept { return held; }

private:
    ElementLocation target;
    NotationElement held;
    bool createdVoice = false;
};

class RemoveElementCommand : public ICommand
{
public:
    explicit RemoveElementCommand (ElementId id);

    std::string name() const override { return "Remove Notation Element"; }
    void execute (Score& score) override;
    void undo (Score& score) override;

private:
    ElementId id;
    std::optional<ElementLocation> location;
    std::optional<NotationElement> removed;
};

/** Sets the fields given; an absent value leaves that field as it is. */
class SetMeasureSignatureCommand : public ICommand
{
public:
    SetMeasureSignatureCommand (std::size_t partIndex, std::size_t staffIndex, std::size_t measureIndex,
                                std::optional<TimeSignature> newTimeSignature,
                                std::optional<KeySignature> newKeySignature,
                                std::optional<BarlineType> newEndBarline = std::nullopt);

    std::string name() const override { return "Set Measure Signatures"; }
    void execute (Score& score) override;
    void undo (Score& score) override;

private:
    std::size_t partIndex, staffIndex, measureIndex;
    std::optional<TimeSignature> newTimeSignature;
    std::optional<KeySignature> newKeySignature;
    std::optional<BarlineType> newEndBarline;
    std::optional<TimeSignature> previousTimeSignature;
    std::optional<KeySignature> previousKeySignature;
    BarlineType previousEndBarline = BarlineType::Normal;
};

/** Transposes chords and chord symbols; all or nothing: a failing id or pitch changes nothing. */
class TransposeElementsCommand : public ICommand
{
public:
    TransposeElementsCommand (std::vector<ElementId> ids, int semitones, bool preferFlats);

    std::string name() const override { return "Transpose Elements"; }
    void execute (Score& score) override;
    void undo (Score& score) override;

private:
    std::vector<ElementId> ids;
    int semitones;
    bool preferFlats;
    std::vector<std::pair<ElementId, std::vector<Pitch>>> saved;
};

} // namespace vl::core
