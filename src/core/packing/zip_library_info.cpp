#include "packing/soft_compression.h"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

namespace reelkeep {

std::vector<std::string> DllInfoLines() {
    // The versions of the libraries actually loaded, not of the headers built against; libdeflate,
    // which does the packing, tells only the version it was built as.
    return {std::string("ZIPDLL version: ") + zip_libzip_version(), "",
            std::string("UNZDLL version: ") + zlibVersion(), "",
            std::string("libdeflate version: ") + LIBDEFLATE_VERSION_STRING};
}

} // namespace reelkeep
