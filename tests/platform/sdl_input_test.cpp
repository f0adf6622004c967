// The window's input as the views receive it: the mouse is the finger, typed text and Return
// and Backspace go to the first responder, Esc and closing the window are the home button, and
// + and - move the system volume unless a field takes the keyboard.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/backend/sdl/sdl_display.h"
#include "platform/celestial/AVSystemController.h"
#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_controls.h"
#include "platform/uikit/ui_display.h"

namespace {

struct App : ui::UIApplication, ui::UITextFieldDelegate {
    void applicationSuspend(ui::UIEvent *) override { suspends++; }
    bool textFieldShouldReturn(ui::UITextField *field) override {
        returned = field->text();
        field->resignFirstResponder();
        return true;
    }
    void pressed(ns::Object *) { presses++; }
    int suspends = 0, presses = 0;
    std::string returned;
};

ui::SdlInput mouse(ui::SdlInputKind kind, int x, int y) {
    return {kind, x, y, ""};
}
ui::SdlInput key(const char *name) {
    return {ui::SdlInputKind::Key, 0, 0, name};
}

void handle(std::initializer_list<ui::SdlInput> inputs) {
    for (const ui::SdlInput &input : inputs) ASSERT_TRUE(ui::sdlDisplayPushInput(input));
    // Each turn of the loop takes what SDL queued.
    for (int i = 0; i < 5; i++) ns::RunLoop::main().runOnce(20'000);
}

}  // namespace

TEST(SdlInput, MouseKeysAndWindowCloseReachTheViewsAndTheApplication) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ns::RunLoop::main().reset();
    ui::Display::shared().reset();
    if (!ui::sdlDisplayStart(1)) GTEST_SKIP() << "SDL cannot open its dummy video driver here";
    {
        auto app = ns::Ref<App>::adopt(new App());
        ui::sdlDisplaySetQuitHandler([] { ui::deliverKey(ui::Key::Home); });
        auto window = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 320, 480));
        auto button = ns::make<ui::UIButton>(cg::CGRectMake(10, 10, 100, 40));
        button->addTarget_action_forControlEvents(app.get(), SEL_OF(App, pressed),
                                                  ui::UIControlEventTouchUpInside);
        auto field = ns::make<ui::UITextField>(cg::CGRectMake(10, 100, 200, 30));
        field->setDelegate(app.get());
        window->addSubview(button.get());
        window->addSubview(field.get());
        window->makeKeyAndVisible();
        AVSystemController *avs = AVSystemController::sharedAVSystemController();
        avs->setActiveCategoryVolume(0.5f);
        ns::RunLoop::main().drain();

        handle({mouse(ui::SdlInputKind::MouseDown, 50, 30), mouse(ui::SdlInputKind::MouseUp, 52, 31)});
        EXPECT_EQ(app->presses, 1);
        handle({mouse(ui::SdlInputKind::MouseDown, 50, 30), mouse(ui::SdlInputKind::MouseMove, 200, 300),
                mouse(ui::SdlInputKind::MouseUp, 200, 300)});
        EXPECT_EQ(app->presses, 1);  // lifted outside the button

        handle({mouse(ui::SdlInputKind::MouseDown, 50, 110), mouse(ui::SdlInputKind::MouseUp, 50, 110)});
        ASSERT_TRUE(field->isFirstResponder());
        handle({{ui::SdlInputKind::Text, 0, 0, "ab+"}, key("+"), key("Backspace"), key("Return")});
        EXPECT_EQ(app->returned, "ab");
        float volume = 0;
        avs->getActiveCategoryVolume_andName(&volume, nullptr);
        EXPECT_FLOAT_EQ(volume, 0.5f);  // "+" was text while the field had the keyboard

        handle({key("+"), key("+"), key("-")});
        avs->getActiveCategoryVolume_andName(&volume, nullptr);
        EXPECT_FLOAT_EQ(volume, 0.5f + 1.0f / 16);

        handle({key("Escape"), ui::SdlInput{ui::SdlInputKind::Close, 0, 0, ""}});
        EXPECT_EQ(app->suspends, 2);
        avs->setActiveCategoryVolume(1.0f);
    }
    ui::sdlDisplaySetQuitHandler(nullptr);
    ui::sdlDisplayStop();
    ns::RunLoop::main().reset();
    ui::Display::shared().reset();
    unsetenv("SDL_VIDEODRIVER");
}

// A window shown without an application (the developer tool's) ends at Esc as when it is closed.
TEST(SdlInput, EscWithoutAnApplicationClosesTheWindow) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ns::RunLoop::main().reset();
    ui::Display::shared().reset();
    if (!ui::sdlDisplayStart(1)) GTEST_SKIP() << "SDL cannot open its dummy video driver here";
    ASSERT_EQ(ui::UIApplication::sharedApplication(), nullptr);
    static int closes;
    closes = 0;
    ui::sdlDisplaySetQuitHandler([] { closes++; });
    {
        auto window = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 320, 480));
        window->makeKeyAndVisible();
        ns::RunLoop::main().drain();
        handle({key("Escape")});
        EXPECT_EQ(closes, 1);
        handle({ui::SdlInput{ui::SdlInputKind::Close, 0, 0, ""}});
        EXPECT_EQ(closes, 2);
    }
    ui::sdlDisplaySetQuitHandler(nullptr);
    ui::sdlDisplayStop();
    ns::RunLoop::main().reset();
    ui::Display::shared().reset();
    unsetenv("SDL_VIDEODRIVER");
}

