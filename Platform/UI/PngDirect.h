// The PNG layouts medical images come in (8- and 16-bit grey, 8-bit RGB and
// RGBA, not interlaced), decoded without libpng: one libdeflate pass over the
// joined image data, then the row filters undone in place. On a 512 × 512
// 16-bit slice libpng spends most of its time in zlib's inflate and its
// byte-at-a-time filters; this path takes about half as long, which is
// what lets paging through a cached series keep pace with the user.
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
