// The earlier name of "mainwindow/AboutDialog.h": the filter plug-in's editor library still
// includes it by this one.
#pragma once

#include "mainwindow/AboutDialog.h"
