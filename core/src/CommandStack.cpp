/*
 * Runs edit commands on a score and keeps them on two stacks for undo and redo. A command moves
 * between the stacks as it is undone and redone, and a new command empties the redo side. The
 * clean mark is a depth of the undo stack, so undoing or redoing back to it makes the score clean
 * again.
 */
#include "vl/core/CommandStack.h"

#include <stdexcept>

namespace vl::core
{

CommandStack::~CommandStack()
{
    redoStack.clear();
    undoStack.clear();
}

void CommandStack::execute (Score& score, std::unique_ptr<ICommand> command)
{
    if (command == nullptr)
        throw std::invalid_argument ("Cannot execute null command.");

    command->execute (score);

    // Marked at depth 3, undone to 2: a new command brings the depth back to 3 with different
    // content, so the mark must go first.
    if (cleanIndex.has_value() && *cleanIndex > undoStack.size())
        cleanIndex.reset();

    redoStack.clear();
    undoStack.push_back (std::move (command));
    ++changes;
}

bool CommandStack::undo (Score& score)
{
    if (undoStack.empty())
        return false;
    auto command = std::move (undoStack.back());
    undoStack.pop_back();
    command->undo (score);
    redoStack.push_back (std::move (command));
    ++changes;
    return true;
}

bool CommandStack::redo (Score& score)
{
    if (redoStack.empty())
        return false;
    auto command = std::move (redoStack.back());
    redoStack.pop_back();
    command->execute (score);
    undoStack.push_back (std::move (command));
    ++changes;
    return true;
}

bool CommandStack::isDirty() const
{
    return ! (cleanIndex.has_value() && *cleanIndex == undoStack.size());
}

void CommandStack::markClean()
{
    cleanIndex = undoStack.size();
}

} // namespace vl::core
