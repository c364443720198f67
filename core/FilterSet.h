#pragma once
#include <memory>

class FilterChromaKey;
class FilterCopy;
class FilterDrawTexture;
class FilterDrawYUV;
class FilterDrawTransition;
class FilterYUVtoRGB;

// The shader filters shared on the mixing context: the drawing filter, the
// plain copy, the chroma key, the transition, the three packed-YUV
// converters and the planar one. The
// compositor makes one at its GL start (context current) and publishes it
// with setCurrent(); sources find their converters and chroma filter there.
class FilterSet
{
public:
    FilterSet();
    ~FilterSet();

    // The converter for pixel code 70, 80 or 90; null for any other code.
    FilterYUVtoRGB* yuvFilter(int pixelFormat) const;

    static FilterSet* current();
    static void setCurrent(FilterSet* set);

    std::unique_ptr<FilterDrawTexture> filter;
    std::unique_ptr<FilterCopy> copyFilter;
    std::unique_ptr<FilterChromaKey> chromaFilter;
    std::unique_ptr<FilterDrawTransition> transitionFilter;
    std::unique_ptr<FilterYUVtoRGB> yuvFilters[3]; // codes 70, 80, 90
    // Turns a planar picture into RGB where one is needed (the chroma key).
    std::unique_ptr<FilterDrawYUV> planesFilter;

    FilterSet(const FilterSet&) = delete;
    FilterSet& operator=(const FilterSet&) = delete;
};
