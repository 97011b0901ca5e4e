// The earlier name of "environment/environment.h": the filter plug-in's editor library still
// includes it by this one.
#pragma once

#include "environment/environment.h"
