/*
 * Checks the shared library holder and fileExists against real files: the fixture library named by
 * VM_DYNLIB_FIXTURE, and a text file written into a scratch folder. The tests follow a holder from
 * load through look-up to unload, through refused loads, and through two moves. Each test makes
 * its own holders, whose destructors unload what they still hold.
 */
#include "vmsys/dynlib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "vm_scratch.h"

namespace {

std::string tempPath(const char* name) {
    return vmScratchDir() + "/" + name;
}

TEST(DynamicLibrary, LoadsByPathAndResolvesNames) {
    vmsys::DynamicLibrary lib;
    ASSERT_TRUE(lib.load(VM_DYNLIB_FIXTURE)) << lib.lastError();
    EXPECT_TRUE(lib.loaded());
    // The look-up only casts the address, so the type given here must match the fixture's own
    // declaration.
    auto answer = lib.function<int (*)()>("dynlibFixtureAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    auto* counter = static_cast<int*>(lib.symbol("dynlibFixtureCounter"));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(*counter, 7);
    // A name the library lacks stays unset; so does every name of an empty holder.
    EXPECT_EQ(lib.symbol("noSuchFunction"), nullptr);
    EXPECT_EQ(lib.symbol(nullptr), nullptr);
    lib.unload();
    EXPECT_FALSE(lib.loaded());
    EXPECT_EQ(lib.symbol("dynlibFixtureAnswer"), nullptr);
}

TEST(DynamicLibrary, RefusesWhatIsNotALoadableFileAtThatPath) {
    const std::string garbage = tempPath("vm_dynlib_not_a_library.so");
    {
        // The stream is closed at the end of this block, so the text is in the file before load
        // reads it.
        std::ofstream out(garbage, std::ios::binary);
        out << "this is not a shared object";
    }
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"missing file", tempPath("vm_dynlib_missing_library.so")},
        {"not a library", garbage},
        {"bare name, which would search the system folders", "libc.so.6"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmsys::DynamicLibrary lib;
        EXPECT_FALSE(lib.load(c.path));
        EXPECT_FALSE(lib.loaded());
        EXPECT_FALSE(lib.lastError().empty());
    }
    std::remove(garbage.c_str());
}

TEST(DynamicLibrary, MovingHandsOverTheLibrary) {
    vmsys::DynamicLibrary a;
    ASSERT_TRUE(a.load(VM_DYNLIB_FIXTURE));
    vmsys::DynamicLibrary b(std::move(a));
    // The move leaves a null handle behind, so the old holder can still be asked and its
    // destructor closes nothing.
    EXPECT_FALSE(a.loaded());
    ASSERT_TRUE(b.loaded());
    vmsys::DynamicLibrary c;
    c = std::move(b);
    EXPECT_FALSE(b.loaded());
    EXPECT_NE(c.symbol("dynlibFixtureAnswer"), nullptr);
}

TEST(FileExists, OnlyRegularFiles) {
    EXPECT_TRUE(vmsys::fileExists(VM_DYNLIB_FIXTURE));
    EXPECT_FALSE(vmsys::fileExists("/"));
    EXPECT_FALSE(vmsys::fileExists(tempPath("vm_dynlib_missing_library.so")));
    EXPECT_FALSE(vmsys::fileExists(""));
}

}  // namespace
