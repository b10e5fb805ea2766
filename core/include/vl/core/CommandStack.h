#pragma once
// The undo and redo history of one document, with the saved position behind the " *" mark. UI thread only.

#include "vl/core/Commands.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vl::core
{

class CommandStack
{
public:
    CommandStack() = default;
    CommandStack (const CommandStack&) = delete;
    CommandStack& operator= (const CommandStack&) = delete;
    CommandStack (CommandStack&&) noexcept = default;
    CommandStack& operator= (CommandStack&&) noexcept = default;
    ~CommandStack();

    /** A command that throws is destroyed and nothing is recorded. */
    void execute (Score& score, std::unique_ptr<ICommand> command);
    bool undo (Score& score);
    bool redo (Score& score);

    bool isDirty() const;
    void markClean();

    std::size_t undoDepth() const noexcept { return undoStack.size(); }
    std::size_t redoDepth() const noexcept { return redoStack.size(); }

    /** Counts every execute, undo and redo that changed the score, so a caller can tell whether the
        score moved on since it last looked without comparing scores. */
    std::uint64_t changeCount() const noexcept { return changes; }

private:
    std::vector<std::unique_ptr<ICommand>> undoStack;
    std::vector<std::unique_ptr<ICommand>> redoStack;
    std::optional<std::size_t> cleanIndex { 0 };
    std::uint64_t changes = 0;
};

} // namespace vl::core
