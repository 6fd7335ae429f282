#pragma once

#include <string>

namespace reelkeep {

// A shared library opened when its first entry is needed rather than when the program starts:
// a library with many of its own costs every start milliseconds, which a run that never uses
// it would pay for nothing. Never closed again.
class LibraryOnDemand {
  public:
    explicit LibraryOnDemand(const char* soname);
    LibraryOnDemand(const LibraryOnDemand&) = delete;
    LibraryOnDemand& operator=(const LibraryOnDemand&) = delete;

    // The entry point `name` as a pointer to `Function`; null (and the library not usable)
    // when the library or the entry is missing.
    template <typename Function> Function* Entry(const char* name) {
        return reinterpret_cast<Function*>(Symbol(name));
    }

    // Whether the library and every entry asked for so far were found.
    bool Usable() const { return failure_.empty(); }
    // Why not, for the user: names the library and the loader's reason.
    const std::string& Failure() const { return failure_; }

  private:
    void* Symbol(const char* name);

    const char* soname_;
    void* handle_ = nullptr;
    std::string failure_;
};

} // namespace reelkeep

// In a struct whose first member is `LibraryOnDemand library`: a member `name` pointing to the
// library's entry of that name, typed as the entry's declaration.
#define REELKEEP_LIBRARY_ENTRY(name) decltype(::name)* name = library.Entry<decltype(::name)>(#name)
