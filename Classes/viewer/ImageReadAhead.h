// The cached images next to the one a viewport shows, read from the disk
// cache, decrypted, decoded, window-levelled and scaled for the viewport on
// worker threads while the user pages, so that a paging step finds its
// picture ready. A few images per viewport at most; the
// viewport takes one only for its own series and index, and only while its
// file is still in the cache.
#pragma once

#include "Platform/UI/UIImage.h"

#include <QString>
#include <memory>
#include <optional>

class OrbiskImage;
class ViewportPicture;

class ImageReadAhead
{
public:
    static constexpr int kAhead = 6; // images read ahead in the direction of travel
    static constexpr int kBehind = 1; // and kept behind, for a step back

    ImageReadAhead();
    ~ImageReadAhead();
    ImageReadAhead(const ImageReadAhead &) = delete;
    ImageReadAhead &operator=(const ImageReadAhead &) = delete;

    // How the viewport shows its images now: the pictures read ahead are made
    // for this window and this place on the device. A picture whose window or
    // place has changed by the time it is shown is made again there.
    struct Preparation {
        double windowWidthOffset = 0.0;
        double windowCenterOffset = 0.0;
        std::optional<UIImage::ScaledPlacement> placement;
    };
    struct Image {
        std::shared_ptr<OrbiskImage> image;
        std::shared_ptr<ViewportPicture> picture; // none when it gave no picture
    };

    // The image at index of the series when it was read ahead, waiting for a
    // read of it that is under way; none otherwise. It leaves the set.
    Image take(qint32 index, const QString &seriesUid, const QString &jid);
    // After a step to index (direction +1 or -1): drops what lies outside the
    // new window and starts reads for the cached images inside it.
    void aim(qint32 index, int direction, qint32 imageCount, const QString &seriesUid, const QString &jid,
        const Preparation &preparation);
    // A new file for the index supersedes anything read of the old one.
    void forget(qint32 index);
    // Drops everything (a series change, a reset, a memory warning); reads
    // under way are discarded when they end.
    void clear();
    // Images held or being read, for tests.
    int size() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
