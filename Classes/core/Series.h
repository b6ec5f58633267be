// One series of a study: uid, date, modality, description, institution and
// image count, as a workstation reported them.
#pragma once

#include "Platform/Foundation/KeyedArchiver.h"
#include "Platform/Xml/XmlElement.h"

#include <QDateTime>
#include <QImage>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class Series
{
public:
    static constexpr const char *kArchiveClass = "Series";

    std::optional<QString> uid() const { return m_uid; }
    void setUid(const std::optional<QString> &value) { m_uid = value; }
    std::optional<QDateTime> date() const { return m_date; }
    void setDate(const std::optional<QDateTime> &value) { m_date = value; }
    std::optional<QString> modality() const { return m_modality; }
    void setModality(const std::optional<QString> &value) { m_modality = value; }
    std::optional<QString> description() const { return m_description; }
    void setDescription(const std::optional<QString> &value) { m_description = value; }
    std::optional<QString> institution() const { return m_institution; }
    void setInstitution(const std::optional<QString> &value) { m_institution = value; }
    qint32 imageCount() const { return m_imageCount; }
    void setImageCount(qint32 value) { m_imageCount = value; }
    QImage thumbnailImage() const { return m_thumbnailImage; }
    void setThumbnailImage(const QImage &value) { m_thumbnailImage = value; }

    static std::shared_ptr<Series> seriesWithXMLNode(const XmlElement *item);
    static std::vector<std::shared_ptr<Series>> seriesWithOrbiskXMPElement(const XmlElement *root);

    void encodeWithCoder(KeyedArchiver &coder) const;
    static std::shared_ptr<Series> initWithCoder(const KeyedUnarchiver &coder);

private:
    std::optional<QString> m_uid;
    std::optional<QDateTime> m_date;
    std::optional<QString> m_modality;
    std::optional<QString> m_description;
    std::optional<QString> m_institution;
    qint32 m_imageCount = 0;
    QImage m_thumbnailImage; // not archived
};

// The integer at the start of a reply value (leading blanks skipped, a sign
// allowed), clamped to the 32-bit range; 0 without leading digits.
qint32 leadingInt32(const std::optional<QString> &value);
