#pragma once
// The single-view interface's two panels over the picture: the player panel at the bottom
// (pause or play, previous, next, stop, volume; a tap on the picture turns it full screen) and
// the status bar under the navigation bar (time, seek, repeat and random while playing; the
// browser's path and the maker's address while idle).

#include "platform/foundation/ns_timer.h"
#include "platform/uikit/ui_controls.h"

class PlayerView : public ui::UIView {
  public:
    explicit PlayerView(const cg::CGRect &frame);

    void controllerButtonPressedAtPoint(cg::CGPoint point);
    void OnPlay(ns::Object *);
    void OnPause(ns::Object *);
    void OnStop(ns::Object *);
    void OnPrev(ns::Object *);
    void OnNext(ns::Object *);
    void seekChanged(ns::Object *);
    void volumeChanged(ns::Object *);
    void handleTimer(ns::Object *) {}
    void drawRect(const cg::CGRect &) override {}

    static constexpr cg::CGRect ButtonPlay{{148, 30}, {30, 23}};
    static constexpr cg::CGRect ButtonPause{{151, 30}, {18, 23}};
    static constexpr cg::CGRect ButtonNext{{225, 30}, {30, 23}};
    static constexpr cg::CGRect ButtonPrev{{65, 30}, {30, 23}};
    static constexpr cg::CGRect ButtonStop{{285, 66}, {30, 30}};
    static constexpr cg::CGRect ButtonFullScreen{{0, 108}, {320, 264}};
    static constexpr cg::CGRect LinkRect{{220, 68}, {120, 40}};

    ns::Ref<ui::UISlider> volumeSlider, seekSlider;
    ns::Ref<ui::UILabel> time, duration, vol;
    ns::Ref<ns::NSTimer> timer;
    ns::Ref<ui::UIButton> play, pause, next, prev, stop;

  protected:
    ~PlayerView() override;
};

class StatusView : public ui::UIView {
  public:
    explicit StatusView(const cg::CGRect &frame);

    // 1 playing, 0 idle, any other: show the browser's path.
    void ResetState(int state);
    void handleTimer(ns::Object *);
    void seekChanged(ns::Object *);
    void OnRepeat(ns::Object *);
    void OnRandom(ns::Object *);
    void OnAbout(ns::Object *);

    static constexpr cg::CGRect ButtonRepeat{{5, 11}, {30, 20}};
    static constexpr cg::CGRect ButtonRandom{{285, 12}, {30, 20}};
    static constexpr cg::CGRect ButtonAbout{{210, 10}, {100, 20}};

    ns::Ref<ui::UISlider> seekSlider;
    ns::Ref<ui::UIButton> repeat, random, norepeat, norandom, about;
    ns::Ref<ui::UILabel> time, duration, title, link;
    ns::Ref<ns::NSTimer> timer;

  protected:
    ~StatusView() override;
};

// The live panels, or null.
extern PlayerView *legacy_player_view;
extern StatusView *legacy_status_view;

// Sends controllerButtonPressedAtPoint: to the player panel (the application's touches).
void ui_legacy_player_hit(double x, double y);
// The status view shows the browser's path (state 2).
void legacy_status_show_path();
void legacy_status_reset(int state);
