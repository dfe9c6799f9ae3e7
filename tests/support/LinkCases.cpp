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

struct Planted {
    std::filesystem::path path;    // the link, or a name under it where it leads to a directory
    std::filesystem::path target;  // the file that path leads to
};

// Makes the link at link, of owner, leading as leads says to targets' target-number or, with
// content, directory-number/file, and the target but for a dangling link.
Planted plant(const std::filesystem::path& targets, const std::filesystem::path& link, uid_t owner, Leads leads,
              const std::string& number, uid_t caller, const std::string& content) {
    Planted planted{link, targets / ("target-" + number)};
    std::filesystem::path linked = planted.target;
    if (leads == Leads::ToADirectory) {
        linked = targets / ("directory-" + number);
        std::filesystem::create_directory(linked);
        std::filesystem::permissions(linked, std::filesystem::perms(0777));
        planted.path = link / "file";
        planted.target = linked / "file";
    }
    if (leads != Leads::Nowhere) {
        std::ofstream(planted.target, std::ios::binary) << content;
        require(::chown(planted.target.c_str(), caller, caller) == 0 && ::chmod(planted.target.c_str(), 0644) == 0,
                planted.target);
    }
    std::filesystem::create_symlink(linked, link);
    require(::lchown(link.c_str(), owner, owner) == 0, link);
    return planted;
}

}  // namespace

std::vector<LinkCase> makeLinkCases(const std::filesystem::path& dir, uid_t caller, const std::string& content) {
    struct Directory {
        std::string name;
        mode_t mode;
        bool guarded;  // where the rule applies: the kernel's protection, and a directory its group may write
        std::filesystem::path links;
    };
    struct Owner {
        std::string name;
        uid_t uid;
    };
    std::vector<Directory> directories = {
        {"sticky, others may write", 01777, true, {}}, {"sticky, others may not write", 01775, true, {}},
        {"plain", 0777, false, {}}};
    const std::vector<Owner> owners = {{"the caller's", caller}, {"the directory owner's", directoryOwner},
                                       {"another user's", anotherUser}};
    const auto refuses = [&](const Directory& directory, const Owner& owner) {
        return directory.guarded && owner.uid != caller && owner.uid != directoryOwner;
    };
    // Its words where the link of owner in directory, at link, is refused.
    const auto refusal = [&](const Directory& directory, const Owner& owner, const std::filesystem::path& link) {
        if (!refuses(directory, owner)) return std::string();
        return link.string() + ": follow link: a symbolic link of another user in a sticky directory that " +
               ((directory.mode & S_IWOTH) != 0 ? "others" : "its group") + " may write is not followed";
    };
    const std::filesystem::path targets = dir / "targets";
    std::filesystem::create_directory(targets);
    std::filesystem::permissions(targets, std::filesystem::perms(0777));
    std::vector<LinkCase> cases;
    int made = 0;
    for (Directory& directory : directories) {
        directory.links = dir / ("links-" + std::to_string(directory.mode));
        std::filesystem::create_directory(directory.links);
        require(::chown(directory.links.c_str(), directoryOwner, directoryOwner) == 0 &&
                    ::chmod(directory.links.c_str(), directory.mode) == 0,
                directory.links);
        for (const Owner& owner : owners) {
            for (const Leads leads : {Leads::ToAFile, Leads::Nowhere, Leads::ToADirectory}) {
                const std::string number = std::to_string(made++);
                const std::filesystem::path link = directory.links / ("link-" + number);
                const Planted planted = plant(targets, link, owner.uid, leads, number, caller, content);
                cases.push_back({owner.name + " link in a " + directory.name + " directory" + leadsTo(leads), link,
                                 planted.path, planted.target, refuses(directory, owner),
                                 refusal(directory, owner, link), leads == Leads::Nowhere});
            }
        }
    }
    // The caller's link in the plain directory as the first of two: the rule judges the second
    // link, in the sticky directory that others may write, as it would judge it given. That link
    // is the first's text, or, leading to a directory, the directory of the first's text.
    const Directory& plain = directories[2];
    const Directory& shared = directories[0];
    const auto twoLinks = [&](const Owner& owner, Leads leads, bool throughText, const std::string& name) {
        const std::string number = std::to_string(made++);
        const std::filesystem::path second = shared.links / ("link-" + number);
        const Planted planted = plant(targets, second, owner.uid, leads, number, caller, content);
        const std::filesystem::path first = plain.links / ("link-" + number);
        std::filesystem::create_symlink(throughText ? planted.path : second, first);
        require(::lchown(first.c_str(), caller, caller) == 0, first);
        cases.push_back({name, second, leads == Leads::ToADirectory && !throughText ? first / "file" : first,
                         planted.target, refuses(shared, owner), refusal(shared, owner, second),
                         leads == Leads::Nowhere});
    };
    for (const Owner& owner : owners) {
        for (const Leads leads : {Leads::ToAFile, Leads::Nowhere, Leads::ToADirectory})
            twoLinks(owner, leads, false,
                     "the caller's link in a plain directory to " + owner.name + " link in a " + shared.name +
                         " directory" + leadsTo(leads));
        twoLinks(owner, Leads::ToADirectory, true,
                 "the caller's link in a plain directory to a file through " + owner.name +
                     " link to a directory in a " + shared.name + " directory");
    }
    return cases;
}

std::vector<LinkCase> throughProc(const std::vector<LinkCase>& cases, const std::filesystem::path& dir) {
    std::vector<LinkCase> through;
    for (const std::string& road : {std::string("/proc/self/root"), std::string("/proc/self/cwd")}) {
        const auto reached = [&](const std::filesystem::path& path) {
            return road == "/proc/self/root" ? road + path.string() : road + "/" + path.lexically_relative(dir).string();
        };
        for (LinkCase c : cases) {
            // A second link is reached through the first one's absolute text, and named so.
            if (c.refused && c.path.string().starts_with(c.link.string()))
                c.refusal.replace(0, c.link.string().size(), reached(c.link));
            c.name += ", through " + road;
            c.path = reached(c.path);
            through.push_back(std::move(c));
        }
    }
    return through;
}

}  // namespace corvane::testing
