#pragma once
#include "platform/DeckLinkApi.h"

#include <QtGlobal>
#include <memory>

// The BGRA picture a DeckLink input's frames are converted into. Its pixels
// are shared with the source that shows them, so a frame dropped on a mode
// change leaves them on screen until the next frame brings new ones.
class BMDRGBAFrame : public dl::IDeckLinkVideoFrame
{
public:
    BMDRGBAFrame(long width, long height);
    virtual ~BMDRGBAFrame();

    dl::HRESULT QueryInterface(dl::IID iid, void** out) override;
    dl::ULONG AddRef() override { return 1; }
    dl::ULONG Release() override { return 1; }
    long GetWidth() override { return width; }
    long GetHeight() override { return height; }
    long GetRowBytes() override { return width * 4; }
    uint32_t GetPixelFormat() override { return dl::kPixelFormat8BitBGRA; }
    uint32_t GetFlags() override { return 0; }
    dl::HRESULT GetBytes(void** out) override;
    dl::HRESULT GetTimecode(uint32_t format, void** timecode) override;
    dl::HRESULT GetAncillaryData(void** ancillary) override;

    // Draws the no-signal picture, once per frame object.
    void fillErrorScreen();
    std::shared_ptr<char[]> pixels() const { return buffer; }
    qint64 byteCount() const { return qint64(width) * height * 4; }

private:
    long width;
    long height;
    std::shared_ptr<char[]> buffer;
    bool errorScreenDrawn = false;
};
