#include <QtGlobal>

#include "resources/resources.h"

// Q_INIT_RESOURCE must be used outside any namespace.
static void initTranslationResourceTree() {
    Q_INIT_RESOURCE(translations);
}

void vmInitTranslationResources() {
    static const bool once = [] {
        initTranslationResourceTree();
        return true;
    }();
    Q_UNUSED(once);
}
