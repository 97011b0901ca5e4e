#include <QtGlobal>

// The resources live in a static library, whose unreferenced initialisers the linker
// drops: the catalogue widgets register them here before their first use.
void vmInitCatalogueResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(catalogues);
        return true;
    }();
    Q_UNUSED(done);
}
