#pragma once
// A card-layer header that reaches up into the windows logic.
#include "base/run_log.h"
#include "session/token_events.h"
