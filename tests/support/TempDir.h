#pragma once
// A private directory under the system's temporary directory, removed with everything in it
// when the object goes away, so that tests running side by side never share files.

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::e2e {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "corvane-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes `content` to `name` inside the directory (replacing it) and returns the full path.
    std::filesystem::path write(const std::string& name, std::string_view content) const;

    // Lets every user into the directory and makes "sticky" in it, a sticky directory that everyone
    // may write, as /tmp: the ground of tests of what other users may put there. Its path.
    std::filesystem::path makeSharedSticky() const;

private:
    std::filesystem::path path_;
};

// The whole content of a file, read as bytes; throws std::runtime_error when it cannot be read.
std::string readFileBytes(const std::filesystem::path& path);

}  // namespace corvane::e2e
