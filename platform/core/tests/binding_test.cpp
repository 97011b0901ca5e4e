// The run-time binding of the engine and the outside libraries, folder by folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fixture_photos.h"
#include "temp_folder.h"
#include "vmplat/core/LibraryBinding.h"
#include "vmsys/dynlib.h"

namespace {

using vmplat::BoundLibrary;
using vmplat::LibraryBinding;

using vmtest::pluginFolder;

// One row of expectations, filled by position: sixteen bools, so a field inserted in the middle
// shifts the later values in each table below, and the compiler accepts it silently. Values left
// off the end of a list become false.
struct Expect {
    bool bound;
    bool engineLoaded, noiseLoaded, faceLoaded, redEyeLoaded;
    bool engineObject;
    // `apply` also stands for calc, setFilterRecord and enumFaeFaceRect, which checkBinding
    // compares with this same flag.
    bool createEngine, apply, destroyEngine;
    bool noiseDetect, noiseFilter, prefill, scaledown;
    // `reDetect` covers reCorrectRegions as well as reDetectAutoEx.
    bool fdCreate, reDetect, reListEmpty;
};

// The name a file gets and the content it holds are set apart, so a case can place one library
// under another's name.
struct FolderFile {
    BoundLibrary as;
    const char* from;  // a built library, or "" for a file that is not one
};

struct Case {
    const char* name;
    std::vector<FolderFile> files;
    Expect expect;
};

// Compares presence only: each pointer is tested against null and none is called. `bound` is not
// looked at here, because it is the return value of bind() and the caller has to check it. EXPECT
// rather than ASSERT lets one run report every slot that differs.
void checkBinding(const LibraryBinding& b, const Expect& e) {
    EXPECT_EQ(b.loaded(BoundLibrary::Engine), e.engineLoaded);
    EXPECT_EQ(b.loaded(BoundLibrary::Noise), e.noiseLoaded);
    EXPECT_EQ(b.loaded(BoundLibrary::Face), e.faceLoaded);
    EXPECT_EQ(b.loaded(BoundLibrary::RedEye), e.redEyeLoaded);
    EXPECT_EQ(b.engine() != nullptr, e.engineObject);
    const vmplat::PlatformEntryPoints& p = b.entry();
    EXPECT_EQ(p.createEngine != nullptr, e.createEngine);
    EXPECT_EQ(p.apply != nullptr, e.apply);
    EXPECT_EQ(p.calc != nullptr, e.apply);
    EXPECT_EQ(p.setFilterRecord != nullptr, e.apply);
    EXPECT_EQ(p.destroyEngine != nullptr, e.destroyEngine);
    EXPECT_EQ(p.enumFaeFaceRect != nullptr, e.apply);
    EXPECT_EQ(p.noiseDetect != nullptr, e.noiseDetect);
    EXPECT_EQ(p.noiseFilter != nullptr, e.noiseFilter);
    EXPECT_EQ(p.prefillParams != nullptr, e.prefill);
    EXPECT_EQ(p.scaledownNoiseProfile != nullptr, e.scaledown);
    EXPECT_EQ(p.fdDetectorCreate != nullptr, e.fdCreate);
    EXPECT_EQ(p.reDetectAutoEx != nullptr, e.reDetect);
    EXPECT_EQ(p.reCorrectRegions != nullptr, e.reDetect);
    EXPECT_EQ(p.reListEmpty != nullptr, e.reListEmpty);
}

TEST(LibraryBinding, BindsWhatTheFolderHolds) {
    //                          bound  eng    noise  face   redeye obj    create apply  destroy detect filter
    //                          prefill scale  fd     redet  listempty
    const Expect nothing{false, false, false, false, false, false, false, false,
                         false, false, false, false, false, false, false, false};
    const Expect engineOnly{true, true,  false, false, false, true,  true,  true,
                            true, false, false, false, false, false, false, false};
    // A missing create function does not fail the bind: the library counts as loaded and its other
    // functions resolve, but there is no engine object.
    const Expect engineNoCreate{true, true,  false, false, false, false, false, true,
                                true, false, false, false, false, false, false, false};
    // Each function resolves by itself: noiseDetect and prefillParams are found while noiseFilter
    // and scaledownNoiseProfile stay null, and the bind still succeeds.
    const Expect partialNoise{true,  false, true,  false, false, false, false, false,
                              false, true,  false, true,  false, false, false, false};
    const Expect realNoise{true,  false, true, false, false, false, false, false,
                           false, true,  true, true,  true,  false, false, false};
    // The engine is not required for bind() to return true; its entry points and its object are
    // simply null.
    const Expect outsideOnly{true,  false, true, true, true, false, false, false,
                             false, true,  true, true, true, true,  true,  true};
    // In these cases bind() returns true as soon as one file loads, even if nothing useful is
    // found in it. The last row shows this: the noise library under the engine's name gives bound
    // and engineLoaded, yet the noise functions stay null, since they are not picked up from the
    // engine's slot.
    const Case cases[] = {
        {"empty folder", {}, nothing},
        {"only the engine", {{BoundLibrary::Engine, VM_FAKE_ENGINE}}, engineOnly},
        {"engine without VMR_CreateEngine",
         {{BoundLibrary::Engine, VM_FAKE_ENGINE_NO_CREATE}},
         engineNoCreate},
        {"only a noise library lacking two functions", {{BoundLibrary::Noise, VM_FAKE_NOISE}}, partialNoise},
        {"only the noise library", {{BoundLibrary::Noise, VM_NOISE_LIBRARY}}, realNoise},
        {"the three outside libraries",
         {{BoundLibrary::Noise, VM_NOISE_LIBRARY},
          {BoundLibrary::Face, VM_FACE_LIBRARY},
          {BoundLibrary::RedEye, VM_REDEYE_LIBRARY}},
         outsideOnly},
        {"an engine file that is not a library", {{BoundLibrary::Engine, ""}}, nothing},
        {"libraries under each other's names: the engine's file holding the noise library",
         {{BoundLibrary::Engine, VM_NOISE_LIBRARY}},
         Expect{true, true, false, false, false, false, false, false, false, false, false, false, false,
                false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps one case's files out of the next. The binding is
        // declared later, so it is destroyed before the folder.
        vmtest::TempFolder folder;
        ASSERT_FALSE(folder.path().empty());
        for (const FolderFile& f : c.files) {
            if (*f.from) {
                folder.put(f.from, vmplat::libraryFileName(f.as));
            } else {
                // The stream is a temporary, closed at the end of this statement, so the text is
                // written out before bind() reads the folder.
                std::ofstream(vmplat::libraryPath(folder.path(), f.as)) << "not a shared object";
            }
        }
        LibraryBinding binding;
        EXPECT_EQ(binding.bind(folder.path()), c.expect.bound);
        checkBinding(binding, c.expect);
        // The empty() test must come first, as the "empty folder" case has no files[0]. Only the
        // first file is examined, which is enough while a non-library file stands alone in its
        // case.
        if (!c.files.empty() && !*c.files[0].from) {
            EXPECT_FALSE(binding.loadError(c.files[0].as).empty());
        }
    }
}

TEST(LibraryBinding, TheRealPlugInFolderBindsEveryEntryPoint) {
    LibraryBinding binding;
    ASSERT_TRUE(binding.bind(pluginFolder()));
    checkBinding(binding, Expect{true, true, true, true, true, true, true, true, true, true, true, true, true,
                                 true, true, true});
    // These entry points have no flag in Expect, so checkBinding says nothing about them.
    const vmplat::PlatformEntryPoints& p = binding.entry();
    EXPECT_NE(p.setParam, nullptr);
    EXPECT_NE(p.releaseProfile, nullptr);
    EXPECT_NE(p.abnormalTintDetected, nullptr);
    EXPECT_NE(p.faeFaceCount, nullptr);
    EXPECT_NE(p.reCorrectAuto, nullptr);
    EXPECT_NE(p.reListNext, nullptr);
    EXPECT_NE(p.reListInsert, nullptr);
    // The face-detection library needs only to bind; its detector is real all the same.
    VmFdDetector* d = p.fdDetectorCreate(0);
    EXPECT_NE(d, nullptr);
    // The detector goes back to the library that made it: the destroy function is looked up by
    // name through a second handle on the same file.
    vmsys::DynamicLibrary face;
    ASSERT_TRUE(face.load(vmplat::libraryPath(pluginFolder(), BoundLibrary::Face)));
    auto destroy = face.function<VmFdDetectorDestroyFn>("FdDetectorDestroy");
    ASSERT_NE(destroy, nullptr);
    destroy(d);
}

// Follows the fake engine's own count of live objects: 1 after bind(), still 1 after a refused
// second bind(), 0 once the binding is destroyed.
TEST(LibraryBinding, EngineObjectLivesAsLongAsTheBinding) {
    vmtest::TempFolder folder;
    // The observer must open this very path, the one the binding loads from; another copy of the
    // file would carry a separate counter.
    const std::string engine = folder.put(VM_FAKE_ENGINE, vmplat::libraryFileName(BoundLibrary::Engine));
    // Our own hold on the same file keeps its counter readable after the binding goes.
    vmsys::DynamicLibrary observer;
    ASSERT_TRUE(observer.load(engine));
    // The symbol is a variable, not a function, so its raw address is cast to int* and read afresh
    // at each check.
    auto* alive = static_cast<int*>(observer.symbol("fakeEnginesAlive"));
    ASSERT_NE(alive, nullptr);
    {
        // The inner scope ends the binding's life while the observer still holds the library;
        // without it the last check would read the count too early.
        LibraryBinding binding;
        ASSERT_TRUE(binding.bind(folder.path()));
        EXPECT_EQ(*alive, 1);
        // A binding is made once.
        EXPECT_FALSE(binding.bind(folder.path()));
        // The refused call must not create a second engine, which would show here as 2.
        EXPECT_EQ(*alive, 1);
    }
    EXPECT_EQ(*alive, 0);
}

// Pins the file names that the plug-in folder must use. A folder given with or without a trailing
// slash yields one separator: "/a/VMPlugin/" and "/a/VMPlugin" both lead to "/a/VMPlugin/" plus
// the name.
TEST(LibraryBinding, NamesLiveInOnePlace) {
    EXPECT_STREQ(vmplat::libraryFileName(BoundLibrary::Engine), "libVelmoraPro64.so");
    EXPECT_EQ(vmplat::libraryPath("/a/VMPlugin", BoundLibrary::Noise), "/a/VMPlugin/libVMRNoise18.so");
    EXPECT_EQ(vmplat::libraryPath("/a/VMPlugin/", BoundLibrary::RedEye), "/a/VMPlugin/libredeye.so");
    EXPECT_EQ(vmplat::libraryPath("/a/VMPlugin", BoundLibrary::Face), "/a/VMPlugin/libFace.so");
}

}  // namespace
