/*
 * Makes patients out of query replies and saves or restores them. A reply is a flat list of result
 * items, each repeating the patient and study data of its row. The study list keeps one patient
 * per item, while the series tree folds all items into one patient with grouped studies. Both read
 * an item through the same parser, which fills the patient fields only.
 */
#include "Classes/core/Patient.h"

#include "Classes/core/DateUtilities.h"
#include "Classes/core/OrbiskXMPUtilities.h"

#include <QHash>
#include <QSet>

namespace
{

std::optional<QString> value(const XmlElement *item, const char *g, const char *e)
{
    return OrbiskXMPUtilities::getValueForResultElement(item, QLatin1String(g), QLatin1String(e));
}

// A missing root or a reply without "queryResults" gives an empty list, so callers treat it like a
// query with no hits.
std::vector<XmlElement::Ptr> resultItems(const XmlElement *root)
{
    if (!root) return {};
    auto results = root->elementForName(QStringLiteral("queryResults"));
    if (!results) return {};
    return results->elementsForName(QStringLiteral("resultItem"));
}

} // namespace

std::shared_ptr<Patient> Patient::copyWithoutStudies() const
{
    auto p = std::make_shared<Patient>();
    p->m_patientId = m_patientId;
    p->m_name = m_name;
    p->m_currentStudyIndex = m_currentStudyIndex;
    p->m_connection = m_connection;
    p->m_sex = m_sex;
    p->m_birthDate = m_birthDate;
    return p;
}

// Never returns null: without an item the patient simply has no values. The birth date is read as
// yyyyMMdd, so 19850214 is 14 February 1985.
std::shared_ptr<Patient> Patient::patientWithXMLNodeX(const XmlElement *item)
{
    auto p = std::make_shared<Patient>();
    if (!item) return p;
    p->m_patientId = value(item, "0x0010", "0x0020");
    p->m_name = value(item, "0x0010", "0x0010");
    p->m_sex = value(item, "0x0010", "0x0040");
    p->m_birthDate = DateUtilities::dateFromWorkstationValue(
        value(item, "0x0010", "0x0030"), QStringLiteral("yyyyMMdd"));
    return p;
}

std::shared_ptr<Patient> Patient::patientWithXMLNode(const XmlElement *item)
{
    auto p = patientWithXMLNodeX(item);
    p->m_studies.push_back(Study::studyWithXMLNode(item));
    return p;
}

// Items are not merged: three studies of the same person give three patients with one study each,
// in reply order.
std::vector<std::shared_ptr<Patient>> Patient::patientsWithOrbiskXMPElement(const XmlElement *root)
{
    std::vector<std::shared_ptr<Patient>> list;
    for (const auto &item : resultItems(root))
        list.push_back(patientWithXMLNode(item.get()));
    return list;
}

// The patient's own data comes from the first item alone, so the reply must concern a single
// patient. Items (S1,A), (S1,B), (S2,C), (S1,A) give S1 with A and B, then S2 with C; the last
// item finds group 0, where A is already known, and is skipped.
std::shared_ptr<Patient> Patient::seriesTreeWithOrbiskXMPElement(const XmlElement *root)
{
    const auto items = resultItems(root);
    if (items.empty()) return nullptr;
    auto patient = patientWithXMLNodeX(items.front().get());
    // Replies run to megabytes: studies and series are found by uid in hash
    // tables, and each study's series list is set once at the end.
    struct Group {
        std::shared_ptr<Study> study;
        std::vector<std::shared_ptr<Series>> series;
        QSet<QString> seriesUids;
    };
    std::vector<Group> groups;
    // Holds positions rather than pointers, because the vector may move its groups when it grows.
    QHash<QString, size_t> studyByUid; // the first study of each uid
    for (const auto &item : items) {
        auto series = Series::seriesWithXMLNode(item.get());
        auto study = Study::studyWithXMLNode(item.get());
        const auto studyUid = study->uid();
        // A study without a uid cannot be looked up, so each such item opens a group of its own.
        auto found = studyUid ? studyByUid.constFind(*studyUid) : studyByUid.constEnd();
        size_t index;
        if (found != studyByUid.constEnd()) {
            index = *found;
        } else {
            index = groups.size();
            groups.push_back(Group { study, {}, {} });
            if (studyUid) studyByUid.insert(*studyUid, index);
        }
        Group &group = groups[index];
        // Series without a uid cannot be recognised as duplicates and are all kept.
        if (const auto seriesUid = series->uid()) {
            if (group.seriesUids.contains(*seriesUid)) continue;
            group.seriesUids.insert(*seriesUid);
        }
        group.series.push_back(std::move(series));
    }
    for (auto &group : groups) {
        group.study->setSeries(group.series);
        patient->m_studies.push_back(group.study);
    }
    return patient;
}

// The key names must stay equal to those in initWithCoder, or saved patients lose the field. The
// shown study page is not written and starts at 0 again after decoding.
void Patient::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeString(QStringLiteral("patientId"), m_patientId);
    coder.encodeString(QStringLiteral("name"), m_name);
    coder.encodeObjectList(QStringLiteral("studies"), m_studies);
    coder.encodeObject(QStringLiteral("connection"), m_connection);
    coder.encodeString(QStringLiteral("sex"), m_sex);
    coder.encodeDate(QStringLiteral("birthDate"), m_birthDate);
}

std::shared_ptr<Patient> Patient::initWithCoder(const KeyedUnarchiver &coder)
{
    auto p = std::make_shared<Patient>();
    p->m_patientId = coder.decodeString(QStringLiteral("patientId"));
    p->m_name = coder.decodeString(QStringLiteral("name"));
    p->m_studies = coder.decodeObjectList<Study>(QStringLiteral("studies"));
    p->m_connection = coder.decodeObject<Connection>(QStringLiteral("connection"));
    p->m_sex = coder.decodeString(QStringLiteral("sex"));
    // An unreadable birth date leaves the patient without one.
    p->m_birthDate = coder.decodeDate(QStringLiteral("birthDate"));
    return p;
}
