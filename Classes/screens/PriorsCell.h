// A series row of the priors list: thumbnail, description, modality, date and
// how many of its images are cached. The table sets every field on each use.
#pragma once

#include "Platform/UI/UITableViewCell.h"

class Connection;
class Patient;
class Series;
class StyledImageView;
class Study;
class UILabel;

class PriorsCell : public UITableViewCell
{
public:
    PriorsCell() = default; // from an interface file: awakeFromNib sets the look
    PriorsCell(UITableViewCellStyle style, const QString &reuseIdentifier);

    const std::shared_ptr<Series> &series() const { return m_series; }
    void setSeries(const std::shared_ptr<Series> &series) { m_series = series; }
    // Kept empty by the priors list.
    const std::shared_ptr<Study> &study() const { return m_study; }
    const std::shared_ptr<Patient> &patient() const { return m_patient; }
    const std::shared_ptr<Connection> &connection() const { return m_connection; }

    UILabel *numberOfImages() const { return m_numberOfImages.get(); }
    UILabel *seriesDesc() const { return m_seriesDesc.get(); }
    UILabel *modality() const { return m_modality.get(); }
    UILabel *date() const { return m_date.get(); }
    StyledImageView *thumbnailImage() const { return m_thumbnailImage.get(); }

    void awakeFromNib() override;
    bool setOutlet(const QString &name, const std::shared_ptr<UIObject> &object) override;

protected:
    virtual void initView();

    std::shared_ptr<Series> m_series;
    std::shared_ptr<Study> m_study;
    std::shared_ptr<Patient> m_patient;
    std::shared_ptr<Connection> m_connection;

private:
    std::shared_ptr<UILabel> m_numberOfImages;
    std::shared_ptr<UILabel> m_seriesDesc;
    std::shared_ptr<UILabel> m_modality;
    std::shared_ptr<UILabel> m_date;
    std::shared_ptr<StyledImageView> m_thumbnailImage;
};
