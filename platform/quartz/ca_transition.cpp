/*
 * Gives the transition and timing names their text; being plain string literals, they need no
 * set-up at start-up.
 */
#include "platform/quartz/ca_transition.h"

namespace ca {

const char *const kCATransitionFade = "fade";
const char *const kCATransitionReveal = "reveal";
const char *const kCATransitionPush = "push";
const char *const kCATransitionFromLeft = "fromLeft";
const char *const kCATransitionFromRight = "fromRight";
const char *const kCAMediaTimingFunctionLinear = "linear";

}  // namespace ca
