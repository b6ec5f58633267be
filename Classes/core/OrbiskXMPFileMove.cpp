/*
 * Turns the settings of a series request into XML under the common root. The element name tells
 * the workstation which kind of transfer is asked for, and the optional parts (thumbnail size,
 * index ranges) are left out when unset.
 */
#include "Classes/core/OrbiskXMPFileMove.h"

#include "Platform/Foundation/Device.h"

std::shared_ptr<OrbiskXMPFileMoveRange> OrbiskXMPFileMoveRange::fileMoveRangeWithStartIndex(
    qint32 startIndex, qint32 endIndex)
{
    auto range = std::make_shared<OrbiskXMPFileMoveRange>();
    range->setStartIndex(startIndex);
    range->setEndIndex(endIndex);
    return range;
}

namespace
{
XmlElement::Ptr textElement(const QString &name, const QString &text)
{
    auto e = XmlElement::create(name);
    e->setStringValue(text);
    return e;
}
} // namespace

XmlElement::Ptr OrbiskXMPFileMove::getOrbiskXMPElement() const
{
    auto root = OrbiskXMPBase::getOrbiskXMPElement();
    auto request = XmlElement::create(
        m_requestViaTURN ? QStringLiteral("SOCKS5FileMoveRequest") : QStringLiteral("FileMoveRequest"));
    request->addChild(textElement(QStringLiteral("destJID"), m_destJid));
    request->addChild(textElement(QStringLiteral("SeriesID"), m_seriesId));
    request->addChild(textElement(
        QStringLiteral("Thumbnail"), m_requestThumbnail ? QStringLiteral("Y") : QStringLiteral("N")));
    // The limit is sent for full images and thumbnails alike: 2 x 1024 x 1024 on a pad, half of
    // that elsewhere.
    request->addChild(textElement(QStringLiteral("MaxPixels"),
        Device::isPad() ? QStringLiteral("2097152") : QStringLiteral("1048576")));
    // A size counts only for thumbnails. Width and height are tested apart, so a width of 128 with
    // a height of -1 sends "Width" alone.
    if (m_requestThumbnail) {
        if (m_thumbnailWidth >= 0)
            request->addChild(textElement(QStringLiteral("Width"), QString::number(m_thumbnailWidth)));
        if (m_thumbnailHeight >= 0)
            request->addChild(textElement(QStringLiteral("Height"), QString::number(m_thumbnailHeight)));
    }
    // Without ranges there is no "ForRange" element at all, rather than an empty one.
    if (!m_ranges.empty()) {
        auto forRange = XmlElement::create(QStringLiteral("ForRange"));
        for (const auto &range : m_ranges) {
            auto r = XmlElement::create(QStringLiteral("Range"));
            // Only -1 means an open side: (5, -1) gives StartIndex="5" and no EndIndex, and (0, 9)
            // gives both, ten images. The list must not hold null entries, as each is read
            // directly.
            if (range->startIndex() != -1)
                r->setAttribute(QStringLiteral("StartIndex"), QString::number(range->startIndex()));
            if (range->endIndex() != -1)
                r->setAttribute(QStringLiteral("EndIndex"), QString::number(range->endIndex()));
            forRange->addChild(r);
        }
        request->addChild(forRange);
    }
    root->addChild(request);
    return root;
}
