#include "support/LinkCases.h"

#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::testing {
namespace {

// Uids that need no account: the owner of the link directories, and a user who is neither that
// owner nor the caller.
constexpr uid_t directoryOwner = 4242;
constexpr uid_t anotherUser = 4343;

void require(bool done, const std::string& what) {
    if (!done) throw std::runtime_error("cannot make " + what);
}

enum class Leads { ToAFile, Nowhere, ToADirectory };

// The end of a case's name: "" for a link to a file, which the cases' names take for granted.
std::string leadsTo(Leads leads) {
    switch (leads) {
        case Leads::ToAFile: return "";
        case Leads::Nowhere: return ", dangling";
        case Leads::ToADirectory: return ", to a directory the path goes on into";
    }
    return "";
}

}  // namespace

std::vector<LinkCase> makeLinkCases(const std::filesystem::path& dir, uid_t caller, const std::string& content) {
    struct Directory {
        std::string name;
        mode_t mode;
        bool guarded;  // where the rule applies: the kernel's protection, and a directory its group may write
    };
    struct Owner {
        std::string name;
        uid_t uid;
    };
    const std::vector<Directory> directories = {
        {"sticky, others may write", 01777, true}, {"sticky, others may not write", 01775, true}, {"plain", 0777, false}};
    const std::vector<Owner> owners = {{"the caller's", caller}, {"the directory owner's", directoryOwner},
                                       {"another user's", anotherUser}};
    const std::filesystem::path targets = dir / "targets";
    std::filesystem::create_directory(targets);
    std::filesystem::permissions(targets, std::filesystem::perms(0777));
    std::vector<LinkCase> cases;
    int made = 0;
    for (const Directory& directory : directories) {
        const std::filesystem::path links = dir / ("links-" + std::to_string(directory.mode));
        std::filesystem::create_directory(links);
        require(::chown(links.c_str(), directoryOwner, directoryOwner) == 0 &&
                    ::chmod(links.c_str(), directory.mode) == 0,
                links);
        for (const Owner& owner : owners) {
            for (const Leads leads : {Leads::ToAFile, Leads::Nowhere, Leads::ToADirectory}) {
                const std::string number = std::to_string(made++);
                LinkCase c{owner.name + " link in a " + directory.name + " directory" + leadsTo(leads),
                           links / ("link-" + number), links / ("link-" + number), targets / ("target-" + number),
                           directory.guarded && owner.uid != caller && owner.uid != directoryOwner, ""};
                if (c.refused)
                    c.refusal = c.link.string() + ": follow link: a symbolic link of another user in a sticky directory that " +
                                ((directory.mode & S_IWOTH) != 0 ? "others" : "its group") + " may write is not followed";
                std::filesystem::path linked = c.target;
                if (leads == Leads::ToADirectory) {
                    linked = targets / ("directory-" + number);
                    std::filesystem::create_directory(linked);
                    std::filesystem::permissions(linked, std::filesystem::perms(0777));
                    c.path = c.link / "file";
                    c.target = linked / "file";
                }
                if (leads != Leads::Nowhere) {
                    std::ofstream(c.target, std::ios::binary) << content;
                    require(::chown(c.target.c_str(), caller, caller) == 0 && ::chmod(c.target.c_str(), 0644) == 0,
                            c.target);
                }
                std::filesystem::create_symlink(linked, c.link);
                require(::lchown(c.link.c_str(), owner.uid, owner.uid) == 0, c.link);
                cases.push_back(std::move(c));
            }
        }
    }
    return cases;
}

}  // namespace corvane::testing
