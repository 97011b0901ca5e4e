#include "mainwindow/StartupOptions.h"

#include <gtest/gtest.h>

#include <memory>

// The filter plug-in's UI library hands the window a record it leaves at its defaults,
// so the defaults have to describe that deliverable's window.
TEST(StartupOptions, DefaultsDescribeTheHostImageEditor) {
    const auto options = std::make_unique<StartupOptions>();
    EXPECT_FALSE(options->standaloneProgram) << "menu bar shown";
    EXPECT_FALSE(options->fileMode) << "edits files instead of the host image";
    EXPECT_TRUE(options->rawAdjustmentsHidden);
    EXPECT_FALSE(options->multiImageView);
    EXPECT_FALSE(options->preloadEnabled);
    EXPECT_FALSE(options->hostApplyMode);
    EXPECT_FALSE(options->jobMode);
    EXPECT_FALSE(options->partnerBuild);
    EXPECT_FALSE(options->batchwellAvailable);
    EXPECT_TRUE(options->rightToolBarToggleVisible);
    EXPECT_TRUE(options->presetMenuButtonVisible);
    EXPECT_FLOAT_EQ(options->saveJpegQuality, 0.93f);
    EXPECT_EQ(options->preloadSizeRatio, 5);
    EXPECT_EQ(options->lowResPreloadLimit, 50);
    EXPECT_EQ(options->fullResPreloadLimit, 2);
    EXPECT_TRUE(options->filesToOpen.isEmpty());
    EXPECT_TRUE(options->defaultPresetName.isEmpty());
    EXPECT_TRUE(options->learningProgramPath.isEmpty());
    // No job is started without a preset name.
    EXPECT_TRUE(options->jobConfiguration.presetName.isEmpty());
    EXPECT_TRUE(options->jobConfiguration.preset.isNull());
}
