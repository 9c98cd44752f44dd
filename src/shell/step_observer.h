#pragma once
// The observer of a run's steps lives with the run (run/step_observer.h).

#include "run/step_observer.h"
