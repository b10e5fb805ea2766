// The quiet X error handler goes in before JUCE opens the display; then one GUI initialiser.

#include "vl/testing/QuietX11Errors.h"

#include "support/JuceGui.h"

namespace {

class QuietX11Environment : public ::testing::Environment
{
public:
    void SetUp() override { vl::testing::installQuietX11ErrorHandler(); }
};

[[maybe_unused]] ::testing::Environment* const quietX11 =
    ::testing::AddGlobalTestEnvironment(new QuietX11Environment);

} // namespace

VL_JUCE_GUI_TEST_ENVIRONMENT;
