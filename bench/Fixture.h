#pragma once
// The benchmarks' input: bench/fixtures/events.json, one event-stream answer of 100 events.

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace corvane::bench {

// The bytes of a file below the source tree; throws std::runtime_error when it cannot be read.
inline std::string sourceFile(const std::string& relativePath) {
    const std::string path = std::string(CORVANE_SOURCE_DIR) + "/" + relativePath;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline const std::string& eventsFixture() {
    static const std::string text = sourceFile("bench/fixtures/events.json");
    return text;
}

}  // namespace corvane::bench
