/*
 * Binds the labels and thumbnail of a series row and gives it the same background as the study
 * header.
 */
#include "PriorsCell.h"

#include "Classes/core/Connection.h"
#include "Classes/core/Patient.h"
#include "Platform/UI/StyledImageView.h"
#include "Platform/UI/UILabel.h"
#include "PriorTop.h"

PriorsCell::PriorsCell(UITableViewCellStyle style, const QString &reuseIdentifier)
    : UITableViewCell(style, reuseIdentifier)
{
    // Runs this class's version even when a subclass is being built, so a subclass with its own
    // initView has to call it again.
    initView();
}

void PriorsCell::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    initView();
}

bool PriorsCell::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    return bindOutlet(name, "numberOfImages", object, m_numberOfImages)
        || bindOutlet(name, "seriesDesc", object, m_seriesDesc)
        || bindOutlet(name, "modality", object, m_modality) || bindOutlet(name, "date", object, m_date)
        || bindOutlet(name, "thumbnailImage", object, m_thumbnailImage)
        || UITableViewCell::setOutlet(name, object);
}

void PriorsCell::initView()
{
    PriorTop::setPriorsBackgrounds(*this);
}
