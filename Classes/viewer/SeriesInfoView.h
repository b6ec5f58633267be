// The information screen the viewer's info button pushes: the patient's and
// the open study's data, one label each.
#pragma once

#include "Platform/UI/UIViewController.h"

class Patient;
class Series;
class Study;
class UILabel;
class UIScrollView;

class SeriesInfoView : public UIViewController
{
public:
    SeriesInfoView();

    // The series is that of the selected viewport; the screen shows the study's data.
    void loadPatient(const std::shared_ptr<Patient> &patient, const std::shared_ptr<Series> &series,
        const std::shared_ptr<Study> &study);
    void closeButtonTouched(UIObject *sender);

    UILabel *lblPatientID() const { return m_lblPatientID.get(); }
    UILabel *lblPatientName() const { return m_lblPatientName.get(); }
    UILabel *lblPatientSex() const { return m_lblPatientSex.get(); }
    UILabel *lblStudyDate() const { return m_lblStudyDate.get(); }
    UILabel *lblStudyID() const { return m_lblStudyID.get(); }
    UILabel *lblStudyDescription() const { return m_lblStudyDescription.get(); }
    UILabel *lblStudyModality() const { return m_lblStudyModality.get(); }

    void viewWillAppear(bool animated) override;
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;
    bool performAction(const QString &selector, UIObject *sender) override;

private:
    std::shared_ptr<UILabel> m_lblPatientID;
    std::shared_ptr<UILabel> m_lblPatientName;
    std::shared_ptr<UILabel> m_lblPatientSex;
    std::shared_ptr<UILabel> m_lblStudyDate;
    std::shared_ptr<UILabel> m_lblStudyID;
    std::shared_ptr<UILabel> m_lblStudyDescription;
    std::shared_ptr<UILabel> m_lblStudyModality;
    std::shared_ptr<UIScrollView> m_scrollView;
};
