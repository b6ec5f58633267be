// One row of a study's series list: modality, description, date, how many
// full images are cached, the thumbnail, and the button that saves the series
// to the device (selected while it is saved).
#pragma once

#include "BaseCell.h"

#include <memory>

class Connection;
class Patient;
class Series;
class StyledImageView;
class Study;
class UIButton;
class UILabel;

class SeriesCell : public BaseCell
{
public:
    SeriesCell() = default;

    void loadSeries(const std::shared_ptr<Series> &series, const std::shared_ptr<Study> &study,
        const std::shared_ptr<Patient> &patient, const std::shared_ptr<Connection> &connection);
    // Saved state and cached count, from the saved studies and the disk cache.
    void refreshView();

    // "%d of %d %@ cached".
    static QString cachedImagesText(int cached, int total);

    UILabel *lblModality() const { return m_lblModality.get(); }
    UILabel *lblDescription() const { return m_lblDescription.get(); }
    UILabel *lblDate() const { return m_lblDate.get(); }
    UILabel *lblNumberOfImages() const { return m_lblNumberOfImages.get(); }
    StyledImageView *thumbnailView() const { return m_thumbnailView.get(); }
    UIButton *downloadButton() const { return m_downloadButton.get(); }
    const std::shared_ptr<Series> &series() const { return m_series; }
    const std::shared_ptr<Study> &study() const { return m_study; }
    const std::shared_ptr<Patient> &patient() const { return m_patient; }
    const std::shared_ptr<Connection> &connection() const { return m_connection; }

    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;

private:
    std::shared_ptr<UILabel> m_lblModality;
    std::shared_ptr<UILabel> m_lblDescription;
    std::shared_ptr<UILabel> m_lblDate;
    std::shared_ptr<UILabel> m_lblNumberOfImages;
    std::shared_ptr<StyledImageView> m_thumbnailView;
    std::shared_ptr<UIButton> m_downloadButton;
    std::shared_ptr<Series> m_series;
    std::shared_ptr<Study> m_study;
    std::shared_ptr<Patient> m_patient;
    std::shared_ptr<Connection> m_connection;
};
