#include "platform/backend/sdl/sdl_display.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_display.h"

namespace ui {
namespace {

class SdlDisplay;
SdlDisplay *active_display = nullptr;
std::function<void()> quit_handler;

// One window showing a canvas, scaled by a whole factor.
struct SdlScreen {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *texture = nullptr;
    int width = 0, height = 0, scale = 1;

    SdlScreen() = default;
    SdlScreen(const SdlScreen &) = delete;
    SdlScreen &operator=(const SdlScreen &) = delete;
    ~SdlScreen() {
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
    }
    void present(const cg::Canvas &canvas) {
        if (canvas.width <= 0 || canvas.height <= 0 || !renderer) return;
        if (!texture || canvas.width != width || canvas.height != height) {
            if (texture) SDL_DestroyTexture(texture);
            texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                        canvas.width, canvas.height);
            width = canvas.width;
            height = canvas.height;
            SDL_SetWindowSize(window, canvas.width * scale, canvas.height * scale);
        }
        if (!texture) return;
        // Words 0x00RRGGBB are SDL's RGB888 as they stand: no conversion.
        SDL_UpdateTexture(texture, nullptr, canvas.pixels.data(), canvas.width * 4);
        redraw();
    }
    void redraw() {
        if (!renderer) return;
        SDL_RenderClear(renderer);
        if (texture) SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    }
    bool shows(uint32_t window_id) const { return window && window_id == SDL_GetWindowID(window); }
};

class SdlDisplay : public DisplayBackend, public ns::RunLoopWaiter {
  public:
    SdlDisplay(SDL_Window *window, SDL_Renderer *renderer, int scale, uint32_t wake_event)
        : wake_event_(wake_event) {
        phone_.window = window;
        phone_.renderer = renderer;
        phone_.scale = scale;
    }

    void present(const cg::Canvas &canvas) override { phone_.present(canvas); }

    // The TV gets a second window, opened with its first picture; it stays open, as the TV
    // keeps showing its window until the application ends.
    void presentExternal(const cg::Canvas &canvas) override {
        if (canvas.width <= 0 || canvas.height <= 0 || tv_failed_) return;
        if (!tv_.window) {
            tv_.window = SDL_CreateWindow("tovimar TV out", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          canvas.width, canvas.height, 0);
            tv_.renderer = tv_.window ? SDL_CreateRenderer(tv_.window, -1, 0) : nullptr;
            if (!tv_.renderer) {
                std::fprintf(stderr, "tovimar: no TV-out window (%s)\n", SDL_GetError());
                tv_failed_ = true;
                return;
            }
        }
        tv_.present(canvas);
    }

    bool hasWindow() const override { return true; }

    void wait(int64_t timeout_us) override {
        SDL_Event event;
        int got;
        if (timeout_us < 0) {
            got = SDL_WaitEvent(&event);
        } else {
            got = SDL_WaitEventTimeout(
                &event, static_cast<int>(std::min<int64_t>((timeout_us + 999) / 1000, 1 << 30)));
        }
        if (!got) return;
        handle(event);
        while (SDL_PollEvent(&event)) handle(event);
    }

    void wake() override {
        SDL_Event event{};
        event.type = wake_event_;
        SDL_PushEvent(&event);
    }

  private:
    cg::CGPoint toCanvas(int x, int y) const {
        return {static_cast<double>(x) / phone_.scale, static_cast<double>(y) / phone_.scale};
    }

    void handle(const SDL_Event &event) {
        switch (event.type) {
            case SDL_QUIT:
                if (quit_handler) quit_handler();
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                    if (tv_.shows(event.window.windowID)) {
                        tv_.redraw();
                    } else {
                        phone_.redraw();
                    }
                } else if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                    // SDL quits by itself only when the last window closes: with the TV window
                    // open, closing the phone's window must quit.
                    if (tv_.shows(event.window.windowID)) {
                        SDL_HideWindow(tv_.window);
                    } else if (tv_.window && quit_handler) {
                        quit_handler();
                    }
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (event.button.button == SDL_BUTTON_LEFT && !tv_.shows(event.button.windowID)) {
                    pressed_ = true;
                    Display::shared().deliverTouch(TouchPhase::Began,
                                                   toCanvas(event.button.x, event.button.y));
                }
                break;
            case SDL_MOUSEMOTION:
                if (pressed_ && !tv_.shows(event.motion.windowID))
                    Display::shared().deliverTouch(TouchPhase::Moved,
                                                   toCanvas(event.motion.x, event.motion.y));
                break;
            case SDL_MOUSEBUTTONUP:
                if (event.button.button == SDL_BUTTON_LEFT && pressed_) {
                    pressed_ = false;
                    Display::shared().deliverTouch(TouchPhase::Ended,
                                                   toCanvas(event.button.x, event.button.y));
                }
                break;
            case SDL_TEXTINPUT:
                // While a field takes the keyboard, + and - are text, not volume.
                if (UIResponder::firstResponder()) deliverText(event.text.text);
                break;
            case SDL_KEYDOWN:
                key(event.key.keysym.sym);
                break;
            default:
                break;  // the wake-up event only ends the wait
        }
    }

