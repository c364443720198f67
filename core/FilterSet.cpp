/*
 * Builds the shared filters together and keeps one set findable through a global pointer. The
 * pointer does not own the set: whoever created it must keep it alive while others use current().
 */
#include "core/FilterSet.h"
#include "core/FilterChromaKey.h"
#include "core/FilterCopy.h"
#include "core/FilterDrawTexture.h"
#include "core/FilterDrawTransition.h"
#include "core/FilterDrawYUV.h"
#include "core/FilterYUVtoRGB.h"

#include <atomic>

static std::atomic<FilterSet*> currentSet{nullptr};

FilterSet::FilterSet()
    : filter(new FilterDrawTexture),
      copyFilter(new FilterCopy),
      chromaFilter(new FilterChromaKey),
      transitionFilter(new FilterDrawTransition),
      yuvFilters{std::make_unique<FilterYUVtoRGB>(70), std::make_unique<FilterYUVtoRGB>(80),
                 std::make_unique<FilterYUVtoRGB>(90)},
      planesFilter(new FilterDrawYUV(true))
{
}

FilterSet::~FilterSet()
{
    // The exchange clears the pointer only if it still names this set, so destroying an old set
    // leaves a newer published one in place. It needs a local because a failed exchange overwrites
    // its first argument.
    FilterSet* self = this;
    currentSet.compare_exchange_strong(self, nullptr);
}

FilterYUVtoRGB* FilterSet::yuvFilter(int pixelFormat) const
{
    for (const auto& f : yuvFilters)
        if (f->pixelFormat() == pixelFormat)
            return f.get();
    return nullptr;
}

FilterSet* FilterSet::current()
{
    return currentSet.load();
}

void FilterSet::setCurrent(FilterSet* set)
{
    currentSet.store(set);
}
