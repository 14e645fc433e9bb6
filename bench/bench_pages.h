// Synthetic page content for the micro-benchmarks: text-like, photo-like and white lines of an
// A4 page at 600 dpi.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

constexpr int kBenchWidth = 4961;   // A4 at 600 dpi
constexpr int kBenchHeight = 7016;

// A text line: white with short dark strokes, as a line through printed text looks.
inline std::vector<uint8_t> TextLine(int nSeed) {
    std::vector<uint8_t> line(kBenchWidth * 3, 0xFF);
    std::mt19937 random(static_cast<unsigned>(nSeed));
    for (int x = 300; x < kBenchWidth - 300; x += 20 + static_cast<int>(random() % 40)) {
        const int nStroke = 2 + static_cast<int>(random() % 6);
        for (int i = 0; i < nStroke; ++i) {
            for (int c = 0; c < 3; ++c) line[(x + i) * 3 + c] = static_cast<uint8_t>(20 + random() % 30);
        }
    }
    return line;
}

// A photo line: smooth variation with noise, so neighbouring pixels rarely repeat.
inline std::vector<uint8_t> PhotoLine(int nSeed) {
    std::vector<uint8_t> line(kBenchWidth * 3);
    std::mt19937 random(static_cast<unsigned>(nSeed));
    for (int x = 0; x < kBenchWidth; ++x) {
        for (int c = 0; c < 3; ++c) {
            line[x * 3 + c] = static_cast<uint8_t>((x / 7 + c * 60 + nSeed) % 200 + random() % 40);
        }
    }
    return line;
}

// A whole page of text: every fourth band of 30 lines holds text, the rest is white.
inline std::vector<uint8_t> TextPage() {
    std::vector<uint8_t> page;
    page.reserve(static_cast<size_t>(kBenchWidth) * kBenchHeight * 3);
    const std::vector<uint8_t> white(kBenchWidth * 3, 0xFF);
    for (int y = 0; y < kBenchHeight; ++y) {
        const bool bText = (y / 30) % 2 == 1 && y > 400 && y < kBenchHeight - 400;
        const std::vector<uint8_t> line = bText ? TextLine(y) : white;
        page.insert(page.end(), line.begin(), line.end());
    }
    return page;
}

// A whole page of photo lines.
inline std::vector<uint8_t> PhotoPage() {
    std::vector<uint8_t> page;
    page.reserve(static_cast<size_t>(kBenchWidth) * kBenchHeight * 3);
    for (int y = 0; y < kBenchHeight; ++y) {
        const std::vector<uint8_t> line = PhotoLine(y);
        page.insert(page.end(), line.begin(), line.end());
    }
    return page;
}
