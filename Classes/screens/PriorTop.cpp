/*
 * Gives a study's header row its background, whether the row is built in code or loaded from an
 * interface file.
 */
#include "PriorTop.h"

#include "Platform/UI/UIImage.h"
#include "Platform/UI/UIImageView.h"
#include "Platform/UI/UILabel.h"

PriorTop::PriorTop(UITableViewCellStyle style, const QString &reuseIdentifier)
    : UITableViewCell(style, reuseIdentifier)
{
    initView();
}

void PriorTop::awakeFromNib()
{
    UITableViewCell::awakeFromNib();
    initView();
}

bool PriorTop::setOutlet(const QString &name, const std::shared_ptr<UIObject> &object)
{
    return bindOutlet(name, "studyDesc", object, m_studyDesc) || UITableViewCell::setOutlet(name, object);
}

void PriorTop::initView()
{
    setPriorsBackgrounds(*this);
}

void PriorTop::setPriorsBackgrounds(UITableViewCell &cell)
{
    // Makes a new view on each call because a view can have only one superview; a missing image
    // leaves the view empty.
    auto stretched = [] {
        auto image = UIImage::imageNamed(QStringLiteral("main-bg.png"));
        return std::make_shared<UIImageView>(
            image ? image->stretchableImageWithLeftCapWidth(16, 16) : nullptr);
    };
    cell.setBackgroundView(stretched());
    cell.setSelectedBackgroundView(stretched());
}
