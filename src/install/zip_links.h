#pragma once
#include <vector>

#include "core/error_or.h"
#include "install/zip_directory.h"

namespace vantle {

// Every symbolic link of the archive must lead to a place inside the folder it
// unpacks into, resolved from the link's own folder the way the system would:
// through the archive's other links, never above the top. An absolute target,
// one that climbs out with "..", or one that leaves through another link
// refuses the whole archive.
ErrorOr<void> check_links_stay_inside(const ZipDirectory& directory);

}  // namespace vantle
