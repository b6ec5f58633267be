/*
 * Turns a workstation's XML reply into series and moves them in and out of a keyed archive. A
 * reply is walked from its root through queryResults to one Series per resultItem, with each field
 * looked up by a pair of codes. Text that the lookup does not yield stays unset, while the image
 * count falls back to 0. The archive writer and reader are tied together by their key names.
 */
#include "Classes/core/Series.h"

#include "Classes/core/DateUtilities.h"
#include "Classes/core/OrbiskXMPUtilities.h"

#include <limits>

namespace
{
std::optional<QString> value(const XmlElement *item, const char *g, const char *e)
{
    return OrbiskXMPUtilities::getValueForResultElement(item, QLatin1String(g), QLatin1String(e));
}
} // namespace

// Reads blanks, at most one sign, then digits up to the first other character: "-12 images" gives
// -12, while "+-5" and "abc" give 0.
qint32 leadingInt32(const std::optional<QString> &value)
{
    if (!value) return 0;
    const QString &text = *value;
    int i = 0;
    while (i < text.size()
        && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')
            || text.at(i) == QLatin1Char('\n') || text.at(i) == QLatin1Char('\r')
            || text.at(i) == QLatin1Char('\v') || text.at(i) == QLatin1Char('\f')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 n = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        n = n * 10 + (text.at(i).unicode() - '0');
        // The cap sits one above the largest qint32 so that "-2147483648" comes through exactly;
        // without a minus sign the final qBound brings it down to 2147483647. From the cap, one
        // more digit reaches at most 21474836489, which a qint64 holds.
        if (n > qint64(std::numeric_limits<qint32>::max()) + 1)
            n = qint64(std::numeric_limits<qint32>::max()) + 1; // saturate; keeps n bounded
    }
    if (negative) n = -n;
    return qint32(qBound<qint64>(std::numeric_limits<qint32>::min(), n, std::numeric_limits<qint32>::max()));
}

std::shared_ptr<Series> Series::seriesWithXMLNode(const XmlElement *item)
{
    auto s = std::make_shared<Series>();
    // A null item gives an empty Series, so callers get an object in either case.
    if (!item) return s;
    s->m_date = DateUtilities::dateFromWorkstationValue(
        value(item, "0x0008", "0x0021"), QStringLiteral("yyyyMMddHHmm"));
    s->m_uid = value(item, "0x0020", "0x000e");
    s->m_modality = value(item, "0x0008", "0x0060");
    s->m_description = value(item, "0x0008", "0x103e");
    s->m_imageCount = leadingInt32(value(item, "0x0020", "0x1209"));
    s->m_institution = value(item, "0x0008", "0x0080");
    return s;
}

std::vector<std::shared_ptr<Series>> Series::seriesWithOrbiskXMPElement(const XmlElement *root)
{
    std::vector<std::shared_ptr<Series>> list;
    if (!root) return list;
    auto results = root->elementForName(QStringLiteral("queryResults"));
    if (!results) return list;
    // Reply order is kept, and items with a missing or repeated uid still get their own entry.
    for (const auto &item : results->elementsForName(QStringLiteral("resultItem")))
        list.push_back(seriesWithXMLNode(item.get()));
    return list;
}

// Fields are found again by key, not by position, so a renamed key must change in initWithCoder
// too.
void Series::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeString(QStringLiteral("uid"), m_uid);
    coder.encodeString(QStringLiteral("modality"), m_modality);
    coder.encodeDate(QStringLiteral("date"), m_date);
    coder.encodeString(QStringLiteral("description"), m_description);
    coder.encodeString(QStringLiteral("institution"), m_institution);
    coder.encodeInt32(QStringLiteral("imageCount"), m_imageCount);
}

std::shared_ptr<Series> Series::initWithCoder(const KeyedUnarchiver &coder)
{
    auto s = std::make_shared<Series>();
    s->m_uid = coder.decodeString(QStringLiteral("uid"));
    s->m_modality = coder.decodeString(QStringLiteral("modality"));
    s->m_date = coder.decodeDate(QStringLiteral("date"));
    s->m_description = coder.decodeString(QStringLiteral("description"));
    s->m_institution = coder.decodeString(QStringLiteral("institution"));
    s->m_imageCount = coder.decodeInt32(QStringLiteral("imageCount")).value_or(0);
    return s;
}
