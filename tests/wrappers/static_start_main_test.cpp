// Before the Core runtime starts: the static format collection was built
// during static initialisation, and a failed check there reads no record
// (the error slot does not exist yet) and still throws the code's exception.
#include <gtest/gtest.h>

#include "KCore.h"
#include "KError.h"
#include "wxKImages.h"

using namespace Vantor;
using namespace Vantor::Images;

namespace {

int g_countBeforeStart = -1;
wxString g_checkBeforeStart;

}  // namespace

TEST(WrapperStaticStart, FormatsAndChecksWorkBeforeTheCoreStarts) {
    EXPECT_EQ(g_countBeforeStart, 7);
    EXPECT_EQ(g_checkBeforeStart.ToStdWstring(), L"wxKArgumentException: Invalid argument");
    // Once started, the same collection is served.
    EXPECT_EQ(wxKImageFormat::GetImageFormats().GetCount(), 7);
    EXPECT_EQ(wxKImageFormat::GetImageFormats().GetVersion(), 1);
}

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    try {
        g_countBeforeStart = wxKImageFormat::GetImageFormats().GetCount();
        KCheck(-10);
    } catch (wxKException *e) {
        g_checkBeforeStart = e->ToString();
        delete e;
    }
    KCoreStart();
    int result = RUN_ALL_TESTS();
    KCoreStop();
    return result;
}
