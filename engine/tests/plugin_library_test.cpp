// Loads the built engine library the way the platform does: by path, names by dlsym.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "vmr_engine.h"

namespace {

const char* const kExports[] = {
    "VMR_CreateEngine",
    "VMR_DestroyEngine",
    "VMR_SetParam",
    "VMR_Calc",
    "VMR_Apply",
    "VMR_ApplyLocal",
    "VMR_AutoCorrect",
    "VMR_AutoCorrectPreset",
    "VMR_ReleaseProfile",
    "VMR_AbnormalTintDetected",
    "VMR_IsNoiseDetected",
    "VMR_FAEFaceCount",
    "VMR_EnumFAEFaceRect",
    "VMR_FBFaceCount",
    "VMR_GetFaceInfo",
    "VMR_HasFaceBeautification",
    "VMR_Test8",
    "VMR_Test16",
    // These two are C++ functions, exported under their decorated names: bool () and void ().
    "_Z28InitFaceBeautificationEnginev",
    "_Z31ReleaseFaceBeautificationEnginev",
    "_SetFilterRecord",
    "_CopyTintParam",
};

std::string LibraryPath() {
    const char* dir = std::getenv("VM_PLUGIN_DIR");
    return std::string(dir && *dir ? dir : VM_ENGINE_PLUGIN_DIR) + "/libVelmoraPro64.so";
}

class EngineLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle_) dlclose(handle_);
    }
    template <typename Fn>
    Fn get(const char* name) {
        return reinterpret_cast<Fn>(dlsym(handle_, name));
    }
    void* handle_ = nullptr;
};

TEST_F(EngineLibrary, ResolvesEveryExport) {
    for (const char* name : kExports) EXPECT_NE(dlsym(handle_, name), nullptr) << name;
}

TEST_F(EngineLibrary, DrivesPresetsStatusesAndQueries) {
    auto create = get<VMRENGINE* (*)()>("VMR_CreateEngine");
    auto destroy = get<void (*)(VMRENGINE*)>("VMR_DestroyEngine");
    auto setParam = get<int32_t (*)(VMRPARAM*, int32_t)>("VMR_SetParam");
    auto calc = get<VMRPROFILE* (*)(VMRBITMAP*, VMRBITMAP*, VMRENGINE*, int32_t, int32_t, void*, VMRPROFILE*,
                                    VMRPROGRESSPROC, int32_t)>("VMR_Calc");
    auto apply =
        get<int32_t (*)(VMRBITMAP*, VMRENGINE*, VMRPROFILE*, VMRPARAM*, VMRPROGRESSPROC)>("VMR_Apply");
    auto release = get<void (*)(VMRPROFILE*)>("VMR_ReleaseProfile");
    auto tint = get<VMRBOOL (*)(VMRPROFILE*, int32_t)>("VMR_AbnormalTintDetected");
    auto faces = get<int32_t (*)(VMRPROFILE*)>("VMR_FAEFaceCount");
    auto enumFaces = get<VMRFAEFACE* (*)(VMRPROFILE*, VMRFAEFACE*)>("VMR_EnumFAEFaceRect");
    auto hasFb = get<VMRBOOL (*)(VMRENGINE*)>("VMR_HasFaceBeautification");
    auto init = get<bool (*)()>("_Z28InitFaceBeautificationEnginev");
    auto releaseFb = get<void (*)()>("_Z31ReleaseFaceBeautificationEnginev");
    auto setRecord = get<void (*)(VmFilterRecord*)>("_SetFilterRecord");
    ASSERT_TRUE(create && destroy && setParam && calc && apply && release && tint && faces && enumFaces &&
                hasFb && init && releaseFb && setRecord);
    // The plain names of the two are not exported.
    EXPECT_EQ(dlsym(handle_, "InitFaceBeautificationEngine"), nullptr);
    EXPECT_EQ(dlsym(handle_, "ReleaseFaceBeautificationEngine"), nullptr);

    setRecord(nullptr);
    VMRPARAM param;
    EXPECT_EQ(setParam(&param, 2), 0);
    EXPECT_EQ(param.core.iStrength, 100);
    EXPECT_EQ(param.core.fDCF, 0.0f);
    EXPECT_EQ(param.core.eBiasMode, 2);
    EXPECT_EQ(setParam(&param, -1), 0);
    EXPECT_EQ(param.core.eTintMode, 3);

    VMRENGINE* engine = create();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(hasFb(engine), 0);
    EXPECT_TRUE(init());
    releaseFb();

    std::vector<uint8_t> pixels(100 * 31 * 3, 90);
    VMRBITMAP img{100, 31, 300, VMR_BGR24, pixels.data()};
    VMRPROFILE* profile = calc(&img, nullptr, engine, 0x41, -1, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->iFailMask, 15);
    EXPECT_EQ(profile->iCoreStatus, 6);
    EXPECT_EQ(faces(profile), 0);
    EXPECT_EQ(enumFaces(profile, nullptr), nullptr);
    EXPECT_EQ(tint(profile, 1), 0);
    EXPECT_EQ(apply(&img, engine, profile, &param, nullptr), 0x07040003);
    release(profile);

    VMRBITMAP bad{100, 31, 299, VMR_BGR24, pixels.data()};
    EXPECT_EQ(apply(&bad, engine, nullptr, &param, nullptr), -4);
    destroy(engine);
}

TEST(EngineLibraryExports, ExactlyTheInterfaceIsExported) {
    const std::string cmd = "nm -D --defined-only '" + LibraryPath() + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected(std::begin(kExports), std::end(kExports));
    EXPECT_EQ(names, expected);
}

}  // namespace
