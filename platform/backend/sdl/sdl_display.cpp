#include "platform/backend/sdl/sdl_display.h"

#include <SDL.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/backend/sdl/x_connection.h"
#include "platform/foundation/run_loop.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_display.h"

namespace ui {
namespace {

class SdlDisplay;
SdlDisplay *active_display = nullptr;
std::function<void()> quit_handler;
std::function<void()> gone_handler;
// Set once the display has gone away: from then on nothing calls SDL's video, which would wait
// on the dead connection for ever.
std::atomic<bool> display_gone{false};
// How long the run may take to end once its display has gone, whatever it was doing.
constexpr auto gone_display_end_bound = std::chrono::milliseconds(750);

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
        if (display_gone.load()) return;
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
    }
    void present(const cg::Canvas &canvas) {
        if (canvas.width <= 0 || canvas.height <= 0 || !renderer || display_gone.load()) return;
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
        if (!renderer || display_gone.load()) return;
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

    // The TV gets a second window, opened with its first picture beside the phone's, never over
    // it; it stays open, as the TV keeps showing its window until the application ends.
    void presentExternal(const cg::Canvas &canvas) override {
        if (canvas.width <= 0 || canvas.height <= 0 || tv_failed_ || display_gone.load()) return;
        if (!tv_.window) {
            SDL_Point at = besidePhone(canvas.width);
            tv_.window = SDL_CreateWindow("tovimar TV out", at.x, at.y, canvas.width, canvas.height, 0);
            tv_.renderer = tv_.window ? SDL_CreateRenderer(tv_.window, -1, 0) : nullptr;
            if (!tv_.renderer) {
                std::fprintf(stderr, "%s: no TV-out window (%s)\n", program_invocation_short_name,
                             SDL_GetError());
                tv_failed_ = true;
                return;
            }
            // The phone stays the key window, as the player screen makes it again.
            SDL_RaiseWindow(phone_.window);
        }
        tv_.present(canvas);
    }

    SDL_Window *phoneWindow() const { return phone_.window; }
    SDL_Window *tvWindow() const { return tv_.window; }

    bool hasWindow() const override { return true; }

    void wait(int64_t timeout_us) override {
        if (display_gone.load()) return;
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
        if (display_gone.load()) return;
        SDL_Event event{};
        event.type = wake_event_;
        SDL_PushEvent(&event);
    }

  private:
    // Where a TV window `width` wide goes: right of the phone's window (frames counted), else
    // left of it; when neither side has room on the display, the phone's window moves over so
    // that the two stand side by side in the middle.
    SDL_Point besidePhone(int width) const {
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(phone_.window, &x, &y);
        SDL_GetWindowSize(phone_.window, &w, &h);
        int top = 0, left = 0, bottom = 0, right = 0;
        SDL_GetWindowBordersSize(phone_.window, &top, &left, &bottom, &right);
        const int gap = 8, step = right + gap + left;
        SDL_Point at{x + w + step, y};
        SDL_Rect usable{};
        int display = SDL_GetWindowDisplayIndex(phone_.window);
        if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) return at;
        int end = usable.x + usable.w;
        if (at.x + width + right <= end) return at;
        if (x - step - width >= usable.x + left) return {x - step - width, y};
        int pair = left + w + step + width + right;
        if (pair <= usable.w) {
            int phone_x = usable.x + (usable.w - pair) / 2 + left;
            SDL_SetWindowPosition(phone_.window, phone_x, y);
            return {phone_x + w + step, y};
        }
        return at;
    }

    cg::CGPoint toCanvas(int x, int y) const {
        return {static_cast<double>(x) / phone_.scale, static_cast<double>(y) / phone_.scale};
    }

    static bool isKeyboard(const SDL_Event &event) {
        return event.type == SDL_KEYDOWN || event.type == SDL_KEYUP || event.type == SDL_TEXTINPUT ||
               event.type == SDL_TEXTEDITING;
    }

    // The window an input event came from; 0 for events of no window.
    static uint32_t windowOf(const SDL_Event &event) {
        switch (event.type) {
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                return event.button.windowID;
            case SDL_MOUSEMOTION:
                return event.motion.windowID;
            case SDL_MOUSEWHEEL:
                return event.wheel.windowID;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                return event.key.windowID;
            case SDL_TEXTINPUT:
                return event.text.windowID;
            case SDL_TEXTEDITING:
                return event.edit.windowID;
            default:
                return 0;
        }
    }

    void handle(const SDL_Event &event) {
        // The TV is no input device: its window's pointer events reach nothing. Without a window
        // manager the keyboard focus stays with the window opened last, the TV's, and a click
        // cannot move it back: keys and text that reach it are the phone's.
        if (tv_.shows(windowOf(event)) && !isKeyboard(event)) return;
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
                if (event.button.button == SDL_BUTTON_LEFT) {
                    pressed_ = true;
                    Display::shared().deliverTouch(TouchPhase::Began,
                                                   toCanvas(event.button.x, event.button.y));
                }
                break;
            case SDL_MOUSEMOTION:
                if (pressed_)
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
                // The home button; a program without an application (the developer tool's
                // windows) ends as when its window is closed.
                if (UIApplication::sharedApplication() || !quit_handler)
                    deliverKey(Key::Home);
                else
                    quit_handler();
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

// A driver that shows nothing, which SDL falls back to when the display named cannot be
// reached; only one asked for by name (as tests do) stands for a window.
bool screenlessFallback() {
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0)) return false;
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    return !asked || strcasecmp(asked, driver) != 0;
}

