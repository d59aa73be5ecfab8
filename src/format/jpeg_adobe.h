// Adobe's APP14 segment in a JPEG: with four channels it tells readers that the stored values
// are inverted ink (255 is no ink), as Adobe writes them, and whether they are YCCK. An
// encoder given plain CMYK (no such segment) writes one anyway, so a viewer would show its
// result as a negative; the result must keep the convention of its source. No state; callable
// from any thread.
#pragma once

#include "format/jpg_chunks.h"

namespace core::format {

// The number of components the first frame header (SOF0-SOF15 but DHT, JPG and DAC) declares;
// 0 when there is none or it is too short.
int JpegComponents(const JPGChunks& chunks);

// Whether an APP14 segment whose payload begins with "Adobe" is present.
bool HasAdobeMarker(const JPGChunks& chunks);

// Plain CMYK: four components and no Adobe marker.
bool IsPlainCmyk(const JPGChunks& chunks);

// Removes the Adobe markers whose transform byte is 0 (CMYK as stored), so that a result of a
// plain CMYK source reads as plain CMYK again. A YCCK result (transform 2) cannot be read
// without its marker and is left alone. Returns whether a segment was removed.
bool DropPlainCmykAdobeMarker(JPGChunks& result);

}  // namespace core::format
