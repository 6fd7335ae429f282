/*
 * Opens a shared library once in the constructor, then looks its entries up by name, turning
 * failures into stored text and null pointers instead of exceptions.
 */
#include "common/library_on_demand.h"

#include <dlfcn.h>

namespace reelkeep {

LibraryOnDemand::LibraryOnDemand(const char* soname) : soname_(soname) {
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) failure_ = std::string(soname) + " could not be loaded: " + ::dlerror();
}

void* LibraryOnDemand::Symbol(const char* name) {
    if (handle_ == nullptr) return nullptr;
    void* entry = ::dlsym(handle_, name);
    // The first missing entry stays the reported reason; later ones do not replace it.
    if (entry == nullptr && failure_.empty())
        failure_ = std::string(soname_) + " could not be used: " + ::dlerror();
    return entry;
}

} // namespace reelkeep
