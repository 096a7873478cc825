#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app_state.h"
#include "platform/test_hooks.h"
#include "temp_dir.h"

// Each test starts from an empty window system, the all-zero program state
// of start-up and a home folder of its own (where the Open dialog starts).
class DesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QString why_not;
        if (!EnsureTestApplication(&why_not)) {
            GTEST_SKIP() << "no Qt application: " << why_not.toStdString();
        }
        ResetWindowSystem();
        app = AppState{};
        home_ = files_.path() + "home";
        std::filesystem::create_directory(home_);
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override { ResetWindowSystem(); }

    TempDir files_;
    std::string home_;
};