// Ends the process with the line that says why and a failing status, without the destructors
// that would call SDL on the dead connection; once only, whichever thread comes first.
[[noreturn]] void endForGoneDisplay() {
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        for (;;) pause();
    }
    std::fflush(stdout);
    const std::string line = std::string(program_invocation_short_name) + ": the display went away\n";
    ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;
    _exit(1);
}

bool gone_handler_started = false;

// The end as the program asked for it (the application's home button), on the main thread.
[[noreturn]] void endOnMainThread() {
    if (!gone_handler_started) {
        gone_handler_started = true;
        if (gone_handler) gone_handler();
    }
    endForGoneDisplay();
}

// Xlib's report of the lost connection, on the thread that found it. It never returns: Xlib
// would call exit().
void displayWentAway() {
    if (!display_gone.exchange(true)) {
        // The main loop waits on its own from now on.
        ns::RunLoop::main().setWaiter(nullptr);
        // An end that hangs (a read stuck on the network) still ends in time.
        std::thread([] {
            std::this_thread::sleep_for(gone_display_end_bound);
            endForGoneDisplay();
        }).detach();
    }
    if (ns::isMainThread()) endOnMainThread();
    // The main thread ends the run on its loop's next turn, or when it finds the connection
    // gone itself.
    ns::RunLoop::main().post([] {
        if (!gone_handler_started) endOnMainThread();
    });
    for (;;) pause();
}

}  // namespace

bool sdlDisplayStart(int scale) {
    NS_ASSERT_MAIN_THREAD();
    if (active_display) return true;
    if (!displayPresent()) return false;
    if (scale < 1) scale = 1;
    // SDL would capture a held mouse for the window with the keyboard focus, which may be the
    // TV's: a drag in the phone's window would then arrive as the TV window's.
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    // The display may go while SDL opens it and makes the window: Xlib's own answer, exit(),
    // must never be the one taken.
    xConnectionOnLost(displayWentAway);
    // Drawn on the processor and shown through Xlib alone, whose every call reports a lost
    // server to the handler above. The GL driver talks to the server past Xlib and reads the
    // replies a lost server never sent: it crashed when the display went while the renderer was
    // being made. A 320 x 480 screen costs the processor next to nothing.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "%s: no window (%s), running headless\n", program_invocation_short_name,
                     SDL_GetError());
        return false;
    }
    if (screenlessFallback()) {
        std::fprintf(stderr, "%s: no window (the display cannot be reached), running headless\n",
                     program_invocation_short_name);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    uint32_t wake_event = SDL_RegisterEvents(1);
    SDL_Window *window = SDL_CreateWindow("tovimar", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          320 * scale, 480 * scale, 0);
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (!window || !renderer || wake_event == static_cast<uint32_t>(-1)) {
        std::fprintf(stderr, "%s: no window (%s), running headless\n", program_invocation_short_name,
                     SDL_GetError());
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
    if (display_gone.load()) return;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
}

bool sdlDisplayActive() {
    return active_display != nullptr;
}

void sdlDisplaySetQuitHandler(std::function<void()> handler) {
    quit_handler = std::move(handler);
}

void sdlDisplaySetGoneHandler(std::function<void()> handler) {
    gone_handler = std::move(handler);
}

bool sdlDisplayWindowFrames(SdlWindowFrame *phone, SdlWindowFrame *tv) {
    if (!active_display || !active_display->tvWindow() || display_gone.load()) return false;
    auto frame = [](SDL_Window *window, SdlWindowFrame *out) {
        SDL_GetWindowPosition(window, &out->x, &out->y);
        SDL_GetWindowSize(window, &out->width, &out->height);
    };
    frame(active_display->phoneWindow(), phone);
    frame(active_display->tvWindow(), tv);
    return true;
}

bool sdlDisplayPushInput(const SdlInput &input) {
    if (!active_display || display_gone.load()) return false;
    SDL_Window *from = input.tv ? active_display->tvWindow() : active_display->phoneWindow();
    if (!from) return false;
    uint32_t window = SDL_GetWindowID(from);
    SDL_Event event{};
    switch (input.kind) {
        case SdlInputKind::MouseDown:
        case SdlInputKind::MouseUp:
            event.type = input.kind == SdlInputKind::MouseDown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            event.button.button = SDL_BUTTON_LEFT;
            event.button.windowID = window;
            event.button.x = input.x;
            event.button.y = input.y;
            break;
        case SdlInputKind::MouseMove:
            event.type = SDL_MOUSEMOTION;
            event.motion.windowID = window;
            event.motion.state = SDL_BUTTON_LMASK;
            event.motion.x = input.x;
            event.motion.y = input.y;
            break;
        case SdlInputKind::Text:
            if (input.text.size() >= sizeof event.text.text) return false;
            event.type = SDL_TEXTINPUT;
            event.text.windowID = window;
            std::memcpy(event.text.text, input.text.c_str(), input.text.size() + 1);
            break;
        case SdlInputKind::Key:
            event.type = SDL_KEYDOWN;
            event.key.windowID = window;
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
