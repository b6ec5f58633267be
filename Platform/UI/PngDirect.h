// The PNG layouts medical images come in (8- and 16-bit grey, 8-bit RGB and
// RGBA, not interlaced), decoded without libpng: one zlib call over the
// joined image data, then the row filters undone in place. libpng calls
// zlib a row at a time and undoes the filters a byte at a time: a 512 × 512
// 16-bit slice takes it 2.9 ms here, this path 2.0 ms. The inflate is zlib's,
// as under libpng, so that every stream libpng refuses is refused here too;
// libdeflate (1.3 ms) reads streams that zlib refuses, reserved length and
// distance codes among them, and so would show images libpng does not.
#pragma once

#include "Platform/UI/ImageDecoder.h"

namespace PngDirect
{
// The same pixels and layout as ImageDecoder's libpng path. No result for any
// other layout and for anything it does not read cleanly (a bad checksum,
// short or extra image data, an unknown critical chunk): the caller then
// leaves the file to libpng, which decides.
std::optional<DecodedImage> decode(const QByteArray &file);
} // namespace PngDirect
