// libzip is loaded when a file is first packed or unpacked through a zip work file, not when
// the program starts: it brings a cryptography library along that costs every start a few
// milliseconds. These are libzip's own entry points, each handing over to the loaded library.
// Without the library an archive cannot be opened and the error text says why, so a pack or
// unpack fails with its usual lines and never passes for done.
#include <zip.h>

#include "common/library_on_demand.h"

namespace {

// The loaded library together with its entry points. `library` must stay the first member, as
// members are initialized in the order they are declared and the entries below depend on it.
struct ZipLibrary {
    reelkeep::LibraryOnDemand library{"libzip.so.4"};
    REELKEEP_LIBRARY_ENTRY(zip_close);
    REELKEEP_LIBRARY_ENTRY(zip_discard);
    REELKEEP_LIBRARY_ENTRY(zip_error_fini);
    REELKEEP_LIBRARY_ENTRY(zip_error_init_with_code);
    REELKEEP_LIBRARY_ENTRY(zip_error_strerror);
    REELKEEP_LIBRARY_ENTRY(zip_fclose);
    REELKEEP_LIBRARY_ENTRY(zip_file_add);
    REELKEEP_LIBRARY_ENTRY(zip_file_get_external_attributes);
    REELKEEP_LIBRARY_ENTRY(zip_file_set_external_attributes);
    REELKEEP_LIBRARY_ENTRY(zip_file_set_mtime);
    REELKEEP_LIBRARY_ENTRY(zip_file_strerror);
    REELKEEP_LIBRARY_ENTRY(zip_fopen_index);
    REELKEEP_LIBRARY_ENTRY(zip_fread);
    REELKEEP_LIBRARY_ENTRY(zip_get_name);
    REELKEEP_LIBRARY_ENTRY(zip_get_num_entries);
    REELKEEP_LIBRARY_ENTRY(zip_libzip_version);
    REELKEEP_LIBRARY_ENTRY(zip_open);
    REELKEEP_LIBRARY_ENTRY(zip_register_cancel_callback_with_state);
    REELKEEP_LIBRARY_ENTRY(zip_register_progress_callback_with_state);
    REELKEEP_LIBRARY_ENTRY(zip_set_file_compression);
    REELKEEP_LIBRARY_ENTRY(zip_source_file);
    REELKEEP_LIBRARY_ENTRY(zip_source_free);
    REELKEEP_LIBRARY_ENTRY(zip_stat_index);
    REELKEEP_LIBRARY_ENTRY(zip_stat_init);
    REELKEEP_LIBRARY_ENTRY(zip_strerror);
};

// The object is built on the first call, so whichever entry point runs first pays for the load. A
// failed load is kept too and is not tried again.
ZipLibrary& Library() {
    static ZipLibrary library; // loaded once, thread-safe
    return library;
}

// Every call but these takes an archive, which only a loaded library can have opened.
bool Usable() {
    return Library().library.Usable();
}

} // namespace

