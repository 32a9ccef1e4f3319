// The native twin of the image conversion benchmark: the same core and
// encoders as the library (our BMP decoder and GIF encoder, libjpeg and
// libpng, base64 of the result), built for Linux against the system's
// libjpeg-turbo and libpng. Prints the median, fastest and slowest time in
// milliseconds of `runs` conversions of the BMP file to the format.
#include "core/base64.h"
#include "core/image.h"
#include "imagecodecs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_images FILE.bmp jpg|png|gif|bmp RUNS\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), {});
    kb::ImageFormat format = !std::strcmp(argv[2], "jpg")   ? kb::ImageFormat::Jpeg
                             : !std::strcmp(argv[2], "png") ? kb::ImageFormat::Png
                             : !std::strcmp(argv[2], "gif") ? kb::ImageFormat::Gif
                                                            : kb::ImageFormat::Bmp;
    int runs = std::atoi(argv[3]);
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        kb::Image image;
        std::vector<uint8_t> encoded;
        if (!kb::DecodeBmp(data.data(), data.size(), image, true)) return 1;
        if (!kb::IsGrayRamp(image)) kb::RaiseToTrueColour(image);
        if (!kb::EncodeImage(image, format, 90.0f, encoded)) return 1;
        std::string text = kb::Base64EncodeString(encoded.data(), encoded.size());
        auto t1 = std::chrono::steady_clock::now();
        if (text.empty()) return 1;
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.3f %.3f %.3f\n", ms[ms.size() / 2], ms.front(), ms.back());
    return 0;
}
