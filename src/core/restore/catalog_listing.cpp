/*
 * Answers whether the catalog holds a record with a given name and fill offset, and at which
 * index. Locate tries the record behind the last hit first, then leaves the search to Find, which
 * scans at first and later uses an index that Sort builds once. Each hit moves next_, so lookups
 * change the object even when they only ask.
 */
#include "restore/catalog_listing.h"

#include <algorithm>
#include <numeric>

namespace reelkeep {
namespace {

// Scans over the records cost less than sorting them while they are this few.
constexpr int kScans = 8;

} // namespace

bool CatalogListing::contains(const std::string& name, std::uint32_t fillOffset) {
    return Locate(name, fillOffset).has_value();
}

std::optional<std::size_t> CatalogListing::Locate(const std::string& name,
                                                  std::uint32_t fillOffset) {
    // Records that come in catalog order cost one comparison each, and neither use up a scan nor
    // cause the sort.
    if (next_ < records_->size() && Is(next_, name, fillOffset)) return next_++;
    const std::optional<std::size_t> found = Find(name, fillOffset);
    if (found) next_ = *found + 1;
    return found;
}

bool CatalogListing::Is(std::size_t i, const std::string& name, std::uint32_t fillOffset) const {
    return records_->EndOf(i).FillOffset == fillOffset && records_->CompareName(i, name) == 0;
}

std::optional<std::size_t> CatalogListing::Find(const std::string& name, std::uint32_t fillOffset) {
    if (order_.empty() && scans_ < kScans) {
        ++scans_;
        for (std::size_t i = 0; i < records_->size(); ++i)
            if (Is(i, name, fillOffset)) return i;
        return std::nullopt;
    }
    if (!sorted_) Sort();
    // The search must order by name and then by fill offset, just as Sort does. It gives the first
    // entry not below the wanted one, which may be a different record, hence the exact check
    // behind it.
    const auto at = std::lower_bound(
        order_.begin(), order_.end(), name, [&](std::uint32_t i, const std::string& wanted) {
            const int byName = sorted_->CompareName(i, wanted);
            return byName != 0 ? byName < 0 : sorted_->EndOf(i).FillOffset < fillOffset;
        });
    if (at == order_.end() || !Is(*at, name, fillOffset)) return std::nullopt;
    return *at;
}

// Four bytes a record, and a copy of records kept on disk, which are read in order only.
void CatalogListing::Sort() {
    // Records already held in memory are used in place; the others are copied, since sorting reads
    // them in no fixed order.
    sorted_ = dynamic_cast<const StoredRecordEnds*>(records_);
    if (!sorted_) {
        copy_.Reserve(records_->size());
        for (std::size_t i = 0; i < records_->size(); ++i)
            copy_.push_back({records_->NameOf(i), records_->EndOf(i)});
        sorted_ = &copy_;
    }
    order_.resize(sorted_->size());
    std::iota(order_.begin(), order_.end(), std::uint32_t{0});
    std::sort(order_.begin(), order_.end(), [this](std::uint32_t a, std::uint32_t b) {
        const int byName = sorted_->CompareNames(a, b);
        return byName != 0 ? byName < 0
                           : sorted_->EndOf(a).FillOffset < sorted_->EndOf(b).FillOffset;
    });
}

} // namespace reelkeep
