// Drives the plug-in's selectors in process through the test host, with a fake platform
// that records what the plug-in asked of it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "StubPlatform.h"
#include "vmhost/FilterHost.h"
#include "vmps/PluginEnvironment.h"
#include "vmps/PluginParamBlock.h"
#include "vmps/PluginState.h"

namespace vmtest {

// What the fake platforms were asked, across all of them.
struct PlatformLog {
    int created = 0;
    int released = 0;
    int refuseCreationFrom = -1;  // creation number n (0-based) and later ones fail
    int openCalls = 0;
    bool openShowDialog = false;  // what the last open was told of the editor
    std::string openFingerprint;
    int openResult = 0;
    int applyCalls = 0;
    bool applyFresh = false;
    std::string applyFingerprint;
    int applyResult = 0;
    int applyPlatform = -1;  // creation number of the platform that applied
    int openPlatform = -1;
    std::string fingerprint = "00000280000001abb0b0e0a0a0c0c0e0";
    bool fingerprintFails = false;
    std::vector<VMR_FACE> faces;
    bool facesFail = false;
    std::int32_t imageWidth = 640, imageHeight = 427;
    // What the last creation was given.
    std::string applicationName, pluginFolder, tempFolder, looksFolder;
};

PlatformLog& platformLog();

// A stub platform that answers what the plug-in's selectors ask as the log scripts it.
class FakePlatform : public testplatform::StubPlatform {
public:
    explicit FakePlatform(int number) : number_(number) {}
    std::int32_t openImage(const char*, const ParamsView*, std::int32_t, void*, const VMRRAWParams*) override {
        return -1;
    }
    std::int32_t openHostImage(VmFilterRecord*, const ParamsView*, std::int32_t, bool showDialog,
                               const char* fingerprint) override {
        PlatformLog& l = platformLog();
        ++l.openCalls;
        l.openPlatform = number_;
        l.openShowDialog = showDialog;
        l.openFingerprint = fingerprint ? fingerprint : "";
        return l.openResult;
    }
    std::int32_t describeImage(vmplat::PlatformImage* out, bool, bool) override {
        *out = vmplat::PlatformImage{};
        out->width = platformLog().imageWidth;
        out->height = platformLog().imageHeight;
        return 0;
    }
    std::int32_t applyToHost(VmFilterRecord*, const ParamsView*, bool fresh, std::int32_t,
                             const char* fingerprint) override {
        PlatformLog& l = platformLog();
        ++l.applyCalls;
        l.applyFresh = fresh;
        l.applyPlatform = number_;
        l.applyFingerprint = fingerprint ? fingerprint : "";
        return l.applyResult;
    }
    std::int32_t faces(VMR_FACE** out, std::int32_t* count) override {
        PlatformLog& l = platformLog();
        *out = l.faces.empty() ? nullptr : l.faces.data();
        *count = static_cast<std::int32_t>(l.faces.size());
        return l.facesFail ? -1 : 0;
    }
    std::int32_t addFaces(const VMR_FACE*, std::int32_t) override { return 0; }
    std::int32_t finishingCurves(std::uint8_t*, const VMRParams*, std::int32_t, std::int32_t, std::int32_t,
                                 std::int32_t) override {
        return 0;
    }
    std::int32_t imageFingerprint(std::string* out) override {
        if (platformLog().fingerprintFails) return -1;
        out->append(platformLog().fingerprint);
        return 0;
    }
    void release() override {
        ++platformLog().released;
        delete this;
    }

private:
    int number_;
};

vmplat::IVMRPlatform* makeFakePlatform(const char*, const char*, const char*, const char*, bool, bool);

// A folder holding Corvanta/SharedV3 with the stand-in UI library, or one without it.
std::string standinCommonFolder();
std::string emptyCommonFolder();
int standinUiCalls();
int standinAboutCalls();
std::uint64_t standinLastWindow();

// Each test starts from a fresh plug-in state over a small RGB document.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A new host over a blank document; selectors go to the plug-in in process.
    vmhost::FilterHost& makeHost(std::int32_t width = 32, std::int32_t height = 24, std::int32_t depth = 8,
                                 bool big = false);
    // Rebuilds the plug-in's environment with or without the stand-in UI library.
    void useUiLibrary(bool present);

    std::unique_ptr<vmhost::FilterHost> host_;
};

void pluginEntry(std::int16_t selector, void* record, std::intptr_t* data, std::int16_t* result);

}  // namespace vmtest
