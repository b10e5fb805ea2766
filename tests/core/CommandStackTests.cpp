/*
 * Checks the undo and redo history of CommandStack on a score built from an empty spec. Commands
 * are handed over as unique_ptr, while the score is passed to each call separately. The tests mix
 * execute, undo, redo and markClean, then compare whole scores, stack depths, the dirty flag and
 * the change counter.
 */
#include "vl/core/CommandStack.h"
#include "vl/core/ScoreFactories.h"

#include "support/ExpectThrow.h"

#include <gtest/gtest.h>

using namespace vl::core;
using vl::test::expectThrowWithText;

namespace
{
// Throws before touching the score, so a test can see what the stack does with a command that
// never took effect.
struct Fails : ICommand
{
    std::string name() const override { return "Fails"; }
    void execute (Score&) override { throw std::runtime_error ("no"); }
    void undo (Score&) override {}
};

std::unique_ptr<ICommand> addMeasure() { return std::make_unique<AddMeasureCommand>(); }
} // namespace

TEST (CommandStack, UndoAndRedoWalkTheHistory)
{
    auto score = createScoreFromSpec ({});
    const auto before = score;
    CommandStack stack;
    EXPECT_FALSE (stack.undo (score));
    EXPECT_FALSE (stack.redo (score));

    stack.execute (score, addMeasure());
    const auto after = score;
    EXPECT_TRUE (stack.undo (score));
    EXPECT_EQ (score, before);
    EXPECT_TRUE (stack.redo (score));
    EXPECT_EQ (score, after);
    EXPECT_FALSE (stack.redo (score));
    expectThrowWithText<std::invalid_argument> ([&] { stack.execute (score, nullptr); }, "Cannot execute null command.");
}

TEST (CommandStack, CleanMarkFollowsTheSavedPosition)
{
    auto score = createScoreFromSpec ({});
    CommandStack stack;
    EXPECT_FALSE (stack.isDirty());
    stack.execute (score, addMeasure());
    EXPECT_TRUE (stack.isDirty());
    stack.undo (score);
    EXPECT_FALSE (stack.isDirty());
    stack.redo (score);
    stack.execute (score, addMeasure());
    stack.markClean(); // saved at depth 2
    EXPECT_FALSE (stack.isDirty());
    stack.undo (score);
    EXPECT_TRUE (stack.isDirty());
    stack.execute (score, addMeasure()); // the saved state is gone for good
    // The depth is 2 again, the same as when it was saved, but the second command is a new one, so
    // comparing depths alone would wrongly report a clean stack.
    EXPECT_TRUE (stack.isDirty());
    stack.undo (score);
    EXPECT_TRUE (stack.isDirty());
    stack.undo (score);
    EXPECT_TRUE (stack.isDirty());
    stack.markClean();
    EXPECT_FALSE (stack.isDirty());
}

TEST (CommandStack, AFailingCommandIsNotRecordedAndKeepsTheRedoStack)
{
    auto score = createScoreFromSpec ({});
    CommandStack stack;
    stack.execute (score, addMeasure());
    stack.undo (score);
    EXPECT_THROW (stack.execute (score, std::make_unique<Fails>()), std::runtime_error);
    // Depth 0 with one redo entry is the state from before the failure. If the redo entries were
    // dropped before the command had succeeded, the undone measure could not come back.
    EXPECT_EQ (stack.undoDepth(), 0u);
    EXPECT_EQ (stack.redoDepth(), 1u);
    EXPECT_FALSE (stack.isDirty());
    EXPECT_TRUE (stack.redo (score));
}

TEST (CommandStack, ChangeCountMovesOnEveryChangeAndOnNothingElse)
{
    auto score = createScoreFromSpec ({});
    CommandStack stack;
    EXPECT_EQ (stack.changeCount(), 0u);
    stack.execute (score, addMeasure());
    EXPECT_EQ (stack.changeCount(), 1u);
    EXPECT_ANY_THROW (stack.execute (score, std::make_unique<Fails>()));
    EXPECT_FALSE (stack.redo (score)); // nothing to redo: no change
    stack.markClean();
    EXPECT_EQ (stack.changeCount(), 1u);
    stack.undo (score);
    stack.redo (score);
    // Back at the same score after undo and redo, but two changes happened on the way.
    EXPECT_EQ (stack.changeCount(), 3u);
}
