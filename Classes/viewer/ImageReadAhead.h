// The cached images next to the one a viewport shows, read from the disk
// cache, decrypted and decoded on worker threads while the user pages, so that
// a paging step finds its image ready. A few images per viewport at most; the
// viewport takes one only for its own series and index, and only while its
// file is still in the cache.
#pragma once

#include <QString>
#include <memory>

class OrbiskImage;

class ImageReadAhead
{
public:
    static constexpr int kAhead = 6; // images read ahead in the direction of travel
    static constexpr int kBehind = 1; // and kept behind, for a step back

    ImageReadAhead();
    ~ImageReadAhead();
    ImageReadAhead(const ImageReadAhead &) = delete;
    ImageReadAhead &operator=(const ImageReadAhead &) = delete;

    // The image at index of the series when it was read ahead, waiting for a
    // read of it that is under way; none otherwise. It leaves the set.
    std::shared_ptr<OrbiskImage> take(qint32 index, const QString &seriesUid, const QString &jid);
    // After a step to index (direction +1 or -1): drops what lies outside the
    // new window and starts reads for the cached images inside it.
    void aim(qint32 index, int direction, qint32 imageCount, const QString &seriesUid, const QString &jid);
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
