// The interface through which the main window talks to every panel that maps its
// controls to correction parameters. A panel derives from its frame first and from
// this second, and lists it in Q_INTERFACES, so qobject_cast and a meta-cast by the
// name "VMRParamsFill" both answer it.
#pragma once

#include <QtPlugin>

class QVMRParams;
namespace vmplat {
struct ApplyResult;
}
// What the platform reports about an apply (automatic strength, tint, noise).
using VMRDetector = vmplat::ApplyResult;

class VMRParamsFill {
public:
    virtual ~VMRParamsFill() = default;

    // Writes the panel's control values into the set (layer 0 for the single-layer
    // panels); emits nothing. A set without layers is left alone.
    virtual void fillParams(QVMRParams* params) = 0;
    // Sets the controls from the set with the panel's own signals blocked, so
    // `changed` never comes from here; the controls' own signals stay live.
    virtual void setParams(const QVMRParams* params) = 0;
    // Shows the image's analysis results; panels without such a display keep this.
    virtual void showDetection(const QVMRParams* params, const VMRDetector* detector) {
        Q_UNUSED(params);
        Q_UNUSED(detector);
    }
};

#define VMRParamsFill_iid "com.corvanta.velmora.VMRParamsFill"
Q_DECLARE_INTERFACE(VMRParamsFill, VMRParamsFill_iid)
