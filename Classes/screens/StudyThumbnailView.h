// One study page of a patient row: modalities, description, date, accession
// number and series count, with the button that selects the study.
#pragma once

#include "Platform/UI/UIViewController.h"

#include <memory>

class Patient;
class Study;
class UIButton;
class UIImageView;
class UILabel;

// The page holds its study and patient by shared pointer, so both live at least as long as the
// page does. Its labels are copies made by loadStudy and do not follow later changes of the study.
class StudyThumbnailView : public UIViewController
{
public:
    StudyThumbnailView(); // layout from the interface file "StudyThumbnailView"

    // May be called right after construction, since it loads the layout itself before it fills the
    // labels.
    void loadStudy(const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient);

    std::shared_ptr<Study> study() const { return m_study; }
    // Replaces just the pointer. The labels go on showing the earlier study until loadStudy is
    // called.
    void setStudy(const std::shared_ptr<Study> &study) { m_study = study; }
    std::shared_ptr<Patient> patient() const { return m_patient; }
    void setPatient(const std::shared_ptr<Patient> &patient) { m_patient = patient; }

    // The raw pointers below belong to the page and are null until the layout has bound them.
    UILabel *txtType() const { return m_txtType.get(); }
    UILabel *txtBodyPart() const { return m_txtBodyPart.get(); }
    UILabel *txtDate() const { return m_txtDate.get(); }
    UILabel *txtAccessionNumber() const { return m_txtAccessionNumber.get(); }
    UILabel *lblSeriesCount() const { return m_lblSeriesCount.get(); }
    UIImageView *imgThumbnail() const { return m_imgThumbnail.get(); }
    UIImageView *disclosureIndicator() const { return m_disclosureIndicator.get(); }
    UIButton *studySelectButton() const { return m_studySelectButton.get(); }

    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;

private:
    std::shared_ptr<UILabel> m_txtType;
    std::shared_ptr<UILabel> m_txtBodyPart;
    std::shared_ptr<UILabel> m_txtDate;
    std::shared_ptr<UILabel> m_txtAccessionNumber;
    std::shared_ptr<UILabel> m_lblSeriesCount;
    std::shared_ptr<UIImageView> m_imgThumbnail;
    std::shared_ptr<UIImageView> m_disclosureIndicator;
    // The class itself does not handle a touch of this button; its owner can reach it through
    // studySelectButton().
    std::shared_ptr<UIButton> m_studySelectButton;
    std::shared_ptr<Study> m_study;
    std::shared_ptr<Patient> m_patient;
};
