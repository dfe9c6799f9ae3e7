#pragma once
// What the process's user namespace maps, as the kernel judges it before it lets a capability act
// over a file: root in a rootless container holds every capability, but none of them over a file
// whose owner or group its namespace does not map, and such an owner shows as the overflow id.

#include <sys/types.h>

namespace corvane {

// Whether the user namespace maps the user id (/proc/self/uid_map) or the group id
// (/proc/self/gid_map), as this process sees it.
// - The initial namespace maps every id.
// - Elsewhere, the overflow id (/proc/sys/kernel/overflowuid or overflowgid, 65534 where it cannot
//   be read) counts as unmapped even where a range holds it, as a rootless container's 65536 ids
//   do: an unmapped owner shows as that id, and the two look alike.
// - A map that cannot be read maps nothing.
bool namespaceMapsUser(uid_t user);
bool namespaceMapsGroup(gid_t group);

// Whether this process may override the sticky rule for a file of owner and group (CAP_FOWNER,
// by which it may rename over anyone's file): the kernel grants it only where the namespace maps
// both.
bool overridesFileOwner(uid_t owner, gid_t group);

}  // namespace corvane
