// Prepares every built-in picture for a framebuffer scale, both ways, and prints the
// medians of the rounds: wall and CPU milliseconds of one round each. "png" is how the
// program made them before they were baked (the PNG's bytes decoded, then scaled with
// stb_image_resize); "baked" is how it takes them now (the baked form of the scale).
// Usage: pictures_bench SCALE ROUNDS   (output: "png WALL_MS CPU_MS" and "baked WALL_MS CPU_MS")
#include "build_paths.h"
#include "ui/baked_picture.h"
#include "ui/picture_sizes.h"
#include "ui/pictures.h"
#include "ui/textures.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

double cpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs one way of preparing every picture the given number of rounds; false when a
// picture did not come out at its size.
template <typename Prepare>
bool measure(const char* name, int rounds, Prepare prepare) {
    std::vector<double> wall, cpu;
    for (int round = 0; round < rounds; ++round) {
        const auto startWall = std::chrono::steady_clock::now();
        const double startCpu = cpuMs();
        if (!prepare()) return false;
        cpu.push_back(cpuMs() - startCpu);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startWall).count());
    }
    std::printf("%s %.3f %.3f\n", name, median(wall), median(cpu));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int scale = argc == 3 ? std::atoi(argv[1]) : 0;
    const int rounds = argc == 3 ? std::atoi(argv[2]) : 0;
    if ((scale != 1 && scale != 2) || rounds <= 0) {
        std::fprintf(stderr, "usage: %s SCALE(1|2) ROUNDS\n", argv[0]);
        return 2;
    }
    // The PNGs in memory first, as the built-in bytes were.
    std::vector<std::string> pngs;
    for (const PictureSize& size : kPictureSizes) {
        const std::string path = std::string(build_paths::kSourceDir) + "/resources/" + std::string(size.name) + ".png";
        std::ifstream in(path, std::ios::binary);
        pngs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto atSize = [scale](const Imguihelper::DecodedPicture& picture, const PictureSize& size) {
        return picture && picture.width == size.width * scale && picture.height == size.height * scale;
    };
    const bool ok = measure("png", rounds,
                            [&] {
                                for (size_t i = 0; i < std::size(kPictureSizes); ++i) {
                                    const PictureSize& size = kPictureSizes[i];
                                    const Imguihelper::DecodedPicture picture = Imguihelper::ScaledDown(
                                        Imguihelper::DecodePicture(pngs[i]), size.width * scale, size.height * scale);
                                    if (!atSize(picture, size)) return false;
                                }
                                return true;
                            }) &&
                    measure("baked", rounds, [&] {
                        for (const PictureSize& size : kPictureSizes) {
                            const Imguihelper::DecodedPicture picture =
                                Imguihelper::DecodeBaked(builtInPictures().find(size.name, bakedType(scale)));
                            if (!atSize(picture, size)) return false;
                        }
                        return true;
                    });
    if (!ok) std::fprintf(stderr, "%s: a picture did not come out at its size\n", argv[0]);
    return ok ? 0 : 1;
}
