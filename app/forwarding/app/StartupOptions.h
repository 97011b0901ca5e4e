// The earlier name of "mainwindow/StartupOptions.h": the filter plug-in's editor library still
// includes it by this one.
#pragma once

#include "mainwindow/StartupOptions.h"
