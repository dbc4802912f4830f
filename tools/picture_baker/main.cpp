// Bakes the built-in pictures at build time: every resources/<name>.png of the size table
// (ui/picture_sizes.h) decoded and scaled as the program would scale it at run time, once
// to the drawn size and once to twice it, each written as <out>/<name>.baked1x / .baked2x.
// Usage: picture_baker PNG_FOLDER OUT_FOLDER
#include "ui/baked_picture.h"
#include "ui/picture_sizes.h"
#include "ui/textures.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace {

bool readFile(const std::filesystem::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// The table and the folder name the same pictures: a PNG without a size would be left
// out of the program, a size without a PNG would be missing from it.
bool sameNames(const std::filesystem::path& folder) {
    std::set<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file() && entry.path().extension() == ".png") files.insert(entry.path().stem().string());
    }
    if (error) {
        std::cerr << "picture_baker: cannot list " << folder << ": " << error.message() << "\n";
        return false;
    }
    bool same = true;
    for (const PictureSize& size : kPictureSizes) {
        if (files.erase(std::string(size.name)) == 0) {
            std::cerr << "picture_baker: " << size.name << ".png is missing from " << folder << "\n";
            same = false;
        }
    }
    for (const std::string& name : files) {
        std::cerr << "picture_baker: " << name << ".png has no size in ui/picture_sizes.h\n";
        same = false;
    }
    return same;
}

// The run-time path exactly: the PNG's bytes decoded from memory, then ScaledDown.
bool bake(const std::string& png, const PictureSize& size, int scale, std::string_view type,
          const std::filesystem::path& out) {
    Imguihelper::DecodedPicture picture = Imguihelper::DecodePicture(png);
    if (!picture) {
        std::cerr << "picture_baker: " << size.name << ".png: " << picture.error << "\n";
        return false;
    }
    picture = Imguihelper::ScaledDown(std::move(picture), size.width * scale, size.height * scale);
    const std::string baked = Imguihelper::EncodeBaked(picture);
    const std::filesystem::path file = out / (std::string(size.name) + "." + std::string(type));
    if (baked.empty() || !writeFile(file, baked)) {
        std::cerr << "picture_baker: cannot write " << file << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: picture_baker PNG_FOLDER OUT_FOLDER\n";
        return 2;
    }
    const std::filesystem::path in = argv[1];
    const std::filesystem::path out = argv[2];
    if (!sameNames(in)) return 1;
    std::error_code error;
    std::filesystem::create_directories(out, error);
    if (error) {
        std::cerr << "picture_baker: cannot make " << out << ": " << error.message() << "\n";
        return 1;
    }
    for (const PictureSize& size : kPictureSizes) {
        std::string png;
        if (!readFile(in / (std::string(size.name) + ".png"), png)) {
            std::cerr << "picture_baker: cannot read " << size.name << ".png\n";
            return 1;
        }
        if (!bake(png, size, 1, kBaked1x, out) || !bake(png, size, 2, kBaked2x, out)) return 1;
    }
    return 0;
}
