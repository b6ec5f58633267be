/*
 * Fills a column of captioned labels from a patient and a study and shows them on a pushed screen.
 * The labels arrive through setOutlet while the view loads, loadPatient writes them, and
 * closeButtonTouched pops the screen again.
 */
#include "SeriesInfoView.h"

#include "Classes/core/DateUtilities.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Study.h"
#include "Platform/UI/UILabel.h"
#include "Platform/UI/UINavigationController.h"
#include "Platform/UI/UIScrollView.h"

SeriesInfoView::SeriesInfoView()
    : UIViewController(QStringLiteral("SeriesInfoView"))
{
    setClassName(QStringLiteral("SeriesInfoView"));
    setTitle(QStringLiteral("Information"));
}

// The chain stops at the first name that binds; a name that matches none of these labels goes on
// to the base class.
bool SeriesInfoView::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    return bindOutlet(name, "lblPatientID", object, m_lblPatientID)
        || bindOutlet(name, "lblPatientName", object, m_lblPatientName)
        || bindOutlet(name, "lblPatientSex", object, m_lblPatientSex)
        || bindOutlet(name, "lblStudyDate", object, m_lblStudyDate)
        || bindOutlet(name, "lblStudyID", object, m_lblStudyID)
        || bindOutlet(name, "lblStudyDescription", object, m_lblStudyDescription)
        || bindOutlet(name, "lblStudyModality", object, m_lblStudyModality)
        || bindOutlet(name, "scrollView", object, m_scrollView) || UIViewController::setOutlet(name, object);
}

bool SeriesInfoView::performAction(const QString &selector, UIObject *sender)
{
    if (selector != QLatin1String("closeButtonTouched:"))
        return UIViewController::performAction(selector, sender);
    closeButtonTouched(sender);
    return true;
}

void SeriesInfoView::loadPatient(const std::shared_ptr<Patient> &patient, const std::shared_ptr<Series> &,
    const std::shared_ptr<Study> &study)
{
    // Asking for the view loads it, which binds the labels. Without this, a call made before the
    // screen is pushed would find null labels and its texts would be lost.
    view();
    // A value the workstation did not send shows as nothing after its caption.
    auto set
        = [](const std::shared_ptr<UILabel> &label, const char *format, const std::optional<QString> &value) {
              // A label missing from the interface is skipped. With no sex value, for example, the
              // text is "Sex: " and nothing more.
              if (label) label->setText(QString::fromLatin1(format).arg(value.value_or(QString())));
          };
    set(m_lblPatientID, "IDe: %1", patient ? patient->patientId() : std::nullopt);
    set(m_lblPatientName, "Name: %1", patient ? patient->name() : std::nullopt);
    set(m_lblPatientSex, "Sex: %1", patient ? patient->sex() : std::nullopt);
    set(m_lblStudyDate, "Date: %1",
        study ? DateUtilities::getFriendlyDateString(study->date()) : std::nullopt);
    set(m_lblStudyID, "ID: %1", study ? study->uid() : std::nullopt);
    set(m_lblStudyDescription, "Description: %1", study ? study->description() : std::nullopt);
    set(m_lblStudyModality, "Modality: %1", study ? study->type() : std::nullopt);
}

void SeriesInfoView::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    // The viewer's navigation controller hides its bar when it loads, so this screen brings it
    // back to show its title.
    if (auto navigation = navigationController()) navigation->setNavigationBarHidden(false, animated);
}

void SeriesInfoView::closeButtonTouched(UIObject *)
{
    if (auto navigation = navigationController()) navigation->popViewControllerAnimated(true);
}
