// The model generator on several sources: a later file's cascade replaces the earlier one of
// the same name and is checked by the rules of the role it takes; the engine's extra eye
// cascades must be present and of their shapes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "vm_scratch.h"

namespace {

std::string sourceDir() {
    const char* root = std::getenv("VM_SOURCE_DIR");
    return root ? root : ".";
}

std::string tempPath(const std::string& name) {
    return vmScratchDir() + "/vm_facemodel_test_" + name;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Exit status of vm_facemodel with the arguments; its standard error in `errors`.
int runFacemodel(const std::string& args, std::string& errors) {
    const std::string log = tempPath("stderr.txt");
    const std::string command = std::string(VM_FACEMODEL_PATH) + " " + args + " 2> " + log;
    const int status = std::system(command.c_str());
    errors = readFile(log);
    std::remove(log.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A 40-classifier eye-sized cascade: the given rectangle kind ten times, then 30 blocks.
std::string eyeCascade(const std::string& name, int rectKind, int rectThreshold = 0) {
    std::ostringstream o;
    o << "output tr";
    for (int i = 0; i < 64; ++i) o << " 1";
    o << "\noutput tb";
    for (int i = 0; i < 256; ++i) o << " 1";
    o << "\ncascade " << name << " size 14 bias " << rectThreshold << " scale 100\nstage\n";
    for (int i = 0; i < 10; ++i) o << "  rect " << rectThreshold << " " << rectKind << " 5 5 2 2 4 tr\n";
    o << "stage\n";
    for (int i = 0; i < 30; ++i) o << "  block " << rectThreshold << " 4 6 6 tb\n";
    o << "end\n";
    return o.str();
}

TEST(FacemodelSources, LaterFilesReplaceAndAreChecked) {
    const std::string trained = sourceDir() + "/facedetect/models/trained.fdm";
    const std::string eyes = sourceDir() + "/facedetect/models/eyes.fdm";
    const std::string extra = tempPath("extra.fdm"), out = tempPath("out.inc");
    const struct {
        const char* name;
        std::string sources;
        std::string extraText;  // written to `extra` when the sources name it
        int status;
        const char* message;  // expected in standard error ("" for success)
    } cases[] = {
        {"the shipped pair of sources", trained + " " + eyes, "", 0, ""},
        {"face model without the engine's eye cascades", trained, "", 1, "no engine eye cascades"},
        // The replacement of eyealt takes the eye test's cascade 1 role: kind 10 is not one of
        // its kinds, while the same cascade as the plain eye cascade passes.
        {"replaced engine eye cascade of the wrong kinds", trained + " " + eyes + " " + extra,
         eyeCascade("eyealt", 10), 1, "engine eye 1 stage 1 classifier 1: kind 10 not allowed"},
        {"replaced eye cascade of its kinds", trained + " " + eyes + " " + extra, eyeCascade("eye", 10), 0,
         ""},
        {"replaced engine eye cascade of its kinds", trained + " " + eyes + " " + extra,
         eyeCascade("eyealt", 13, 5), 0, ""},
        {"a name defined twice in one file", trained + " " + eyes + " " + extra,
         eyeCascade("eye", 10) + "cascade eye size 14 bias 0 scale 1\nend\n", 1, "defined twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.extraText.empty()) writeFile(extra, c.extraText);
        std::string errors;
        EXPECT_EQ(runFacemodel(c.sources + " " + out, errors), c.status) << errors;
        if (c.status != 0) {
            EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        }
        std::remove(extra.c_str());
    }
    // The last successful run replaced eyealt: its tables are the engine build's only.
    const std::string tables = readFile(out);
    std::remove(out.c_str());
    const size_t guard = tables.find("#if VM_FD_ENGINE_BUILD\nconst RectClassifier kStage_eyealt_0");
    EXPECT_NE(guard, std::string::npos);
    EXPECT_NE(tables.find("{{5, 13, 5, 5, 2}, 2, 4,"), std::string::npos);
    EXPECT_NE(tables.find("kEngineEyeCascades[2] = {&kCascade_eyealt, &kCascade_eyesecond}"),
              std::string::npos);
}

TEST(FacemodelSources, WritingNeverLeavesAPartialFile) {
    std::string errors;
    const std::string out = tempPath("missing-dir/out.inc");
    EXPECT_NE(runFacemodel(sourceDir() + "/facedetect/models/trained.fdm " + sourceDir() +
                               "/facedetect/models/eyes.fdm " + out,
                           errors),
              0);
    std::ifstream in(out);
    EXPECT_FALSE(in.good());
}

}  // namespace
