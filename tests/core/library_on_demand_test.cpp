/*
 * Checks that a library loaded at run time answers a missing file or a missing entry with a null
 * pointer and a reason that names the library.
 */
#include "common/library_on_demand.h"

#include <gtest/gtest.h>

#include <cstring>

namespace reelkeep {
namespace {

TEST(LibraryOnDemand, AMissingLibraryOrEntryIsUnusableAndSaysWhich) {
    LibraryOnDemand missing("libreelkeep-none.so.1");
    EXPECT_EQ(missing.Entry<int()>("anything"), nullptr);
    EXPECT_FALSE(missing.Usable());
    EXPECT_NE(missing.Failure().find("libreelkeep-none.so.1 could not be loaded"),
              std::string::npos)
        << missing.Failure();

    LibraryOnDemand zlib("libz.so.1");
    const auto version = zlib.Entry<const char*()>("zlibVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_TRUE(zlib.Usable());
    EXPECT_GT(std::strlen(version()), 0u);
    // One missing entry makes the whole library unusable, although zlibVersion was found and
    // called just before.
    EXPECT_EQ(zlib.Entry<int()>("reelkeep_no_such_entry"), nullptr);
    EXPECT_FALSE(zlib.Usable());
    EXPECT_NE(zlib.Failure().find("libz.so.1 could not be used"), std::string::npos)
        << zlib.Failure();
}

} // namespace
} // namespace reelkeep
