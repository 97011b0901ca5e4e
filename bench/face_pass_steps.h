// The face pass's steps, each alone, on a photo's preview as a preview platform decodes it:
// the engine's analysis with its face scan and without it (flag 0x20; the scan runs beside
// the statistics, so the difference is what the scan adds to the wall time), the noise search
// (both kinds), the red-eye search, and the kit's detection and analysis. The platform runs
// the engine's analysis and the kit's side by side with the searches; the reported time is
// the steps one after the other.
#pragma once

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <string>

#include "vmplat/core/FaceContext.h"
#include "vmplat/core/LibraryBinding.h"
#include "vmplat/imageio/Decode.h"

inline void measureFacePassSteps(benchmark::State& state, const std::string& photo, int previewSize,
                                 const char* pluginDir) {
    vmplat::imageio::DecodeOptions options;
    options.previewSize = previewSize;
    options.full = false;
    options.skipFullResolution = true;
    vmplat::imageio::DecodeResult decoded;
    vmplat::LibraryBinding binding;
    if (!vmplat::imageio::decodeImage(photo, options, decoded) || !binding.bind(pluginDir) || !binding.engine()) {
        state.SkipWithError("no preview or no engine");
        return;
    }
    vmplat::WorkImage image;
    image.width = decoded.preview.width;
    image.height = decoded.preview.height;
    image.stride = decoded.preview.stride;
    image.bytesPerPixel = decoded.preview.pixelBytes();
    image.data = decoded.preview.pixels.data();
    const std::int32_t flags = vmplat::analysisFlagsFor("Velmora Bench");
    double engineMs = 0, noScanMs = 0, noiseMs = 0, redEyeMs = 0, kitMs = 0;
    int engineFaces = 0;
    auto ms = [](const QElapsedTimer& t) { return double(t.nsecsElapsed()) * 1e-6; };
    for (auto _ : state) {
        vmplat::FaceContext faces(binding.entry(), binding.engine());
        QElapsedTimer timer;
        timer.start();
        faces.analyse(image, true, flags, nullptr);
        const double engine = ms(timer);
        engineMs += engine;
        engineFaces = int(faces.engineFaces().size());
        {
            vmplat::FaceContext plain(binding.entry(), binding.engine());
            timer.restart();
            plain.analyse(image, true, flags | VMR_FEATURE_NO_FACES, nullptr);
            noScanMs += ms(timer);
        }
        timer.restart();
        faces.detectNoise(image, true, -1, std::string(), nullptr);
        const double noise = ms(timer);
        noiseMs += noise;
        timer.restart();
        faces.detectRedEyes(image, image, true);
        const double redEye = ms(timer);
        redEyeMs += redEye;
        timer.restart();
        faces.kitAnalyse(image, true, true, nullptr, 0);
        const double kit = ms(timer);
        kitMs += kit;
        state.SetIterationTime((engine + noise + redEye + kit) * 1e-3);
    }
    const double n = double(state.iterations());
    state.counters["engine ms"] = engineMs / n;
    state.counters["engine no scan ms"] = noScanMs / n;
    state.counters["engine faces"] = engineFaces;
    state.counters["noise ms"] = noiseMs / n;
    state.counters["red eye ms"] = redEyeMs / n;
    state.counters["kit ms"] = kitMs / n;
    state.SetLabel(std::to_string(image.width) + "x" + std::to_string(image.height));
}
