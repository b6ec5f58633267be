/*
 * Builds a study from one XML result item, copies its own data without its series, and stores or
 * restores it with a keyed archive. The XML path fills the reported series count but leaves the
 * series list empty; the archive path carries both. Integers go through leadingInt32 from
 * Series.h, so they follow the same clamping rules as a series' image count.
 */
#include "Classes/core/Study.h"

#include "Classes/core/DateUtilities.h"
#include "Classes/core/OrbiskXMPUtilities.h"

namespace
{
std::optional<QString> value(const XmlElement *item, const char *g, const char *e)
{
    return OrbiskXMPUtilities::getValueForResultElement(item, QLatin1String(g), QLatin1String(e));
}
} // namespace

std::shared_ptr<Study> Study::copyWithoutSeries() const
{
    // The copy is made field by field: a field added to the class stays at its default here until
    // it gets its own line.
    auto s = std::make_shared<Study>();
    s->m_uid = m_uid;
    s->m_type = m_type;
    s->m_date = m_date;
    s->m_description = m_description;
    s->m_isFavorite = m_isFavorite;
    s->m_accessionNumber = m_accessionNumber;
    return s;
}

std::shared_ptr<Study> Study::studyWithXMLNode(const XmlElement *item)
{
    auto s = std::make_shared<Study>();
    // With no item the result is a default study, not a null pointer.
    if (!item) return s;
    s->m_date = DateUtilities::dateFromWorkstationValue(
        value(item, "0x0008", "0x0020"), QStringLiteral("yyyyMMddHHmm"));
    s->m_type = value(item, "0x0008", "0x0061");
    s->m_description = value(item, "0x0008", "0x1030");
    s->m_uid = value(item, "0x0020", "0x000d");
    // An absent or non-numeric value gives 0, so 0 can also mean that no count was reported.
    s->m_countOfSeries = leadingInt32(value(item, "0x0020", "0x1206"));
    s->m_accessionNumber = value(item, "0x0008", "0x0050");
    return s;
}

void Study::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeString(QStringLiteral("uid"), m_uid);
    coder.encodeString(QStringLiteral("type"), m_type);
    coder.encodeDate(QStringLiteral("date"), m_date);
    coder.encodeString(QStringLiteral("description"), m_description);
    coder.encodeString(QStringLiteral("accessionNumber"), m_accessionNumber);
    coder.encodeInt32(QStringLiteral("countOfSeries"), m_countOfSeries);
    coder.encodeBool(QStringLiteral("isFavorite"), m_isFavorite);
    // The count above is written separately from this list and is not derived from its size.
    coder.encodeObjectList(QStringLiteral("series"), m_series);
}

std::shared_ptr<Study> Study::initWithCoder(const KeyedUnarchiver &coder)
{
    auto s = std::make_shared<Study>();
    s->m_uid = coder.decodeString(QStringLiteral("uid"));
    s->m_type = coder.decodeString(QStringLiteral("type"));
    s->m_date = coder.decodeDate(QStringLiteral("date"));
    s->m_description = coder.decodeString(QStringLiteral("description"));
    s->m_accessionNumber = coder.decodeString(QStringLiteral("accessionNumber"));
    // An absent count or favourite flag falls back to the same default as a new study.
    s->m_countOfSeries = coder.decodeInt32(QStringLiteral("countOfSeries")).value_or(0);
    s->m_isFavorite = coder.decodeBool(QStringLiteral("isFavorite")).value_or(false);
    s->m_series = coder.decodeObjectList<Series>(QStringLiteral("series"));
    return s;
}