extern "C" {

// The gate for all calls that need an archive. Without the library it returns null, so callers
// must not go on to the plain forwarders below, which do not check Usable themselves.
zip_t* zip_open(const char* path, int flags, int* error) {
    if (!Usable()) {
        // Callers may pass null when they do not want the code. The code itself says little; the
        // reason for the failure comes from zip_error_strerror.
        if (error != nullptr) *error = ZIP_ER_INTERNAL;
        return nullptr;
    }
    return Library().zip_open(path, flags, error);
}

// Must work without the library, since callers use it to turn the code of a failed zip_open into
// text.
void zip_error_init_with_code(zip_error_t* error, int code) {
    if (Usable()) {
        Library().zip_error_init_with_code(error, code);
    } else {
        *error = zip_error_t{};
        // The rest of the struct is zeroed, so no field is left undefined for the caller.
        error->zip_err = code;
    }
}

// Without the library the text is the load failure, whatever code `error` holds.
const char* zip_error_strerror(zip_error_t* error) {
    return Usable() ? Library().zip_error_strerror(error) : Library().library.Failure().c_str();
}

// The fallback initialization allocates nothing, so there is nothing to release when the library
// is absent.
void zip_error_fini(zip_error_t* error) {
    if (Usable()) Library().zip_error_fini(error);
}

// DllInfoLines puts this into its version line, which therefore shows the load failure when there
// is no library. Asking for the version triggers the load as well.
const char* zip_libzip_version() {
    return Usable() ? Library().zip_libzip_version() : Library().library.Failure().c_str();
}

// When this fails the archive stays open, and the caller still has to hand it to zip_discard.
int zip_close(zip_t* archive) {
    return Library().zip_close(archive);
}
// Frees the archive without writing its changes; the pointer is dead afterwards.
void zip_discard(zip_t* archive) {
    Library().zip_discard(archive);
}
// A file handle comes from zip_fopen_index, which needs an open archive, so the library is known
// to be loaded here.
int zip_fclose(zip_file_t* file) {
    return Library().zip_fclose(file);
}

// On success the archive takes over `source`; on failure it still belongs to the caller, who frees
// it with zip_source_free.
zip_int64_t zip_file_add(zip_t* archive, const char* name, zip_source_t* source,
                         zip_flags_t flags) {
    return Library().zip_file_add(archive, name, source, flags);
}

int zip_file_get_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags,
                                     zip_uint8_t* system, zip_uint32_t* attributes) {
    return Library().zip_file_get_external_attributes(archive, index, flags, system, attributes);
}

int zip_file_set_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags,
                                     zip_uint8_t system, zip_uint32_t attributes) {
    return Library().zip_file_set_external_attributes(archive, index, flags, system, attributes);
}

int zip_file_set_mtime(zip_t* archive, zip_uint64_t index, time_t mtime, zip_flags_t flags) {
    return Library().zip_file_set_mtime(archive, index, mtime, flags);
}

const char* zip_file_strerror(zip_file_t* file) {
    return Library().zip_file_strerror(file);
}

zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
    return Library().zip_fopen_index(archive, index, flags);
}

// May return fewer bytes than asked for; zero means the end of the entry and a negative value an
// error.
zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t size) {
    return Library().zip_fread(file, buffer, size);
}

// The text belongs to the archive and must not be used after the archive is closed or discarded.
const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
    return Library().zip_get_name(archive, index, flags);
}

zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
    return Library().zip_get_num_entries(archive, flags);
}

// `free` is the caller's cleanup function for `state` and hides the C function of that name here;
// it is passed on, not called.
int zip_register_cancel_callback_with_state(zip_t* archive, zip_cancel_callback callback,
                                            void (*free)(void*), void* state) {
    return Library().zip_register_cancel_callback_with_state(archive, callback, free, state);
}

int zip_register_progress_callback_with_state(zip_t* archive, double precision,
                                              zip_progress_callback callback, void (*free)(void*),
                                              void* state) {
    return Library().zip_register_progress_callback_with_state(archive, precision, callback, free,
                                                               state);
}

int zip_set_file_compression(zip_t* archive, zip_uint64_t index, zip_int32_t method,
                             zip_uint32_t flags) {
    return Library().zip_set_file_compression(archive, index, method, flags);
}

zip_source_t* zip_source_file(zip_t* archive, const char* path, zip_uint64_t start,
                              zip_int64_t length) {
    return Library().zip_source_file(archive, path, start, length);
}

// For a source that no archive has taken over; freeing one after a successful zip_file_add would
// release it twice.
void zip_source_free(zip_source_t* source) {
    Library().zip_source_free(source);
}

int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat) {
    return Library().zip_stat_index(archive, index, flags, stat);
}

// Needs no archive, so it can run before any successful zip_open. The zeroed fallback leaves the
// mask of valid fields empty, so no field counts as filled in.
void zip_stat_init(zip_stat_t* stat) {
    if (Usable()) {
        Library().zip_stat_init(stat);
    } else {
        *stat = zip_stat_t{};
    }
}

// The text belongs to the archive, so it has to be read or copied before zip_discard.
const char* zip_strerror(zip_t* archive) {
    return Library().zip_strerror(archive);
}

} // extern "C"
