// The display profile from a real X server: a private Xvfb started for the test.
#include <gtest/gtest.h>

#include <string>

#include "vmsys/colour.h"
//
#include "private_x_server.h"

namespace vc = vmsys::colour;

namespace {

TEST(DisplayProfile, RootWindowPropertyAndSetting) {
    vmtest::PrivateXServer server;
    if (!server.connection()) GTEST_SKIP() << "no X server could be started";
    EXPECT_TRUE(vc::displayProfile("").empty());  // no property yet: identity

    const vc::ProfileBytes adobe = vc::buildProfile(vc::StandardProfile::AdobeCompatible);
    server.setRootProfile(adobe);
    EXPECT_EQ(vc::displayProfile(""), adobe);

    const vc::ProfileBytes prophoto = vc::buildProfile(vc::StandardProfile::ProPhoto);
    const std::string setting = ::testing::TempDir() + "/display_setting.icm";
    ASSERT_TRUE(vc::writeProfileFile(prophoto, setting));
    EXPECT_EQ(vc::displayProfile(setting), prophoto);
    EXPECT_EQ(vc::displayProfile("/nonexistent.icm"), adobe);

    server.setRootProfile(vc::ProfileBytes(300, 0x33));  // not a profile
    EXPECT_TRUE(vc::displayProfile("").empty());
    server.removeRootProperty("_ICC_PROFILE");
    EXPECT_TRUE(vc::displayProfile("").empty());
}

}  // namespace
