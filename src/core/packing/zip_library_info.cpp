#include "packing/soft_compression.h"

#include <zip.h>
#include <zlib.h>

namespace reelkeep {

std::vector<std::string> DllInfoLines() {
    // The versions of the libraries actually loaded, not of the headers built against.
    return {std::string("ZIPDLL version: ") + zip_libzip_version(), "",
            std::string("UNZDLL version: ") + zlibVersion()};
}

} // namespace reelkeep
