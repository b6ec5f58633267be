/*
 * Fills one table row from a series and keeps the four objects it was loaded with. Outlets are
 * bound by name first; loadSeries then writes the texts and thumbnail and ends in refreshView.
 * refreshView reads the saved state and cached count through the download and image managers, so
 * it can be run again without reloading the rest.
 */
#include "SeriesCell.h"

#include "Classes/core/Connection.h"
#include "Classes/core/DateUtilities.h"
#include "Classes/core/Patient.h"
#include "Classes/core/Series.h"
#include "Classes/core/Study.h"
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "Classes/transfer/OrbiskImageManager.h"
#include "Platform/UI/StyledImageView.h"
#include "Platform/UI/UIButton.h"
#include "Platform/UI/UIImage.h"
#include "Platform/UI/UILabel.h"

bool SeriesCell::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    // The chain stops at the first bind that returns true; the base class is asked only when none
    // does.
    return bindOutlet(name, "lblModality", object, m_lblModality)
        || bindOutlet(name, "lblDescription", object, m_lblDescription)
        || bindOutlet(name, "lblDate", object, m_lblDate)
        || bindOutlet(name, "lblNumberOfImages", object, m_lblNumberOfImages)
        || bindOutlet(name, "thumbnailView", object, m_thumbnailView)
        || bindOutlet(name, "downloadButton", object, m_downloadButton) || BaseCell::setOutlet(name, object);
}

QString SeriesCell::cachedImagesText(int cached, int total)
{
    // The noun follows the total, not the cached count: 0 of 1 gives "0 of 1 image cached", 1 of
    // 12 gives "1 of 12 images cached".
    return QStringLiteral("%1 of %2 %3 cached")
        .arg(cached)
        .arg(total)
        .arg(total == 1 ? QStringLiteral("image") : QStringLiteral("images"));
}

void SeriesCell::loadSeries(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study,
    const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection)
{
    m_series = series;
    m_study = study;
    m_patient = patient;
    m_connection = connection;
    // With no series the labels keep their earlier text, and refreshView does nothing either.
    if (!series) return;
    // Peer text: labels draw plain text only.
    if (m_lblModality) m_lblModality->setText(series->modality().value_or(QString()));
    if (m_lblDescription) m_lblDescription->setText(series->description().value_or(QString()));
    if (m_thumbnailView) {
        m_thumbnailView->setRoundedRectangleStyle(5.0);
        m_thumbnailView->setSizesToImage(false);
        m_thumbnailView->setClipsToBounds(true);
        const QImage thumbnail = series->thumbnailImage();
        // Without a thumbnail the view is emptied and hidden, so a reused row cannot show another
        // series' picture.
        m_thumbnailView->setImage(thumbnail.isNull() ? nullptr : UIImage::imageWithQImage(thumbnail));
        m_thumbnailView->setHidden(thumbnail.isNull());
    }
    if (m_lblDate)
        m_lblDate->setText(DateUtilities::getFriendlyDateString(series->date()).value_or(QString()));
    refreshView();
}

void SeriesCell::refreshView()
{
    if (!m_series) return;
    if (m_downloadButton)
        m_downloadButton->setSelected(OrbiskDownloadManager::sharedInstance().isSeriesDownloaded(
            m_series, m_study, m_patient, m_connection));
    if (m_lblNumberOfImages) {
        // A series without a uid cannot be looked up and counts as 0 cached.
        const int cached = m_series->uid()
            ? OrbiskImageManager::sharedInstance().getNumberOfCachedImagesForSeriesID(
                *m_series->uid(), m_connection, false)
            : 0;
        m_lblNumberOfImages->setText(cachedImagesText(cached, m_series->imageCount()));
    }
}
