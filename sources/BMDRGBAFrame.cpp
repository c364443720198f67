/*
 * Holds a zero-filled picture of four bytes a pixel that a conversion writes through GetBytes(),
 * and can paint a stored no-signal image into the same memory. Requests for other interfaces, a
 * timecode or ancillary data are refused, with the out pointer cleared.
 */
#include "sources/BMDRGBAFrame.h"

#include <QImage>
#include <cstring>

// Resources of a static library are only linked in when referenced.
static void initNoSignalResource()
{
    Q_INIT_RESOURCE(sources);
}

BMDRGBAFrame::BMDRGBAFrame(long w, long h)
    : width(w), height(h), buffer(new char[size_t(qint64(w) * h * 4)]())
{
}

BMDRGBAFrame::~BMDRGBAFrame() = default;

dl::HRESULT BMDRGBAFrame::QueryInterface(dl::IID, void** out)
{
    if (out)
        *out = nullptr;
    return dl::E_NOINTERFACE;
}

dl::HRESULT BMDRGBAFrame::GetBytes(void** out)
{
    *out = buffer.get();
    return dl::S_OK;
}

dl::HRESULT BMDRGBAFrame::GetTimecode(uint32_t, void** timecode)
{
    if (timecode)
        *timecode = nullptr;
    return dl::E_NOINTERFACE;
}

dl::HRESULT BMDRGBAFrame::GetAncillaryData(void** ancillary)
{
    if (ancillary)
        *ancillary = nullptr;
    return dl::E_NOINTERFACE;
}

void BMDRGBAFrame::fillErrorScreen()
{
    if (errorScreenDrawn)
        return;
    initNoSignalResource();
    const QImage picture = QImage(":NO_SIGNAL")
                               .scaled(int(width), int(height), Qt::IgnoreAspectRatio, Qt::FastTransformation)
                               .convertToFormat(QImage::Format_ARGB32);
    // An image that failed to load stays empty, with width 0, so nothing is copied and the next
    // call tries again.
    if (picture.width() != width || picture.height() != height)
        return;
    // On a little-endian machine ARGB32 lies in memory as B, G, R, A, so rows copy unchanged.
    for (int y = 0; y < picture.height(); ++y)
        std::memcpy(buffer.get() + qint64(y) * width * 4, picture.constScanLine(y), size_t(width) * 4);
    errorScreenDrawn = true;
}
