// One patient of a workstation with an ordered list of studies; built from
// query replies, or decoded from the saved studies.
#pragma once

#include "Classes/core/Connection.h"
#include "Classes/core/Study.h"

class Patient
{
public:
    static constexpr const char *kArchiveClass = "Patient";

    const std::optional<QString> &patientId() const { return m_patientId; }
    void setPatientId(const std::optional<QString> &value) { m_patientId = value; }
    const std::optional<QString> &name() const { return m_name; }
    void setName(const std::optional<QString> &value) { m_name = value; }
    const std::optional<QString> &sex() const { return m_sex; }
    void setSex(const std::optional<QString> &value) { m_sex = value; }
    const std::optional<QDateTime> &birthDate() const { return m_birthDate; }
    void setBirthDate(const std::optional<QDateTime> &value) { m_birthDate = value; }
    const std::vector<std::shared_ptr<Study>> &studies() const { return m_studies; }
    void setStudies(const std::vector<std::shared_ptr<Study>> &value) { m_studies = value; }
    const std::shared_ptr<Connection> &connection() const { return m_connection; }
    void setConnection(const std::shared_ptr<Connection> &value) { m_connection = value; }
    qint32 currentStudyIndex() const { return m_currentStudyIndex; }
    void setCurrentStudyIndex(qint32 value) { m_currentStudyIndex = value; }

    // Same ids, name, sex, birth date, shown study page and (shared)
    // connection; no studies.
    std::shared_ptr<Patient> copyWithoutStudies() const;

    // Parsers of query replies.
    static std::shared_ptr<Patient> patientWithXMLNodeX(const XmlElement *item);
    static std::shared_ptr<Patient> patientWithXMLNode(const XmlElement *item);
    static std::vector<std::shared_ptr<Patient>> patientsWithOrbiskXMPElement(const XmlElement *root);
    // One patient with all its studies and series; none without result items.
    static std::shared_ptr<Patient> seriesTreeWithOrbiskXMPElement(const XmlElement *root);

    void encodeWithCoder(KeyedArchiver &coder) const;
    static std::shared_ptr<Patient> initWithCoder(const KeyedUnarchiver &coder);

private:
    std::optional<QString> m_patientId;
    std::optional<QString> m_name;
    std::optional<QString> m_sex;
    std::optional<QDateTime> m_birthDate;
    std::vector<std::shared_ptr<Study>> m_studies;
    std::shared_ptr<Connection> m_connection;
    qint32 m_currentStudyIndex = 0; // the study page its row shows; not archived
};
