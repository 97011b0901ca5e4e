// The shared library is the static library's code taken whole (see CMakeLists.txt);
// the version script leaves DoUI and DoAbout as its only exports.