// With the TV output on, the TV's window opens beside the phone's, and the pointer in it reaches
// nothing: a drag that SDL reports partly for the TV window ends where the phone's window saw it
// end. Keys and text that SDL gives to the TV window (it keeps the keyboard focus where no
// window manager moves it) are the phone's.
TEST(SdlInput, TvWindowOpensBesideThePhoneAndOnlyItsKeysReachThePhone) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ns::RunLoop::main().reset();
    ui::Display::shared().reset();
    if (!ui::sdlDisplayStart(1)) GTEST_SKIP() << "SDL cannot open its dummy video driver here";
    {
        auto app = ns::Ref<App>::adopt(new App());
        auto window = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 320, 480));
        auto button = ns::make<ui::UIButton>(cg::CGRectMake(10, 10, 100, 40));
        button->addTarget_action_forControlEvents(app.get(), SEL_OF(App, pressed),
                                                  ui::UIControlEventTouchUpInside);
        auto slider = ns::make<ui::UISlider>(cg::CGRectMake(20, 100, 280, 20));
        slider->setContinuous(false);
        auto field = ns::make<ui::UITextField>(cg::CGRectMake(10, 200, 200, 30));
        field->setDelegate(app.get());
        window->addSubview(button.get());
        window->addSubview(slider.get());
        window->addSubview(field.get());
        window->makeKeyAndVisible();
        AVSystemController *avs = AVSystemController::sharedAVSystemController();
        avs->setActiveCategoryVolume(0.5f);
        auto tv = ns::make<ui::UIWindow>(cg::CGRectMake(0, 0, 720, 480));
        ui::Display::shared().setExternalWindow(tv.get());
        ui::Display::shared().composite();

        ui::SdlWindowFrame phone_frame, tv_frame;
        ASSERT_TRUE(ui::sdlDisplayWindowFrames(&phone_frame, &tv_frame));
        EXPECT_EQ(tv_frame.width, 720);
        EXPECT_TRUE(tv_frame.x >= phone_frame.x + phone_frame.width ||
                    tv_frame.x + tv_frame.width <= phone_frame.x)
            << "phone at " << phone_frame.x << ", TV at " << tv_frame.x;

        auto from_tv = [](ui::SdlInputKind kind, int x, int y) { return ui::SdlInput{kind, x, y, "", true}; };
        // A drag on the slider whose middle and release SDL gives to the TV window.
        handle({mouse(ui::SdlInputKind::MouseDown, 30, 110), mouse(ui::SdlInputKind::MouseMove, 160, 110),
                from_tv(ui::SdlInputKind::MouseMove, 700, 110), from_tv(ui::SdlInputKind::MouseUp, 700, 110),
                mouse(ui::SdlInputKind::MouseUp, 160, 110)});
        EXPECT_NEAR(slider->value(), 0.5f, 0.01f);
        // A tap in the TV window reaches nothing.
        handle({from_tv(ui::SdlInputKind::MouseDown, 50, 30), from_tv(ui::SdlInputKind::MouseUp, 50, 30)});
        EXPECT_EQ(app->presses, 0);
        handle({mouse(ui::SdlInputKind::MouseDown, 50, 30), mouse(ui::SdlInputKind::MouseUp, 50, 30)});
        EXPECT_EQ(app->presses, 1);

        // Keys and text given to the TV window: the volume, typing into the phone's field, Esc.
        auto tv_key = [](const char *name) { return ui::SdlInput{ui::SdlInputKind::Key, 0, 0, name, true}; };
        handle({tv_key("+"), tv_key("+"), tv_key("-")});
        float volume = 0;
        avs->getActiveCategoryVolume_andName(&volume, nullptr);
        EXPECT_FLOAT_EQ(volume, 0.5f + 1.0f / 16);
        handle({mouse(ui::SdlInputKind::MouseDown, 50, 210), mouse(ui::SdlInputKind::MouseUp, 50, 210)});
        ASSERT_TRUE(field->isFirstResponder());
        handle({ui::SdlInput{ui::SdlInputKind::Text, 0, 0, "TV", true}, tv_key("Return")});
        EXPECT_EQ(app->returned, "TV");
        handle({tv_key("Escape")});
        EXPECT_EQ(app->suspends, 1);
        avs->setActiveCategoryVolume(1.0f);
    }
    ui::sdlDisplayStop();
    ns::RunLoop::main().reset();
    ui::Display::shared().reset();
    unsetenv("SDL_VIDEODRIVER");
}
