// The scratch application as a program, for runs in a real window: `uikit_scratch_app --script FILE`.
#include "tests/support/scratch_app.h"

int main(int argc, char **argv) {
    return ui::UIApplicationMain(argc, argv,
                                 [] { return ns::Ref<ui::UIApplication>::adopt(new ScratchApp()); });
}