    void key(SDL_Keycode sym) {
        switch (sym) {
            case SDLK_RETURN:
            case SDLK_KP_ENTER:
                deliverKey(Key::Return);
                break;
            case SDLK_BACKSPACE:
                deliverKey(Key::Backspace);
                break;
            case SDLK_ESCAPE:
                deliverKey(Key::Home);
                break;
            case SDLK_PLUS:
            case SDLK_EQUALS:
            case SDLK_KP_PLUS:
                if (!UIResponder::firstResponder()) deliverKey(Key::VolumeUp);
                break;
            case SDLK_MINUS:
            case SDLK_KP_MINUS:
                if (!UIResponder::firstResponder()) deliverKey(Key::VolumeDown);
                break;
            default:
                break;
        }
    }

    SdlScreen phone_;
    SdlScreen tv_;
    bool tv_failed_ = false;
    uint32_t wake_event_;
    bool pressed_ = false;
};

bool displayPresent() {
    auto set = [](const char *name) {
        const char *value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("SDL_VIDEODRIVER");
}

}  // namespace

bool sdlDisplayStart(int scale) {
    NS_ASSERT_MAIN_THREAD();
    if (active_display) return true;
    if (!displayPresent()) return false;
    if (scale < 1) scale = 1;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "tovimar: no window (%s), running headless\n", SDL_GetError());
        return false;
    }
    uint32_t wake_event = SDL_RegisterEvents(1);
    SDL_Window *window = SDL_CreateWindow("tovimar", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          320 * scale, 480 * scale, 0);
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (!window || !renderer || wake_event == static_cast<uint32_t>(-1)) {
        std::fprintf(stderr, "tovimar: no window (%s), running headless\n", SDL_GetError());
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    auto display = std::make_unique<SdlDisplay>(window, renderer, scale, wake_event);
    active_display = display.get();
    if (!quit_handler) quit_handler = [] { ns::RunLoop::main().stop(); };
    ns::RunLoop::main().setWaiter(active_display);
    Display::shared().setBackend(std::move(display));
    Display::shared().setNeedsComposite();
    return true;
}

void sdlDisplayStop() {
    NS_ASSERT_MAIN_THREAD();
    if (!active_display) return;
    ns::RunLoop::main().setWaiter(nullptr);
    Display::shared().setBackend(nullptr);
    active_display = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
}

bool sdlDisplayActive() {
    return active_display != nullptr;
}

void sdlDisplaySetQuitHandler(std::function<void()> handler) {
    quit_handler = std::move(handler);
}

bool sdlDisplayPushInput(const SdlInput &input) {
    if (!active_display) return false;
    SDL_Event event{};
    switch (input.kind) {
        case SdlInputKind::MouseDown:
        case SdlInputKind::MouseUp:
            event.type = input.kind == SdlInputKind::MouseDown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            event.button.button = SDL_BUTTON_LEFT;
            event.button.x = input.x;
            event.button.y = input.y;
            break;
        case SdlInputKind::MouseMove:
            event.type = SDL_MOUSEMOTION;
            event.motion.x = input.x;
            event.motion.y = input.y;
            break;
        case SdlInputKind::Text:
            if (input.text.size() >= sizeof event.text.text) return false;
            event.type = SDL_TEXTINPUT;
            std::memcpy(event.text.text, input.text.c_str(), input.text.size() + 1);
            break;
        case SdlInputKind::Key:
            event.type = SDL_KEYDOWN;
            event.key.keysym.sym = SDL_GetKeyFromName(input.text.c_str());
            if (event.key.keysym.sym == SDLK_UNKNOWN) return false;
            break;
        case SdlInputKind::Close:
            event.type = SDL_QUIT;
            break;
    }
    return SDL_PushEvent(&event) == 1;
}

}  // namespace ui
