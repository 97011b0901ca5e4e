// The parameters as text for the correction engine's programming interface.
#pragma once

#include <QString>

#include "model/QVMRParams.h"
#include "model/VMRParams.h"

// Assignments to the newer interface's parameter record; `csharp` picks the C# flavour.
// `state` must have four layers.
QString exportApiTextV7(const QVMRParams& state, bool csharp);
// Key-value text of the older interface for one block (layer 0 of a state).
QString exportApiTextV6(const VMRParams& block);
