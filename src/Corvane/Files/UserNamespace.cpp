#include "Corvane/Files/UserNamespace.h"

#include "Corvane/Errors.h"
#include "Corvane/Files.h"

#include <cstdint>
#include <linux/capability.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvane {

namespace {

// The id that an id the namespace does not map shows as, read at path.
std::uint32_t overflowId(const std::string& path) {
    std::uint32_t id = 65534;
    try {
        std::istringstream(readTextFileWithin(path, lineByteLimit)) >> id;
    } catch (const FileError&) {
    }
    return id;
}

// Whether a range of the map at map (lines of "inside outside count") holds id, the overflow id
// (read at overflow) counting as unmapped wherever the map leaves ids out.
bool mapped(const std::string& map, const std::string& overflow, std::uint32_t id) {
    std::string ranges;
    try {
        ranges = readTextFileWithin(map, textFileByteLimit);
    } catch (const FileError&) {
        return false;
    }
    std::istringstream lines(ranges);
    std::uint64_t inside = 0, outside = 0, count = 0, all = 0;
    bool held = false;
    while (lines >> inside >> outside >> count) {
        all += count;
        held = held || (id >= inside && id - inside < count);
    }
    return held && (all == 0xffffffffu || id != overflowId(overflow));
}

}  // namespace

bool namespaceMapsUser(uid_t user) { return mapped("/proc/self/uid_map", "/proc/sys/kernel/overflowuid", user); }

bool namespaceMapsGroup(gid_t group) {
    return mapped("/proc/self/gid_map", "/proc/sys/kernel/overflowgid", group);
}

bool overridesFileOwner(uid_t owner, gid_t group) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0 && namespaceMapsUser(owner) &&
           namespaceMapsGroup(group);
}

}  // namespace corvane
