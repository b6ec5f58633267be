// One study of a patient with its series, as a workstation reported it.
#pragma once

#include "Classes/core/Series.h"

// Holds what is known about one study and shares ownership of its Series objects. The getters for
// text, dates, the thumbnail and the series list return references into the study, so a reference
// must not outlive it and shows later changes made by the setters. Nothing here locks, so use from
// several threads needs outside ordering. The series count is a value of its own: setSeries does
// not update it, and after studyWithXMLNode it can be 5 while series() is still empty. Copying the
// series list copies pointers, so a Series changed through one list changes in every list that
// holds it.
class Study
{
public:
    static constexpr const char *kArchiveClass = "Study";

    const std::optional<QString> &uid() const { return m_uid; }
    void setUid(const std::optional<QString> &value) { m_uid = value; }
    const std::optional<QDateTime> &date() const { return m_date; }
    void setDate(const std::optional<QDateTime> &value) { m_date = value; }
    const std::optional<QString> &type() const { return m_type; }
    void setType(const std::optional<QString> &value) { m_type = value; }
    const std::optional<QString> &description() const { return m_description; }
    void setDescription(const std::optional<QString> &value) { m_description = value; }
    const std::optional<QString> &accessionNumber() const { return m_accessionNumber; }
    void setAccessionNumber(const std::optional<QString> &value) { m_accessionNumber = value; }
    const QImage &thumbnail() const { return m_thumbnail; }
    void setThumbnail(const QImage &value) { m_thumbnail = value; }
    qint32 countOfSeries() const { return m_countOfSeries; }
    void setCountOfSeries(qint32 value) { m_countOfSeries = value; }
    bool isFavorite() const { return m_isFavorite; }
    void setIsFavorite(bool value) { m_isFavorite = value; }
    const std::vector<std::shared_ptr<Series>> &series() const { return m_series; }
    void setSeries(const std::vector<std::shared_ptr<Series>> &value) { m_series = value; }

    // Same uid, type, date, description, favourite flag and accession number;
    // no series, series count 0, no thumbnail.
    std::shared_ptr<Study> copyWithoutSeries() const;

    static std::shared_ptr<Study> studyWithXMLNode(const XmlElement *item);

    void encodeWithCoder(KeyedArchiver &coder) const;
    static std::shared_ptr<Study> initWithCoder(const KeyedUnarchiver &coder);

private:
    std::optional<QString> m_uid;
    std::optional<QDateTime> m_date;
    std::optional<QString> m_type;
    std::optional<QString> m_description;
    std::optional<QString> m_accessionNumber;
    QImage m_thumbnail; // not archived
    qint32 m_countOfSeries = 0;
    bool m_isFavorite = false;
    std::vector<std::shared_ptr<Series>> m_series;
};
