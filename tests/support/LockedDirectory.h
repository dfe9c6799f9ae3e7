#pragma once
// A directory that admits no new file while the object lives, as one the program may not write
// to: files already in it can still be written, but none can be made, renamed or removed there.
// Root is not stopped by permissions, so for root the directory gets the immutable attribute
// (making a file fails with EPERM); anyone else gets mode 0555 (EACCES).

#include <filesystem>
#include <sys/stat.h>

namespace corvane::e2e {

// Sets or clears the immutable attribute of a file or a directory: 0, or the errno of the
// failure (the file system has no such attribute, or the process may not set it).
int setImmutableAttribute(const std::filesystem::path& path, bool on);

// The same for the append-only attribute (chattr +a): a file then takes writes only at its end,
// and a directory takes new files but lets none be renamed or removed.
int setAppendOnlyAttribute(const std::filesystem::path& path, bool on);

class LockedDirectory {
public:
    // Throws std::system_error when the directory cannot be locked (a file system without the
    // immutable attribute, say).
    explicit LockedDirectory(std::filesystem::path path);
    // Unlocks it again, so that it can be removed.
    ~LockedDirectory();
    LockedDirectory(const LockedDirectory&) = delete;
    LockedDirectory& operator=(const LockedDirectory&) = delete;

private:
    std::filesystem::path path_;
    bool immutable_;
    mode_t mode_ = 0;
};

}  // namespace corvane::e2e
