/*
 * Puts a FakeUi behind the engine's and the screen output's bridges for as long as the object
 * lives. The bridge functions are static and get no object, so they look the instance up through
 * `live` and return at once when it is null. They record under mutex_, and the accessors return
 * copies taken under the same lock, so a test may read the records while a player thread runs.
 */
#include "tests/support/fake_ui.h"

#include <atomic>

#include "engine/ui_bridge.h"
#include "output/screen_bridges.h"
#include "output/screen_state.h"

namespace {
std::atomic<FakeUi *> live{nullptr};
}

FakeUi::FakeUi() : buffer_(buffer_bytes, canary) {
    live.store(this);
    UiBridges bridges;
    bridges.note_playback_start = &FakeUi::note_playback_start;
    bridges.dismiss_player = &FakeUi::dismiss_player;
    bridges.show_connecting = &FakeUi::show_connecting;
    ui_bridges_install(bridges);
    screen_bridges_install(nullptr, &FakeUi::rotate);
    screen_buffer.store(buffer_.data());
}

// A bridge call that has already loaded `live` goes on using the object, so player threads must be
// done with it before it is destroyed.
FakeUi::~FakeUi() {
    screen_buffer.store(nullptr);
    ui_bridges_install(UiBridges{});
    screen_bridges_install(nullptr, nullptr);
    live.store(nullptr);
}

void FakeUi::note_playback_start() {
    FakeUi *ui = live.load();
    if (!ui) return;
    // The hook runs before mutex_ is taken, so it may call the accessors, which lock that
    // non-recursive mutex themselves.
    if (ui->on_note_playback_start) ui->on_note_playback_start();
    std::lock_guard lock(ui->mutex_);
    ui->note_calls_++;
}

void FakeUi::dismiss_player(uint64_t token) {
    FakeUi *ui = live.load();
    if (!ui) return;
    if (ui->on_dismiss) ui->on_dismiss(token);
    std::lock_guard lock(ui->mutex_);
    ui->dismissed_.push_back(token);
}

void FakeUi::show_connecting() {
    FakeUi *ui = live.load();
    if (!ui) return;
    std::lock_guard lock(ui->mutex_);
    ui->connecting_calls_++;
}

void FakeUi::rotate(int degrees) {
    FakeUi *ui = live.load();
    if (!ui) return;
    std::lock_guard lock(ui->mutex_);
    ui->rotations_.push_back(degrees);
}

int FakeUi::note_playback_start_calls() {
    std::lock_guard lock(mutex_);
    return note_calls_;
}

int FakeUi::show_connecting_calls() {
    std::lock_guard lock(mutex_);
    return connecting_calls_;
}

std::vector<uint64_t> FakeUi::dismissed() {
    std::lock_guard lock(mutex_);
    return dismissed_;
}

std::vector<int> FakeUi::rotations() {
    std::lock_guard lock(mutex_);
    return rotations_;
}

size_t FakeUi::cleared_prefix() {
    size_t n = 0;
    while (n < buffer_.size() && buffer_[n] == 0) n++;
    return n;
}

// After a hook cleared 8 bytes, cleared_prefix() gives 8 and rest_is_canary(8) is true; a `from`
// at or past the buffer's end gives true as well.
bool FakeUi::rest_is_canary(size_t from) {
    for (size_t i = from; i < buffer_.size(); i++)
        if (buffer_[i] != canary) return false;
    return true;
}

void FakeUi::refill_canary() {
    std::fill(buffer_.begin(), buffer_.end(), canary);
}
