/*
 * Shows one study as a page: loadStudy keeps the study and its patient, makes sure the layout is
 * loaded and copies the study's values into the outlets that setOutlet has bound by name.
 */
#include "StudyThumbnailView.h"

#include "Classes/core/DateUtilities.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Study.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"
#include "Platform/UI/UILabel.h"

StudyThumbnailView::StudyThumbnailView()
    : UIViewController(QStringLiteral("StudyThumbnailView"))
{
    setClassName(QStringLiteral("StudyThumbnailView"));
}

// The chain ends at the first binding that returns true, and the base class gets the names left
// over.
bool StudyThumbnailView::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    return bindOutlet(name, "txtType", object, m_txtType)
        || bindOutlet(name, "txtBodyPart", object, m_txtBodyPart)
        || bindOutlet(name, "txtDate", object, m_txtDate)
        || bindOutlet(name, "txtAccessionNumber", object, m_txtAccessionNumber)
        || bindOutlet(name, "lblSeriesCount", object, m_lblSeriesCount)
        || bindOutlet(name, "imgThumbnail", object, m_imgThumbnail)
        || bindOutlet(name, "disclosureIndicator", object, m_disclosureIndicator)
        || bindOutlet(name, "studySelectButton", object, m_studySelectButton)
        || UIViewController::setOutlet(name, object);
}

void StudyThumbnailView::loadStudy(
    const std::shared_ptr<Study> &study, const std::shared_ptr<Patient> &patient)
{
    m_study = study;
    m_patient = patient;
    view(); // the outlets exist once the layout is loaded
    // A null study is stored like any other, but the labels and the image are left as they are.
    if (!study) return;
    // A missing value is written as empty text instead of being skipped, so a page loaded again
    // does not keep the text of its previous study.
    if (m_txtType) m_txtType->setText(study->type().value_or(QString()));
    if (m_txtBodyPart) m_txtBodyPart->setText(study->description().value_or(QString()));
    // A study without a thumbnail sets a null image, which replaces the picture of the study
    // before it.
    if (m_imgThumbnail)
        m_imgThumbnail->setImage(
            study->thumbnail().isNull() ? nullptr : UIImage::imageWithQImage(study->thumbnail()));
    if (m_txtAccessionNumber) m_txtAccessionNumber->setText(study->accessionNumber().value_or(QString()));
    if (m_txtDate)
        m_txtDate->setText(DateUtilities::getFriendlyDateString(study->date()).value_or(QString()));
    // "series" is the same in singular and plural, so a count of 1 needs no case of its own.
    if (m_lblSeriesCount) m_lblSeriesCount->setText(QStringLiteral("%1 series").arg(study->countOfSeries()));
}
