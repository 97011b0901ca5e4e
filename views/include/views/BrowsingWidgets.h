// The browsing widgets the main window's form places around the page grid.
#pragma once

#include "views/FilmStripWidget.h"
#include "views/HistogramWidget.h"
#include "views/ImageNavigator.h"
#include "views/OpenFileBrowserWidget.h"
#include "views/OpenFileManager.h"
