#pragma once

// Drives the real Qt dialogs of a modal call from outside it: a list of
// steps, each waiting for a condition and then acting as a user would.

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "platform/test_hooks.h"
#include "platform/windows.h"
#include "resources/korvex_resources.h"

class UiScript {
  public:
    UiScript();
    ~UiScript();

    // Waits until `ready()` holds, then runs `act()`. Each step is polled by
    // a timer of its own and acts from a queued call, so that an action
    // which opens a nested modal loop never stalls the steps after it.
    void Then(std::string what, std::function<bool()> ready, std::function<void()> act);
    // Starts polling and arms a watchdog that ends the process, naming the
    // step it waited for, if the script hangs.
    void Start();
    bool Finished() const { return next_ == steps_.size(); }

  private:
    struct Step {
        std::string what;
        std::function<bool()> ready;
        std::function<void()> act;
    };
    void Poll();

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    QObject context_;
};

// Each test starts with an application and an empty window system.
class PlatformTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    HINSTANCE instance() const { return InstanceForModule(&KorvexResources()); }
    // A shown 301 x 94 window of the program's style and menu, whose
    // procedure is `procedure`.
    HWND CreateMainWindow(WindowProc procedure);
};

// The widget of a kind that is the active modal one, or null.
template <typename Widget>
Widget* ActiveModal() {
    return qobject_cast<Widget*>(ActiveModalWidget());
}

// Waits (handling Qt events) until `ready()` or about five seconds pass.
bool WaitUntil(const std::function<bool()>& ready);
