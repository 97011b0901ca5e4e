/*
 * Runs the plug-in's selectors inside the test process. SetUp clears the shared log and the global
 * plug-in state and installs a factory for fake platforms; makeHost then builds a host whose entry
 * point forwards to vmps::pluginMain. The fakes take their answers from the same log they write
 * to, so a test scripts it before a call and reads it afterwards. TearDown releases what the state
 * still owns before clearing it.
 */
#include "plugin_fixture.h"

#include <dlfcn.h>

namespace vmtest {

PlatformLog& platformLog() {
    static PlatformLog log;
    return log;
}

vmplat::IVMRPlatform* makeFakePlatform(const char* applicationName, const char* pluginFolder, const char* tempFolder,
                                       const char* looksFolder, bool, bool) {
    PlatformLog& l = platformLog();
    l.applicationName = applicationName;
    l.pluginFolder = pluginFolder;
    l.tempFolder = tempFolder;
    l.looksFolder = looksFolder;
    // Refused creations use up a number too: with refuseCreationFrom at 1, the first call makes
    // platform 0 and the second returns null, yet created ends at 2.
    const int number = l.created++;
    if (l.refuseCreationFrom >= 0 && number >= l.refuseCreationFrom) return nullptr;
    return new FakePlatform(number);
}

std::string standinCommonFolder() {
    return VM_STANDIN_COMMON;
}
std::string emptyCommonFolder() {
    return VM_NO_UI_COMMON;
}

namespace {
template <typename T = int>
T standinCounter(const char* name) {
    const std::string path = standinCommonFolder() + "/Corvanta/SharedV3/" + vmps::kUiLibraryFileName;
    // RTLD_NOLOAD only finds a library that is already in the process, so asking for a counter
    // never loads it; until the plug-in has done so the answer is zero.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return T{};
    auto f = reinterpret_cast<T (*)()>(dlsym(lib, name));
    const T n = f ? f() : T{};
    dlclose(lib);  // drops only the reference taken here
    return n;
}
}  // namespace

int standinUiCalls() {
    return standinCounter("standinUiCalls");
}
int standinAboutCalls() {
    return standinCounter("standinAboutCalls");
}
std::uint64_t standinLastWindow() {
    return standinCounter<std::uint64_t>("standinLastWindow");
}

void pluginEntry(std::int16_t selector, void* record, std::intptr_t* data, std::int16_t* result) {
    vmps::pluginMain(selector, record, data, result);
}

void PluginTest::SetUp() {
    platformLog() = PlatformLog{};
    vmps::PluginState& s = vmps::pluginState();
    s = vmps::PluginState{};
    s.platformFactory = &makeFakePlatform;
    useUiLibrary(false);
    unsetenv("VM_STANDIN_UI_ANSWER");
}

void PluginTest::TearDown() {
    vmps::PluginState& s = vmps::pluginState();
    // Ownership ends here: once the state is overwritten, these pointers are lost.
    if (s.platform) s.platform->release();
    vmps::freePluginParamBlock();
    delete s.environment;
    s = vmps::PluginState{};
    vmps::setWindowSystem(nullptr);
    host_.reset();
}

void PluginTest::useUiLibrary(bool present) {
    vmps::PluginState& s = vmps::pluginState();
    delete s.environment;
    setenv("VM_COMMON_PROGRAM_FILES", (present ? standinCommonFolder() : emptyCommonFolder()).c_str(), 1);
    s.environment = new vmps::PluginEnvironment(std::string(VM_PLUGIN_BIN_DIR) + "/VelmoraTrovane.so");
}

vmhost::FilterHost& PluginTest::makeHost(std::int32_t width, std::int32_t height, std::int32_t depth, bool big) {
    vmhost::Document doc = vmhost::Document::blank(width, height, depth);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) doc.setSample(x, y, c, static_cast<std::uint32_t>((x * 7 + y * 3 + c * 50) % 200));
    // Replaces the previous host, so references from an earlier makeHost call become invalid.
    host_ = std::make_unique<vmhost::FilterHost>(std::move(doc), big);
    host_->setEntry(&pluginEntry);
    return *host_;
}

}  // namespace vmtest
