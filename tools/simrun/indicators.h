// Every indicator of the family that the cleaner acts on, made from the very tables the
// cure routines run, so that a fleet search and the cleaner can never disagree.
#pragma once

#include "sim/scenario/scenario.h"

namespace hc::tools {

sim::scenario::Json Indicators();

}  // namespace hc::tools
