// The renderer window under Xvfb: the window it makes, move detection, and the SDL event-filter
// chain (the renderer first, then whatever filter was there before it).
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "render/core/application_window.h"

namespace dravix {
namespace {

// Notes the type of each event it is shown and returns true for SDL_USEREVENT alone, so a test can
// tell an event that stopped here from one that was passed on to the earlier filter.
struct ConsumingListener : ApplicationWindow::Listener {
    bool usesSDLEventFilter() override { return true; }
    bool sdlEventFilter(SDL_Event* event) override {
        seen.push_back(event->type);
        return event->type == SDL_USEREVENT;  // consumes only user events
    }
    std::vector<uint32_t> seen;
};

// Global because SDL takes the filter as a plain function pointer. It outlives a test, so a test
// clears it before relying on its contents.
std::vector<uint32_t> gEarlierFilterSaw;
int SDLCALL earlierFilter(void*, SDL_Event* event) {
    gEarlierFilterSaw.push_back(event->type);
    // For an SDL filter, 1 lets the event into the queue and 0 drops it.
    return 1;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
    void TearDown() override { SDL_Quit(); }
};

TEST_F(WindowTest, MakesTheRendererWindowAndNoticesMoves) {
    ConsumingListener listener;
    {
        ApplicationWindow window;
        ASSERT_TRUE(window.create("Dravix", &listener));
        int w = 0, h = 0;
        SDL_GetWindowSize(window.sdlWindow, &w, &h);
        EXPECT_EQ(w, 1280);
        EXPECT_EQ(h, 720);
        EXPECT_STREQ(SDL_GetWindowTitle(window.sdlWindow), "Dravix");
        EXPECT_TRUE(SDL_GetWindowFlags(window.sdlWindow) & SDL_WINDOW_RESIZABLE);
        // The first call counts as a move; the second, with the window still in the same place,
        // does not.
        EXPECT_TRUE(window.detectWindowMoved());
        EXPECT_FALSE(window.detectWindowMoved());
        window.lastPosition[0] += 10;  // as if the window had been elsewhere
        EXPECT_TRUE(window.detectWindowMoved());
        window.detectRefreshRate();
        // A rate ending in 9, such as 59 or 119, must not come out of the detection.
        EXPECT_NE(window.getRefreshRate() % 10, 9u);
        SDL_DestroyWindow(window.sdlWindow);
    }
}

TEST_F(WindowTest, EarlierFilterGetsEveryEventTheRendererDoesNotConsume) {
    gEarlierFilterSaw.clear();
    SDL_SetEventFilter(&earlierFilter, nullptr);
    ConsumingListener listener;
    SDL_Window* sdlWindow = nullptr;
    {
        ApplicationWindow window;
        ASSERT_TRUE(window.create("Dravix", &listener));
        // Copied out because the SDL window is destroyed below, after the ApplicationWindow has
        // gone.
        sdlWindow = window.sdlWindow;
        window.updateEventFilter();
        window.updateEventFilter();  // installed once
        // Drops whatever window creation produced, so both lists hold just the two events pushed
        // next.
        gEarlierFilterSaw.clear();
        listener.seen.clear();
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        SDL_PushEvent(&event);
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = SDLK_F3;
        SDL_PushEvent(&event);
        // SDL_PushEvent runs the filter inside the call, so the lists can be checked without
        // pumping events. A filter installed twice would show up here as repeated entries.
        EXPECT_EQ(listener.seen, (std::vector<uint32_t>{SDL_USEREVENT, SDL_KEYDOWN}));
        EXPECT_EQ(gEarlierFilterSaw, std::vector<uint32_t>{SDL_KEYDOWN});
    }
    // The window is gone: the earlier filter is back in place.
    SDL_EventFilter current = nullptr;
    void* data = nullptr;
    ASSERT_EQ(SDL_GetEventFilter(&current, &data), SDL_TRUE);
    EXPECT_EQ(current, &earlierFilter);
    SDL_DestroyWindow(sdlWindow);
    SDL_SetEventFilter(nullptr, nullptr);
}

TEST_F(WindowTest, AttachTakesTheWindowItIsLent) {
    // This must be the first window made since SetUp, because SDL counts window ids from 1 after
    // each video initialisation.
    SDL_Window* lent = SDL_CreateWindow("Lent", 0, 0, 320, 240, 0);
    ASSERT_NE(lent, nullptr);
    ConsumingListener listener;
    ApplicationWindow window;
    window.attach(nullptr, &listener);
    EXPECT_EQ(window.sdlWindow, lent);  // the SDL window with id 1
    SDL_DestroyWindow(lent);
}

}  // namespace
}  // namespace dravix
