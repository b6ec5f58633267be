// A request for the images of one series (full images or thumbnails, in
// inclusive index ranges), streamed to the device over a bytestream.
#pragma once

#include "Classes/core/OrbiskXMPBase.h"

#include <atomic>
#include <memory>
#include <vector>

class Connection;

// One stretch of image indexes. Both ends are inclusive, so a single image 4 is written as (4, 4),
// and an end left at -1 is omitted from the request.
class OrbiskXMPFileMoveRange
{
public:
    static std::shared_ptr<OrbiskXMPFileMoveRange> fileMoveRangeWithStartIndex(
        qint32 startIndex, qint32 endIndex);
    qint32 startIndex() const { return m_startIndex; }
    void setStartIndex(qint32 value) { m_startIndex = value; }
    qint32 endIndex() const { return m_endIndex; }
    void setEndIndex(qint32 value) { m_endIndex = value; }

private:
    qint32 m_startIndex = -1; // -1: not sent
    qint32 m_endIndex = -1;
};

// Holds both what is asked for and how far the answer has come. The series, destination, thumbnail
// settings, ranges and TURN flag go into the XML; the connection and the two image counts stay on
// the device.
class OrbiskXMPFileMove : public OrbiskXMPBase
{
public:
    const QString &seriesId() const { return m_seriesId; }
    void setSeriesId(const QString &value) { m_seriesId = value; }
    const QString &destJid() const { return m_destJid; }
    void setDestJid(const QString &value) { m_destJid = value; }
    bool requestThumbnail() const { return m_requestThumbnail; }
    void setRequestThumbnail(bool value) { m_requestThumbnail = value; }
    qint32 thumbnailWidth() const { return m_thumbnailWidth; }
    void setThumbnailWidth(qint32 value) { m_thumbnailWidth = value; }
    qint32 thumbnailHeight() const { return m_thumbnailHeight; }
    void setThumbnailHeight(qint32 value) { m_thumbnailHeight = value; }
    // Gives the list itself, so callers append ranges in place. Nothing guards it, so fill it
    // before the request is queued and another thread builds the XML.
    std::vector<std::shared_ptr<OrbiskXMPFileMoveRange>> &ranges() { return m_ranges; }
    const std::vector<std::shared_ptr<OrbiskXMPFileMoveRange>> &ranges() const { return m_ranges; }
    const std::shared_ptr<Connection> &connection() const { return m_connection; }
    void setConnection(const std::shared_ptr<Connection> &value) { m_connection = value; }
    // Each call is atomic by itself, but a read followed by a set is two steps, so only one thread
    // may count down this way.
    qint32 imagesLeftToReceive() const { return m_imagesLeftToReceive.load(); }
    void setImagesLeftToReceive(qint32 value) { m_imagesLeftToReceive.store(value); }
    qint32 totalImages() const { return m_totalImages; }
    void setTotalImages(qint32 value) { m_totalImages = value; }
    bool requestViaTURN() const { return m_requestViaTURN; }
    void setRequestViaTURN(bool value) { m_requestViaTURN = value; }

    XmlElement::Ptr getOrbiskXMPElement() const override;

private:
    QString m_seriesId;
    QString m_destJid;
    bool m_requestThumbnail = false;
    // A negative value leaves the size out, while 0 is sent. Both sizes are ignored unless a
    // thumbnail is requested.
    qint32 m_thumbnailWidth = -1;
    qint32 m_thumbnailHeight = -1;
    std::vector<std::shared_ptr<OrbiskXMPFileMoveRange>> m_ranges;
    std::shared_ptr<Connection> m_connection;
    // Counted down on the client thread, read on the main thread.
    std::atomic<qint32> m_imagesLeftToReceive { 0 };
    qint32 m_totalImages = 0;
    // Changes only the name of the request element, to "SOCKS5FileMoveRequest"; the children are
    // the same either way.
    bool m_requestViaTURN = false;
};
